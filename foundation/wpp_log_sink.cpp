/*
 * Forwards log entries to software tracing, choosing the trace level or flag from each entry's own
 * level. Nothing is buffered here, so Flush has no work to do.
 */
#include "foundation/wpp_log_sink.h"

#include "foundation/log_level.h"
#include "platform/software_tracing.h"

QV_TRACE_FILE();

void WppLogSink::Write(const std::shared_ptr<OZLLogger::ILogEntry>& entry)
{
    if (!entry) {
        return;
    }
    // The time stamp and level are the trace's own; only the source and the
    // message travel.
    switch (entry->GetLevel()) {
    case OZLLogger::kLogLevelError:
        // The text travels as an argument of "%s", so a percent sign inside a message is not read
        // as a format specifier.
        QV_TRACE(TRACE_LEVEL_ERROR, "%s", entry->GetSourceAndMessage());
        break;
    case OZLLogger::kLogLevelWarning:
        QV_TRACE(TRACE_LEVEL_WARNING, "%s", entry->GetSourceAndMessage());
        break;
    case OZLLogger::kLogLevelInformation:
    case OZLLogger::kLogLevelVerbose:
        QV_TRACE(TRACE_LEVEL_INFORMATION, "%s", entry->GetSourceAndMessage());
        break;
    default:
        QV_TRACE_FLAG(TRACE_FLAG_SYSTEM, "%s", entry->GetSourceAndMessage());
        break;
    }
}

void WppLogSink::Flush()
{
}
