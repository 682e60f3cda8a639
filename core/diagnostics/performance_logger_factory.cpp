/*
 * Hands out timing loggers from a list that is searched by GUID under one mutex, which also guards
 * the session number and the current target. SetFlags only decides where loggers created
 * afterwards write, while SetSessionId reaches the loggers already in the list and is remembered
 * for later ones.
 */
#include "core/diagnostics/performance_logger_factory.h"

#include "platform/clocks.h"
#include "platform/software_tracing.h"

QV_TRACE_FILE();

PerformanceLoggerFactory::PerformanceLoggerFactory(OZLLogger::ILogger* logger)
    : logger_(logger), current_(&nullLogger_)
{
    LARGE_INTEGER frequency{};
    QueryPerformanceFrequency(&frequency);
    // Passed to each logger, whose lines carry it so that counter differences can be turned into
    // seconds.
    frequency_ = frequency.QuadPart;
}

void PerformanceLoggerFactory::OnVerifyDone() {}

void PerformanceLoggerFactory::OnNewSession() {}

void PerformanceLoggerFactory::SetSessionId(uint64_t session)
{
    std::lock_guard<std::mutex> lock(lock_);
    session_ = session;
    for (const auto& logger : loggers_) {
        logger->SetSessionId(session);
    }
}

void PerformanceLoggerFactory::SetFlags(uint8_t flags)
{
    // Flags of 5 (binary 101) turn timing on; 3 (binary 011) turns it off.
    const bool enabled = (flags & 4u) != 0;
    {
        std::lock_guard<std::mutex> lock(lock_);
        current_ = enabled ? logger_ : static_cast<OZLLogger::ILogger*>(&nullLogger_);
    }
    QV_TRACE(TRACE_LEVEL_INFORMATION, "PerformanceLoggerFactory::SetFlags: %s", enabled ? "enabled." : "disabled.");
}

std::shared_ptr<PerformanceLogger> PerformanceLoggerFactory::GetLogger(const GUID& id)
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "PerformanceLoggerFactory::GetLogger: entry %!GUID!", id);
    std::shared_ptr<PerformanceLogger> result;
    {
        std::lock_guard<std::mutex> lock(lock_);
        for (const auto& logger : loggers_) {
            if (logger->GetId() == id) {
                result = logger;
                break;
            }
        }
        if (!result) {
            // Search and insertion share one hold of the lock, so two threads asking for the same
            // new GUID cannot both add a logger.
            result = std::make_shared<PerformanceLogger>(current_, id, session_, frequency_);
            loggers_.push_back(result);
        }
    }
    QV_TRACE(TRACE_LEVEL_INFORMATION, "PerformanceLoggerFactory::GetLogger: exit %!GUID!", id);
    return result;
}
