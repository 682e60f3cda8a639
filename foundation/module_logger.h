#pragma once
// A logger lent to an engine instance: it puts the module's braced GUID and a
// blank in front of every format and forwards the call to the process logger.
// The engines call its slots from their own frames, so no exception leaves it.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/types.h"
#include "quorane/ozl_logger.h"

class ModuleLogger : public OZLLogger::ILogger {
public:
    ModuleLogger(const GUID& moduleId, OZLLogger::ILogger* target);
    ~ModuleLogger() override;

    ModuleLogger(const ModuleLogger&) = delete;
    ModuleLogger& operator=(const ModuleLogger&) = delete;

    void Log(const char* function, const uint32_t& line, const uint32_t& level, const char* format, ...) noexcept
        override;
    void Log(const uint32_t& level, const char* format, ...) noexcept override;
    void VLog(const char* function, const uint32_t& line, const uint32_t& level, const char* format,
              va_list arguments) noexcept override;
    void VLog(const uint32_t& level, const char* format, va_list arguments) noexcept override;

    static constexpr size_t kBufferSize = 2048;

private:
    std::mutex lock_;
    std::unique_ptr<char[]> buffer_;
    char* formatStart_ = nullptr;
    size_t remaining_ = 0;
    OZLLogger::ILogger* target_;
};
