#pragma once
// The trace sites of the system's sources. Every source file that traces
// starts with QV_TRACE_FILE() after its includes, which gives the file its own
// message GUID (derived from the file's name) and numbers its messages from 10
// upward in source order:
//
//     QV_TRACE_FILE();
//     ...
//     QV_TRACE(TRACE_LEVEL_ERROR, "QvControl::Verify failed, status 0x%08X", status);
//
// A message goes out only while the trace session is started, flag bit 0 is
// enabled and the enabled level is at least the message's level. Its arguments
// are evaluated only then, so they must have no side effects the code needs.
// Trace only from .cpp files: a header's trace site would shift the numbering.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/event_tracing.h"
#include "platform/types.h"

// The process's one trace provider. Its control block is written only by this
// layer (starting, stopping and the enable callback, which the platform calls
// on its own thread) and read by every trace site without a lock. An enable
// stores the logger handle and level before it publishes the flags with
// release, and a site reads the flags with acquire before the rest: a site
// that sees the new flags also sees their handle and level. A disable clears
// the flags first; a site that still read the old ones may then send to a
// handle that has gone, which the platform refuses.
struct TraceControlBlock {
    TRACEHANDLE registrationHandle = 0;
    std::atomic<TRACEHANDLE> loggerHandle{0};
    std::atomic<UCHAR> enableLevel{0};
    std::atomic<ULONG> enableFlags{0};
    GUID controlGuid{};
};

// The one control block of the process.
TraceControlBlock& GetTraceControlBlock() noexcept;

// Names the control block while tracing is started; otherwise the
// not-started marker.
extern std::atomic<TraceControlBlock*> g_traceControl;
TraceControlBlock* TraceNotStartedMarker() noexcept;

// Registers the provider under controlGuid and applicationName with the
// enable callback below, and lets trace sites send once a consumer enables
// it. A failed registration only leaves tracing silent. Not overlapped with
// StopSoftwareTracing by its callers.
void StartSoftwareTracing(const GUID& controlGuid, const wchar_t* applicationName) noexcept;
// Unregisters the provider, forgets its setting and silences every trace site.
void StopSoftwareTracing() noexcept;

// The provider's enable callback: an enable request stores the enabling
// session's logger handle, level and flags in the control block given as
// context; a disable request clears them; both answer 0. Any other request
// answers 87.
ULONG TraceSessionControlCallback(WMIDPREQUESTCODE requestCode, PVOID requestContext, ULONG* bufferSize,
                                  PVOID buffer);

inline constexpr ULONG TRACE_FLAG_SYSTEM = 0x1;       // every message of the system
inline constexpr ULONG TRACE_FLAG_PREPROC_LOG = 0x2; // the preprocessing library's own log text

// True when a message of this level and flag goes out now.
inline bool TraceEnabled(UCHAR level, ULONG flag = TRACE_FLAG_SYSTEM) noexcept
{
    TraceControlBlock* control = g_traceControl.load(std::memory_order_acquire);
    if (control == TraceNotStartedMarker()) {
        return false;
    }
    if ((control->enableFlags.load(std::memory_order_acquire) & flag) == 0) {
        return false;
    }
    return control->enableLevel.load(std::memory_order_relaxed) >= level;
}

// True when a message that needs only a flag, whatever the level, goes out now.
inline bool TraceFlagEnabled(ULONG flag) noexcept
{
    TraceControlBlock* control = g_traceControl.load(std::memory_order_acquire);
    return control != TraceNotStartedMarker() && (control->enableFlags.load(std::memory_order_acquire) & flag) != 0;
}

