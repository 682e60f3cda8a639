/*
 * Whatever a test logs through Logger() lands in the capturing sink, and Entries() copies it out
 * as plain values that can be compared later.
 */
#pragma once
// The process logger with a capturing sink behind it, and the captured
// entries as plain values.
#include <memory>
#include <string>
#include <vector>

#include "foundation/log_entry_factory.h"
#include "foundation/logger.h"
#include "tests/fixtures/capturing_log_sink.h"

namespace foundation_tests {

struct LoggedEntry {
    bool hasFunction = false;
    std::string function;
    uint32_t line = 0;
    uint32_t level = 0;
    std::string message;
};

class CapturedLogger {
public:
    CapturedLogger() { logger_.AddSink(&sink_); }

    OZLLogger::ILogger* Logger() { return &logger_; }

    std::vector<LoggedEntry> Entries() const
    {
        std::vector<LoggedEntry> entries;
        for (const auto& entry : sink_.Entries()) {
            // A null function must not reach std::string, so it becomes an empty string with
            // hasFunction false, which keeps it apart from a function named "".
            const char* function = entry->GetFunction();
            entries.push_back({function != nullptr, function != nullptr ? function : "", entry->GetLine(),
                               entry->GetLevel(), entry->GetMessage()});
        }
        return entries;
    }

private:
    // Declared before logger_, which is given its address, so it is destroyed after it.
    fixtures::CapturingLogSink sink_;
    OZLLogger::Logger logger_{std::make_unique<LogEntryFactory>(), nullptr};
};

} // namespace foundation_tests
