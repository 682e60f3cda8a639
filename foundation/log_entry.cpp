/*
 * Builds a log line as one string of stamp, level, optional function part and message, and
 * remembers two offsets into it. The message and source getters return pointers into that string,
 * so replacing the message only cuts the string at the message offset and appends. Text pointers
 * obtained before such a change must not be used after it.
 */
#include "foundation/log_entry.h"

#include <cstdio>
#include <stdexcept>

#include "platform/clocks.h"
#include "quorane/ozl_logger.h"

namespace OZLLogger {

namespace {

SYSTEMTIME LocalTimeNow()
{
    SYSTEMTIME now{};
    GetLocalTime(&now);
    return now;
}

} // namespace

LogEntry::LogEntry(const char* function, const uint32_t& line, const char* levelName, const uint32_t& level,
                   const char* message)
    : LogEntry(function, line, levelName, level, message, LocalTimeNow())
{
}

LogEntry::LogEntry(const char* function, const uint32_t& line, const char* levelName, const uint32_t& level,
                   const char* message, const SYSTEMTIME& time)
    : level_(level), function_(function != nullptr ? function : ""), line_(line), time_(time)
{
    text_.reserve(kTextReserve);

    char stamp[64];
    std::snprintf(stamp, sizeof(stamp), "[%hu.%02hu.%02hu, %02hu:%02hu:%02hu:%03hu]", time_.wYear, time_.wMonth,
                  time_.wDay, time_.wHour, time_.wMinute, time_.wSecond, time_.wMilliseconds);
    text_ += stamp;

    text_ += '[';
    if (levelName != nullptr) {
        text_ += levelName;
    } else {
        // The signed cast makes level 0xFFFFFFFF print as -1.
        text_ += std::to_string(static_cast<int32_t>(level));
    }
    text_ += ']';

    bool hasSourcePart = false;
    if (function != nullptr) {
        hasSourcePart = true;
        sourceOffset_ = text_.size();
        text_ += '[';
        text_ += function;
        if (line != kNoLine) {
            text_ += ':';
            text_ += std::to_string(static_cast<int32_t>(line));
        }
        text_ += ']';
    }

    text_ += ' ';
    if (!hasSourcePart) {
        sourceOffset_ = text_.size();
    }
    // With a 26-character stamp and the level part [4], a function part [Run:12] starts at 29 and
    // the message at 38. Without a function both offsets are 30, just past the space.
    messageOffset_ = text_.size();
    if (message != nullptr) {
        text_ += message;
    }
}

LogEntry::LogEntry(const ILogEntry& other)
    : level_(other.GetLevel()),
      function_(other.GetFunction() != nullptr ? other.GetFunction() : ""),
      line_(other.GetLine()),
      text_(other.GetText()),
      messageOffset_(static_cast<size_t>(other.GetMessage() - other.GetText())),
      sourceOffset_(static_cast<size_t>(other.GetSourceAndMessage() - other.GetText())),
      time_(other.GetTime())
{
}

const char* LogEntry::GetMessage() const
{
    return text_.c_str() + messageOffset_;
}

const char* LogEntry::GetSourceAndMessage() const
{
    return text_.c_str() + sourceOffset_;
}

const char* LogEntry::GetText() const
{
    return text_.c_str();
}

uint32_t LogEntry::GetLevel() const
{
    return level_;
}

SYSTEMTIME LogEntry::GetTime() const
{
    return time_;
}

const char* LogEntry::GetFunction() const
{
    return function_.empty() ? nullptr : function_.c_str();
}

uint32_t LogEntry::GetLine() const
{
    return line_;
}

void LogEntry::SetMessage(const char* message)
{
    if (text_.size() < messageOffset_) {
        throw std::out_of_range("invalid string position");
    }
    // message must not point into this entry's own message text, because the resize puts a
    // terminator at messageOffset_ before the append reads it.
    text_.resize(messageOffset_);
    if (message != nullptr) {
        text_ += message;
    }
}

} // namespace OZLLogger