namespace trace_detail {

// A GUID derived from a file's name (not its folder), stable across checkouts.
constexpr GUID FileGuid(std::string_view path) noexcept
{
    const size_t slash = path.find_last_of("/\\");
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    uint64_t a = 0xcbf29ce484222325ull;
    uint64_t b = 0x84222325cbf29ce4ull;
    for (char c : name) {
        a = (a ^ static_cast<uint8_t>(c)) * 0x100000001b3ull;
        b = (b ^ static_cast<uint8_t>(c)) * 0x100000001b3ull + 0x9e3779b97f4a7c15ull;
    }
    GUID guid{};
    guid.Data1 = static_cast<uint32_t>(a >> 32);
    guid.Data2 = static_cast<uint16_t>(a >> 16);
    guid.Data3 = static_cast<uint16_t>((a & 0x0FFF) | 0x5000);
    for (int i = 0; i < 8; ++i) {
        guid.Data4[i] = static_cast<uint8_t>(b >> (8 * (7 - i)));
    }
    guid.Data4[0] = static_cast<uint8_t>((guid.Data4[0] & 0x3F) | 0x80);
    return guid;
}

// Holds one argument's bytes while the message is sent.
struct ArgumentSlot {
    union {
        int32_t i32;
        int64_t i64;
        uint64_t ptr;
        double dbl;
    } value{};
    TraceArgument argument{};
};

inline void Pack(ArgumentSlot& slot, const char* text)
{
    static const char kNull[] = "NULL";
    const char* shown = text != nullptr ? text : kNull;
    slot.argument = {shown, std::strlen(shown) + 1, TraceArgumentKind::String};
}
inline void Pack(ArgumentSlot& slot, char* text)
{
    Pack(slot, static_cast<const char*>(text));
}
inline void Pack(ArgumentSlot& slot, const wchar_t* text)
{
    static const wchar_t kNull[] = L"NULL";
    const wchar_t* shown = text != nullptr ? text : kNull;
    slot.argument = {shown, (std::char_traits<wchar_t>::length(shown) + 1) * sizeof(wchar_t),
                     TraceArgumentKind::WideString};
}
inline void Pack(ArgumentSlot& slot, wchar_t* text)
{
    Pack(slot, static_cast<const wchar_t*>(text));
}
inline void Pack(ArgumentSlot& slot, const std::string& text)
{
    slot.argument = {text.c_str(), text.size() + 1, TraceArgumentKind::String};
}
inline void Pack(ArgumentSlot& slot, const std::wstring& text)
{
    slot.argument = {text.c_str(), (text.size() + 1) * sizeof(wchar_t), TraceArgumentKind::WideString};
}
inline void Pack(ArgumentSlot& slot, const GUID& guid)
{
    slot.argument = {&guid, sizeof(GUID), TraceArgumentKind::Guid};
}

template <typename T>
void Pack(ArgumentSlot& slot, const T& value)
{
    if constexpr (std::is_enum_v<T>) {
        Pack(slot, static_cast<std::underlying_type_t<T>>(value));
    } else if constexpr (std::is_floating_point_v<T>) {
        slot.value.dbl = static_cast<double>(value);
        slot.argument = {&slot.value.dbl, sizeof(double), TraceArgumentKind::Double};
    } else if constexpr (std::is_integral_v<T> && sizeof(T) <= 4) {
        slot.value.i32 = static_cast<int32_t>(value);
        slot.argument = {&slot.value.i32, sizeof(int32_t), TraceArgumentKind::Int32};
    } else if constexpr (std::is_integral_v<T>) {
        slot.value.i64 = static_cast<int64_t>(value);
        slot.argument = {&slot.value.i64, sizeof(int64_t), TraceArgumentKind::Int64};
    } else if constexpr (std::is_pointer_v<T> || std::is_null_pointer_v<T>) {
        slot.value.ptr = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(value));
        slot.argument = {&slot.value.ptr, sizeof(uint64_t), TraceArgumentKind::Pointer};
    } else {
        static_assert(sizeof(T) == 0, "a trace argument must be an integer, pointer, text or GUID");
    }
}

// The arguments arrive by value: a field of a packed record (the binary
// contracts are packed) is copied here, where a reference would bind to its
// misaligned address. Only a message that goes out pays for the copies.
template <typename... Args>
void Emit(const GUID& messageGuid, USHORT number, const char* format, Args... args) noexcept
{
    TraceControlBlock* control = g_traceControl.load(std::memory_order_acquire);
    if (control == TraceNotStartedMarker()) {
        return;
    }
    ArgumentSlot slots[sizeof...(Args) + 1];
    TraceArgument arguments[sizeof...(Args) + 1];
    size_t index = 0;
    ((Pack(slots[index], args), arguments[index] = slots[index].argument, ++index), ...);
    TraceMessageEx(control->loggerHandle.load(std::memory_order_relaxed), TRACE_MESSAGE_STANDARD_FLAGS, &messageGuid,
                   number, format, arguments, index);
}

} // namespace trace_detail

#define QV_TRACE_FILE()                                                                                               \
    namespace {                                                                                                       \
    [[maybe_unused]] constexpr GUID kTraceFileGuid = ::trace_detail::FileGuid(__FILE__);                               \
    enum : int { kTraceCounterBase = __COUNTER__ };                                                                  \
    }                                                                                                                 \
    static_assert(true, "")

#define QV_TRACE_NUMBER() static_cast<USHORT>(10 + (__COUNTER__ - kTraceCounterBase - 1))

// A message of one level under flag bit 0.
#define QV_TRACE(level, ...)                                                                                          \
    do {                                                                                                              \
        if (::TraceEnabled(level)) {                                                                                  \
            ::trace_detail::Emit(kTraceFileGuid, QV_TRACE_NUMBER(), __VA_ARGS__);                                     \
        }                                                                                                             \
    } while (0)

// A message that needs only the given flag, whatever the enabled level.
#define QV_TRACE_FLAG(flag, ...)                                                                                      \
    do {                                                                                                              \
        if (::TraceFlagEnabled(flag)) {                                                                               \
            ::trace_detail::Emit(kTraceFileGuid, QV_TRACE_NUMBER(), __VA_ARGS__);                                     \
        }                                                                                                             \
    } while (0)
