#pragma once
// One log line: a time stamp, the level, an optional function part and the
// message. Sinks read the parts they need through these slots.
#include <cstdint>

#include "platform/types.h"

namespace OZLLogger {

class ILogEntry {
public:
    virtual ~ILogEntry() = default;
    // The message part of the text.
    virtual const char* GetMessage() const = 0;
    // From the function part on, or the message when there is no function part.
    virtual const char* GetSourceAndMessage() const = 0;
    // The whole line.
    virtual const char* GetText() const = 0;
    virtual uint32_t GetLevel() const = 0;
    virtual SYSTEMTIME GetTime() const = 0;
    // Null when the entry has no (or an empty) function.
    virtual const char* GetFunction() const = 0;
    virtual uint32_t GetLine() const = 0;
    // Replaces the message part; everything before it stays.
    virtual void SetMessage(const char* message) = 0;
};

} // namespace OZLLogger
