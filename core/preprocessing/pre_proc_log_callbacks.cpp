#include "core/preprocessing/pre_proc_log_callbacks.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <type_traits>

#include "platform/software_tracing.h"
#include "platform/text.h"

QV_TRACE_FILE();

namespace {

constexpr size_t kLogBufferCharacters = 2048;
constexpr size_t kMaxCapacity = 0x7FFFFFFF;

// A library may log from its release, and the last release runs in the
// manager's destructor at unload, after every function-local static made
// later than the manager is gone. So the shared buffer is constant-initialised
// storage without a destructor: it exists before the first call and is never
// destroyed.
struct LogBuffer {
    std::mutex lock;
    char text[kLogBufferCharacters];
};
static_assert(std::is_trivially_destructible_v<LogBuffer>);
constinit LogBuffer g_logBuffer{};

// The text of the buffer up to its terminator.
const char* Terminated(char* buffer, size_t capacity)
{
    if (capacity == 0) {
        return "";
    }
    buffer[capacity - 1] = '\0';
    return buffer;
}

// Replaces the buffer's text by the failure text, cut at its capacity.
void WriteFailureText(char* buffer, size_t capacity, HRESULT code, const char* format)
{
    if (capacity == 0) {
        return;
    }
    std::fill(buffer, buffer + capacity, '\0');
    std::snprintf(buffer, capacity, "Could not format msg, result: 0x%x. Unformatted msg: %s",
                  static_cast<uint32_t>(code), format != nullptr ? format : "(null)");
}

HRESULT FormatAt(char* buffer, size_t size, size_t offset, const char* format, va_list arguments)
{
    const size_t capacity = size > offset ? size - offset : 0;
    if (capacity == 0 || capacity > kMaxCapacity) {
        return STRSAFE_E_INVALID_PARAMETER;
    }
    return StringCchVPrintfA(buffer + offset, capacity, format != nullptr ? format : "(null)", arguments);
}

} // namespace

namespace {

HRESULT VFormatIntoBuffer(char* buffer, size_t capacity, const char* format, va_list arguments)
{
    const HRESULT result = FormatAt(buffer, capacity, 0, format, arguments);
    if (result < 0) {
        WriteFailureText(buffer, capacity, result, format);
    }
    return result;
}

} // namespace

HRESULT FormatIntoBuffer(char* buffer, size_t capacity, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const HRESULT result = VFormatIntoBuffer(buffer, capacity, format, arguments);
    va_end(arguments);
    return result;
}

HRESULT FormatIntoBuffer(std::string& buffer, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const HRESULT result = VFormatIntoBuffer(buffer.data(), buffer.size(), format, arguments);
    va_end(arguments);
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
    std::lock_guard<std::mutex> hold(g_logBuffer.lock);
    char* buffer = g_logBuffer.text;
    const size_t capacity = sizeof(g_logBuffer.text);
    FormatIntoBuffer(buffer, capacity, "[TuqLoggerLogLevel %d] ", level);
    const size_t prefixLength = std::strlen(Terminated(buffer, capacity));
    const HRESULT result = FormatAt(buffer, capacity, prefixLength, format, arguments);
    if (result < 0) {
        WriteFailureText(buffer, capacity, result, format);
    }
    const char* text = Terminated(buffer, capacity);
    QV_TRACE_FLAG(TRACE_FLAG_PREPROC_LOG, "%s", text);
}
