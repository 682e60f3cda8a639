/*
 * Keeps one buffer whose front, the GUID and a blank, is written once by the constructor, while
 * each call copies its own format in behind it. Both Log overloads and the short VLog end in the
 * VLog that takes a function and line, which hands the joined format and the untouched arguments
 * to the target.
 */
#include "foundation/module_logger.h"

#include <cstring>

#include "foundation/text_conversion.h"

namespace {

constexpr char kCopyFailed[] = "Could not copy format msg.";

} // namespace

ModuleLogger::ModuleLogger(const GUID& moduleId, OZLLogger::ILogger* target)
    : buffer_(std::make_unique<char[]>(kBufferSize)), target_(target)
{
    const std::string prefix = WStringToUtf8(GuidToWString(moduleId));
    // Room is kept for the blank and the formats behind it.
    const size_t length = prefix.size() < kBufferSize - 2 ? prefix.size() : kBufferSize - 2;
    std::memcpy(buffer_.get(), prefix.data(), length);
    buffer_[length] = ' ';
    // A braced GUID of 38 characters puts the blank at index 38 and the formats at 39, which
    // leaves 2048 - 39 = 2009 bytes, the closing NUL included.
    formatStart_ = buffer_.get() + length + 1;
    remaining_ = kBufferSize - (length + 1);
}

ModuleLogger::~ModuleLogger() = default;

void ModuleLogger::Log(const char* function, const uint32_t& line, const uint32_t& level, const char* format,
                       ...) noexcept
{
    va_list arguments;
    va_start(arguments, format);
    VLog(function, line, level, format, arguments);
    va_end(arguments);
}

void ModuleLogger::Log(const uint32_t& level, const char* format, ...) noexcept
{
    va_list arguments;
    va_start(arguments, format);
    VLog(nullptr, OZLLogger::kNoLine, level, format, arguments);
    va_end(arguments);
}

void ModuleLogger::VLog(const uint32_t& level, const char* format, va_list arguments) noexcept
{
    VLog(nullptr, OZLLogger::kNoLine, level, format, arguments);
}

void ModuleLogger::VLog(const char* function, const uint32_t& line, const uint32_t& level, const char* format,
                        va_list arguments) noexcept
{
    // An exception must not unwind into the engine that called us: the
    // message is dropped instead.
    try {
        // Held until the target returns, because all calls share the buffer. The target must not
        // log back through this object on the same thread.
        std::lock_guard<std::mutex> guard(lock_);
        // A null format gets a length that fails the test below, so the fixed text goes out; it
        // has no conversions, and the arguments stay unread.
        const size_t length = format != nullptr ? std::strlen(format) : remaining_;
        if (length < remaining_) {
            std::memcpy(formatStart_, format, length + 1);
        } else {
            std::memcpy(formatStart_, kCopyFailed, sizeof(kCopyFailed));
        }
        if (target_ != nullptr) {
            target_->VLog(function, line, level, buffer_.get(), arguments);
        }
    } catch (...) {
    }
}
