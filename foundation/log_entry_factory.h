#pragma once
// Makes one entry per line of a message; every entry of one message carries
// the same time stamp, level, function and line.
#include "foundation/i_log_entry_factory.h"

class LogEntryFactory : public ILogEntryFactory {
public:
    void CreateEntries(const char* function, const uint32_t& line, const char* levelName, const uint32_t& level,
                       const char* message, std::vector<std::shared_ptr<OZLLogger::ILogEntry>>& entries) override;
};
