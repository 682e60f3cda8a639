#include "core/diagnostics/performance_logger.h"

#include <cstdarg>

#include "foundation/text_conversion.h"
#include "platform/clocks.h"
#include "platform/text.h"

namespace {

constexpr uint32_t kPerformanceLevel = 4;

int64_t ReadCounter()
{
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    return counter.QuadPart;
}

// The zero GUID marks a logger without an id: its lines start with ", ".
std::wstring IdText(const GUID& id)
{
    return id == GUID_NULL ? std::wstring() : GuidToWString(id);
}

} // namespace

PerformanceLogger::PerformanceLogger(OZLLogger::ILogger* logger, const GUID& id, uint64_t session,
                                     const int64_t& frequency)
    : m_logger(logger), m_idText(IdText(id)), m_id(id), m_frequency(frequency), m_session(session)
{
}

const GUID& PerformanceLogger::GetId() const
{
    return m_id;
}

void PerformanceLogger::InvokeWithLogs(uint8_t kind, const char* name, const std::function<void()>& function,
                                       uint64_t argument)
{
    // Only the function lies between the two readings, not the logging.
    const int64_t start = ReadCounter();
    function();
    const int64_t end = ReadCounter();

    const uint32_t line = __LINE__;
    m_logger->Log("PerformanceLogger::InvokeWithLogs", line, kPerformanceLevel, "%S, %llu, %lld, %hhu, %s, %llu, %lld, %lld",
                  m_idText.c_str(), static_cast<unsigned long long>(m_session.load(std::memory_order_relaxed)),
                  static_cast<long long>(m_frequency), kind, name, static_cast<unsigned long long>(argument),
                  static_cast<long long>(start), static_cast<long long>(end));
}

void PerformanceLogger::Log(uint8_t kind, const char* format, ...)
{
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
    m_logger->Log("PerformanceLogger::Log", line, kPerformanceLevel, "%S, %llu, %lld, %hhu, %lld, %s",
                  m_idText.c_str(), static_cast<unsigned long long>(m_session.load(std::memory_order_relaxed)),
                  static_cast<long long>(m_frequency), kind, static_cast<long long>(now), message);
}

void PerformanceLogger::SetSessionId(uint64_t session)
{
    m_session.store(session, std::memory_order_relaxed);
}
