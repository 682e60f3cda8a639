#pragma once
// Module loggers over one target logger (the process logger, which outlives
// them all).
#include "foundation/i_module_logger_factory.h"

namespace SharedSrc {

class ModuleLoggerFactory final : public IModuleLoggerFactory {
public:
    explicit ModuleLoggerFactory(OZLLogger::ILogger* target);
    ~ModuleLoggerFactory() = default;

    std::unique_ptr<OZLLogger::ILogger> CreateLogger(const GUID& moduleId) override;

private:
    OZLLogger::ILogger* target_;
};

} // namespace SharedSrc
