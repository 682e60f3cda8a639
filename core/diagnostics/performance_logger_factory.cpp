#include "core/diagnostics/performance_logger_factory.h"

#include "platform/clocks.h"
#include "platform/software_tracing.h"

QV_TRACE_FILE();

PerformanceLoggerFactory::PerformanceLoggerFactory(OZLLogger::ILogger* logger)
    : m_logger(logger), m_current(&m_nullLogger)
{
    LARGE_INTEGER frequency{};
    QueryPerformanceFrequency(&frequency);
    m_frequency = frequency.QuadPart;
}

void PerformanceLoggerFactory::OnVerifyDone() {}

void PerformanceLoggerFactory::OnNewSession() {}

void PerformanceLoggerFactory::SetSessionId(uint64_t session)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_session = session;
    for (const auto& logger : m_loggers) {
        logger->SetSessionId(session);
    }
}

void PerformanceLoggerFactory::SetFlags(uint8_t flags)
{
    const bool enabled = (flags & 4u) != 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_current = enabled ? m_logger : static_cast<OZLLogger::ILogger*>(&m_nullLogger);
    }
    QV_TRACE(TRACE_LEVEL_INFORMATION, "PerformanceLoggerFactory::SetFlags: %s", enabled ? "enabled." : "disabled.");
}

std::shared_ptr<PerformanceLogger> PerformanceLoggerFactory::GetLogger(const GUID& id)
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "PerformanceLoggerFactory::GetLogger: entry %!GUID!", id);
    std::shared_ptr<PerformanceLogger> result;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const auto& logger : m_loggers) {
            if (logger->GetId() == id) {
                result = logger;
                break;
            }
        }
        if (!result) {
            result = std::make_shared<PerformanceLogger>(m_current, id, m_session, m_frequency);
            m_loggers.push_back(result);
        }
    }
    QV_TRACE(TRACE_LEVEL_INFORMATION, "PerformanceLoggerFactory::GetLogger: exit %!GUID!", id);
    return result;
}
