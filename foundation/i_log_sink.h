#pragma once
// Where the logger delivers its entries. The logger calls Write with its lock
// held, one entry at a time, so a sink must never log through that logger.
#include <memory>

#include "foundation/i_log_entry.h"

class ILogSink {
public:
    virtual ~ILogSink() = default;
    virtual void Write(const std::shared_ptr<OZLLogger::ILogEntry>& entry) = 0;
    // Kept for sinks that buffer; the system's sinks write through and do nothing here.
    virtual void Flush() = 0;
};
