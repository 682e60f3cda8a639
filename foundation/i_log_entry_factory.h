#pragma once
// Turns one formatted message into its log entries.
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/i_log_entry.h"

class ILogEntryFactory {
public:
    virtual ~ILogEntryFactory() = default;
    // Appends the entries of one message to entries. A null level name means
    // that the entries print the level as a number.
    virtual void CreateEntries(const char* function, const uint32_t& line, const char* levelName,
                               const uint32_t& level, const char* message,
                               std::vector<std::shared_ptr<OZLLogger::ILogEntry>>& entries) = 0;
};
