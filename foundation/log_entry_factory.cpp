/*
 * Turns one message into entries appended to the caller's list: a single entry when SplitLines
 * returns false, otherwise one per split line, copied from a shared template.
 */
#include "foundation/log_entry_factory.h"

#include <string>

#include "foundation/log_entry.h"
#include "foundation/split_lines.h"

void LogEntryFactory::CreateEntries(const char* function, const uint32_t& line, const char* levelName,
                                    const uint32_t& level, const char* message,
                                    std::vector<std::shared_ptr<OZLLogger::ILogEntry>>& entries)
{
    std::vector<std::string> lines;
    if (!OZLLogger::SplitLines(message, lines)) {
        entries.push_back(std::make_shared<OZLLogger::LogEntry>(function, line, levelName, level, message));
        return;
    }

    // One template composed once, so that every line shares its time stamp.
    OZLLogger::LogEntry lineTemplate(function, line, levelName, level, "");
    for (const std::string& text : lines) {
        lineTemplate.SetMessage(text.c_str());
        // The cast selects the constructor that copies through the interface. Each entry must be a
        // copy, because the next pass rewrites the template.
        entries.push_back(std::make_shared<OZLLogger::LogEntry>(static_cast<const OZLLogger::ILogEntry&>(lineTemplate)));
    }
}
