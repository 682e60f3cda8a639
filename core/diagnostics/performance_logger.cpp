#include "core/diagnostics/performance_logger.h"

#include <cstdarg>

#include "core/diagnostics/null_logger.h"
#include "foundation/text_conversion.h"
#include "platform/clocks.h"
#include "platform/text.h"

namespace {

constexpr uint32_t kPerformanceLevel = 4;

// The zero GUID marks a logger without an id: its lines start with ", ".
std::wstring IdText(const GUID& id)
{
    return id == GUID_NULL ? std::wstring() : GuidToWString(id);
}

} // namespace

// A logger made while timing lines are off writes to the NullLogger for the
// rest of its life. Knowing that at construction lets InvokeWithLogs and Log
// skip the counter reads and the formatting with one flag test; the
// NullLogger would have dropped the lines anyway, so nothing observable
// changes. The counter reads and the line writers stay out of line, so that
// every caller's call site stays small.
PerformanceLogger::PerformanceLogger(OZLLogger::ILogger* logger, const GUID& id, uint64_t session,
                                     const int64_t& frequency)
    : logger_(logger),
      enabled_(dynamic_cast<NullLogger*>(logger) == nullptr),
      idText_(IdText(id)),
      id_(id),
      frequency_(frequency),
      session_(session)
{
}

const GUID& PerformanceLogger::GetId() const
{
    return id_;
}

void PerformanceLogger::WriteTimingLine(uint8_t kind, const char* name, uint64_t argument, int64_t start,
                                        int64_t end)
{
    const uint32_t line = __LINE__;
    logger_->Log("PerformanceLogger::InvokeWithLogs", line, kPerformanceLevel, "%S, %llu, %lld, %hhu, %s, %llu, %lld, %lld",
                  idText_.c_str(), static_cast<unsigned long long>(session_.load(std::memory_order_relaxed)),
                  static_cast<long long>(frequency_), kind, name, static_cast<unsigned long long>(argument),
                  static_cast<long long>(start), static_cast<long long>(end));
}

void PerformanceLogger::Log(uint8_t kind, const char* format, ...)
{
    if (!enabled_) {
        return;
    }
    const int64_t now = ReadCounter();

    char message[kMessageCapacity];
    va_list arguments;
    va_start(arguments, format);
    const HRESULT formatted = StringCchVPrintfA(message, sizeof(message), format, arguments);
    va_end(arguments);
    if (FAILED(formatted)) {
        return;
    }

    const uint32_t line = __LINE__;
    logger_->Log("PerformanceLogger::Log", line, kPerformanceLevel, "%S, %llu, %lld, %hhu, %lld, %s",
                  idText_.c_str(), static_cast<unsigned long long>(session_.load(std::memory_order_relaxed)),
                  static_cast<long long>(frequency_), kind, static_cast<long long>(now), message);
}

void PerformanceLogger::InvokeWithLogs(uint8_t kind, const char* name, const std::function<void()>& function,
                                       uint64_t argument)
{
    if (!enabled_) {
        function();
        return;
    }
    // Only the function lies between the two readings, not the logging.
    const int64_t start = ReadCounter();
    function();
    const int64_t end = ReadCounter();
    WriteTimingLine(kind, name, argument, start, end);
}

void PerformanceLogger::SetSessionId(uint64_t session)
{
    session_.store(session, std::memory_order_relaxed);
}

int64_t PerformanceLogger::ReadCounter()
{
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    return counter.QuadPart;
}
