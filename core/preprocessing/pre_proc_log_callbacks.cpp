#include "core/preprocessing/pre_proc_log_callbacks.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/software_tracing.h"
#include "platform/text.h"

QV_TRACE_FILE();

namespace {

constexpr size_t kLogBufferCharacters = 2048;
constexpr size_t kMaxCapacity = 0x7FFFFFFF;

struct LogBuffer {
    std::mutex lock;
    std::string text;
};

LogBuffer& SharedLogBuffer()
{
    static LogBuffer buffer;
    return buffer;
}

// The text of the buffer up to its terminator.
const char* Terminated(std::string& buffer)
{
    if (buffer.empty()) {
        return "";
    }
    buffer.back() = '\0';
    return buffer.c_str();
}

// Replaces the buffer's text by the failure text, cut at its capacity.
void WriteFailureText(std::string& buffer, HRESULT code, const char* format)
{
    if (buffer.empty()) {
        return;
    }
    std::fill(buffer.begin(), buffer.end(), '\0');
    std::snprintf(buffer.data(), buffer.size(), "Could not format msg, result: 0x%x. Unformatted msg: %s",
                  static_cast<uint32_t>(code), format != nullptr ? format : "(null)");
}

HRESULT FormatAt(std::string& buffer, size_t offset, const char* format, va_list arguments)
{
    const size_t capacity = buffer.size() > offset ? buffer.size() - offset : 0;
    if (capacity == 0 || capacity > kMaxCapacity) {
        return STRSAFE_E_INVALID_PARAMETER;
    }
    return StringCchVPrintfA(buffer.data() + offset, capacity, format != nullptr ? format : "(null)", arguments);
}

} // namespace

HRESULT FormatIntoBuffer(std::string& buffer, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const HRESULT result = FormatAt(buffer, 0, format, arguments);
    va_end(arguments);
    if (result < 0) {
        WriteFailureText(buffer, result, format);
    }
    return result;
}

void PreProcLogCallback(void* context, int32_t level, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    PreProcVLogCallback(context, level, format, arguments);
    va_end(arguments);
}

void PreProcVLogCallback(void* /*context*/, int32_t level, const char* format, va_list arguments)
{
    LogBuffer& shared = SharedLogBuffer();
    std::lock_guard<std::mutex> hold(shared.lock);
    std::string& buffer = shared.text;
    if (buffer.size() < kLogBufferCharacters) {
        buffer.assign(kLogBufferCharacters, '\0');
    }
    FormatIntoBuffer(buffer, "[TuqLoggerLogLevel %d] ", level);
    const size_t prefixLength = std::strlen(Terminated(buffer));
    const HRESULT result = FormatAt(buffer, prefixLength, format, arguments);
    if (result < 0) {
        WriteFailureText(buffer, result, format);
    }
    const char* text = Terminated(buffer);
    QV_TRACE_FLAG(TRACE_FLAG_PREPROC_LOG, "%s", text);
}
