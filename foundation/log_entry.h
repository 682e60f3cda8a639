#pragma once
// A log line built from its parts, or copied from another entry.
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/i_log_entry.h"
#include "platform/types.h"

namespace OZLLogger {

class LogEntry : public ILogEntry {
public:
    // Room for a whole line, so that composing it does not reallocate.
    static constexpr size_t kTextReserve = 2048;

    // Composes the line with the local time now. A null levelName prints the
    // level as a signed number; a null function adds no function part; a line
    // of kNoLine adds no line number.
    LogEntry(const char* function, const uint32_t& line, const char* levelName, const uint32_t& level,
             const char* message);
    // As above with a given time stamp.
    LogEntry(const char* function, const uint32_t& line, const char* levelName, const uint32_t& level,
             const char* message, const SYSTEMTIME& time);
    // A copy made only through the other entry's slots; it keeps its time stamp.
    explicit LogEntry(const ILogEntry& other);

    const char* GetMessage() const override;
    const char* GetSourceAndMessage() const override;
    const char* GetText() const override;
    uint32_t GetLevel() const override;
    SYSTEMTIME GetTime() const override;
    const char* GetFunction() const override;
    uint32_t GetLine() const override;
    // Throws std::out_of_range("invalid string position") when the text is
    // shorter than the message offset.
    void SetMessage(const char* message) override;

private:
    uint32_t level_;
    std::string function_;
    uint32_t line_;
    std::string text_;
    size_t messageOffset_ = 0;
    size_t sourceOffset_ = 0;
    SYSTEMTIME time_{};
};

} // namespace OZLLogger
