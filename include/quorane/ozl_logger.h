#pragma once
// The logging interface lent to the outside engines. They call its slots
// directly, so the slot order, the argument order and the argument types are a
// binary contract and must not change.
#include <cstdarg>
#include <cstdint>

namespace OZLLogger {

// A source line of this value means that no line is given.
inline constexpr uint32_t kNoLine = 0xFFFFFFFFu;

class ILogger {
public:
    virtual ~ILogger() = default;
    virtual void Log(const char* function, const uint32_t& line, const uint32_t& level, const char* format, ...) = 0;
    virtual void Log(const uint32_t& level, const char* format, ...) = 0;
    virtual void VLog(const char* function, const uint32_t& line, const uint32_t& level, const char* format,
                      va_list arguments) = 0;
    virtual void VLog(const uint32_t& level, const char* format, va_list arguments) = 0;
};

} // namespace OZLLogger
