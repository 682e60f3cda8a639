#pragma once
// Software trace messages in the manner of the platform's event tracing: a
// provider registers under a control GUID with an enable callback; a trace
// consumer enables it with a level and flags and then receives every message
// (message GUID, number, typed arguments) the provider sends to its logger
// handle. Providers and consumers live in this process.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

using TRACEHANDLE = uint64_t;

enum WMIDPREQUESTCODE : uint32_t {
    WMI_ENABLE_EVENTS = 4,
    WMI_DISABLE_EVENTS = 5,
};

// Called on enable and disable; Buffer is what GetTraceLoggerHandle reads.
using WMIDPREQUEST = ULONG (*)(WMIDPREQUESTCODE requestCode, PVOID requestContext, ULONG* bufferSize, PVOID buffer);

// Trace levels.
inline constexpr UCHAR TRACE_LEVEL_NONE = 0;
inline constexpr UCHAR TRACE_LEVEL_CRITICAL = 1;
inline constexpr UCHAR TRACE_LEVEL_ERROR = 2;
inline constexpr UCHAR TRACE_LEVEL_WARNING = 3;
inline constexpr UCHAR TRACE_LEVEL_INFORMATION = 4;
inline constexpr UCHAR TRACE_LEVEL_VERBOSE = 5;

// Message flags: sequence number, GUID, time stamp and system information.
inline constexpr ULONG TRACE_MESSAGE_SEQUENCE = 1;
inline constexpr ULONG TRACE_MESSAGE_GUID = 2;
inline constexpr ULONG TRACE_MESSAGE_SYSTEMINFO = 8;
inline constexpr ULONG TRACE_MESSAGE_TIMESTAMP = 32;
inline constexpr ULONG TRACE_MESSAGE_STANDARD_FLAGS =
    TRACE_MESSAGE_SEQUENCE | TRACE_MESSAGE_GUID | TRACE_MESSAGE_SYSTEMINFO | TRACE_MESSAGE_TIMESTAMP;
static_assert(TRACE_MESSAGE_STANDARD_FLAGS == 43);

// Registers a provider. When a consumer already enables controlGuid (or every
// provider), the callback is called with an enable request before this returns.
ULONG RegisterTraceGuidsW(WMIDPREQUEST requestAddress, PVOID requestContext, LPCGUID controlGuid,
                          LPCWSTR applicationName, TRACEHANDLE* registrationHandle);
ULONG UnregisterTraceGuids(TRACEHANDLE registrationHandle);

// Read the enabling session's settings inside an enable callback.
TRACEHANDLE GetTraceLoggerHandle(PVOID buffer);
UCHAR GetTraceEnableLevel(TRACEHANDLE loggerHandle);
ULONG GetTraceEnableFlags(TRACEHANDLE loggerHandle);

// One argument of a message as it travels: its bytes and what they are.
enum class TraceArgumentKind : uint8_t {
    Int32,      // 4 bytes
    Int64,      // 8 bytes
    Pointer,    // 8 bytes
    Double,     // 8 bytes
    String,     // narrow text with its terminating zero
    WideString, // wide text with its terminating zero
    Guid,       // 16 bytes
};

struct TraceArgument {
    const void* data;
    size_t size;
    TraceArgumentKind kind;
};

// Sends one message to the consumer behind loggerHandle. The format text is
// not part of the message; it only lets a text consumer render it.
ULONG TraceMessageEx(TRACEHANDLE loggerHandle, ULONG messageFlags, LPCGUID messageGuid, USHORT messageNumber,
                     const char* format, const TraceArgument* arguments, size_t argumentCount);

// ---- Consumer side ----------------------------------------------------------

namespace platform {

// A received message: identity, flags and the arguments back to back.
struct TraceRecord {
    GUID messageGuid{};
    USHORT number = 0;
    ULONG messageFlags = 0;
    std::string format;
    std::vector<uint8_t> data;
    struct Argument {
        TraceArgumentKind kind;
        size_t offset;
        size_t size;
    };
    std::vector<Argument> arguments;

    int32_t Int32(size_t index) const;
    int64_t Int64(size_t index) const;
    uint64_t Pointer(size_t index) const;
    double Double(size_t index) const;
    std::string String(size_t index) const;     // narrow, or wide converted to UTF-8
    std::wstring WideString(size_t index) const;
    GUID Guid(size_t index) const;
    // The format with the arguments put in, as a person reads it.
    std::string Text() const;
};

class ITraceConsumer {
public:
    virtual ~ITraceConsumer() = default;
    // Called from whatever thread traces; must not trace itself.
    virtual void OnTraceMessage(const TraceRecord& record) = 0;
};

// The application name the newest provider registered under controlGuid
// gave; empty when none is registered.
std::wstring TraceProviderApplicationName(const GUID& controlGuid);

// Enables the provider registered under controlGuid (GUID_NULL: every
// provider) with a level and flags, delivering its messages to consumer until
// StopTraceConsumer. Returns the session's logger handle (never 0).
TRACEHANDLE StartTraceConsumer(const GUID& controlGuid, UCHAR level, ULONG flags, ITraceConsumer* consumer);
void StopTraceConsumer(TRACEHANDLE loggerHandle);

// The level and flags a person asks for, as QUORANE_TRACE and the tools'
// --trace take them.
struct TraceSetting {
    UCHAR level = TRACE_LEVEL_NONE;
    ULONG flags = 0xFFFFFFFFu; // every flag when none are given
};

// LEVEL[:FLAGS]: a level of 1 to 5 in decimal digits; flags in decimal digits
// or 0x and hex digits, at most 32 bits. Nothing for any other text (no sign,
// space, octal or empty part), so that a typo never enables something else.
std::optional<TraceSetting> ParseTraceSetting(std::string_view text);

// That grammar in words, for the message that refuses other text.
inline constexpr const char* kTraceSettingGrammar =
    "LEVEL[:FLAGS], a level of 1 to 5 and flags in decimal or 0x hex of at most 32 bits";

} // namespace platform
