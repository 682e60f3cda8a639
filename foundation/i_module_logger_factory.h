#pragma once
// Makes the logger of one engine instance, named by its module GUID.
#include <memory>

#include "platform/types.h"
#include "quorane/ozl_logger.h"

namespace SharedSrc {

class IModuleLoggerFactory {
public:
    virtual std::unique_ptr<OZLLogger::ILogger> CreateLogger(const GUID& moduleId) = 0;

protected:
    // Users borrow the factory and never delete it through this interface,
    // which has no virtual destructor.
    ~IModuleLoggerFactory() = default;
};

} // namespace SharedSrc
