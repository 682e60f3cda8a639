#pragma once
// Sends every log entry as a trace message: errors, warnings and information
// (verbose included) at their trace levels, any other level (statistics
// lines among them) whenever the system's trace flag is enabled.
#include "foundation/i_log_sink.h"

class WppLogSink : public ILogSink {
public:
    void Write(const std::shared_ptr<OZLLogger::ILogEntry>& entry) override;
    void Flush() override;
};
