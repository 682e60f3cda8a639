/*
 * Keeps the process's trace providers and consumer sessions in one registry, tells providers which
 * session to log to, and delivers their messages to that session's consumer. Registering a
 * provider or starting or stopping a session changes the registry under its mutex; the enable
 * callbacks then run on copies after the mutex is released, and read level and flags back by
 * handle. A message is packed into a TraceRecord and handed to the consumer while the mutex is
 * held. The record keeps raw argument bytes, which Text formats in printf style when a consumer
 * asks. The first registration also looks at QUORANE_TRACE, which can start a session that prints
 * to standard error.
 */
#include "platform/event_tracing.h"

#include "platform/text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// TraceMessageEx answers this for a handle whose session is stopped or was never started, and for
// a session without a consumer.
constexpr ULONG kErrorInvalidHandle = 6;

// Copied out of the registry by value, so that its callback can be called after the lock is
// released.
struct Provider {
    TRACEHANDLE handle;
    WMIDPREQUEST callback;
    PVOID context;
    GUID controlGuid;
    std::wstring applicationName;
};

// Sessions are appended as they start, so the newest stands last. The consumer is not owned and
// must stay alive until StopTraceConsumer has returned.
struct Session {
    TRACEHANDLE handle;
    GUID controlGuid; // GUID_NULL enables every provider
    // Level and flags are stored and read back here, not applied: TraceMessageEx delivers whatever
    // it is given, so any filtering is up to the caller.
    UCHAR level;
    ULONG flags;
    platform::ITraceConsumer* consumer;
};

// What an enable callback's buffer points to.
struct EnableContext {
    TRACEHANDLE loggerHandle;
};

// The wildcard works on the session's side alone: a provider registered under GUID_NULL is matched
// by a GUID_NULL session and by no other.
bool Matches(const Session& session, const GUID& providerGuid)
{
    return session.controlGuid == GUID_NULL || session.controlGuid == providerGuid;
}

// Providers and consumer sessions of the process. Messages are delivered
// under the lock, so a consumer cannot be stopped while it receives one. A
// plain mutex rather than a reader-writer lock: with threads tracing without
// pause, a reader-preferring lock starves the consumer's start and stop.
class TraceRegistry {
public:
    std::mutex mutex;
    std::vector<Provider> providers;
    std::vector<Session> sessions;
    // Providers and sessions draw from the same counter. It starts at 1, which leaves 0 to mean
    // "no session" in a disable callback.
    TRACEHANDLE nextHandle = 1;
    bool environmentChecked = false;
};

// Built on first use, so a provider that registers during static initialisation finds it ready.
TraceRegistry& Registry()
{
    // Never destroyed: providers may unregister during static destruction.
    static TraceRegistry* registry = new TraceRegistry;
    return *registry;
}

// A null session disables the provider. Call it without the registry lock, which is not recursive.
// The context lives on this stack frame, so the callback must take the handle out of it before
// returning.
void CallEnable(const Provider& provider, const Session* session)
{
    ULONG size = sizeof(EnableContext);
    if (session != nullptr) {
        EnableContext context{session->handle};
        provider.callback(WMI_ENABLE_EVENTS, provider.context, &size, &context);
    } else {
        EnableContext context{0};
        provider.callback(WMI_DISABLE_EVENTS, provider.context, &size, &context);
    }
}

std::string GuidText(const GUID& guid)
{
    // The braced text takes 38 characters and a NUL, so 40 are enough.
    wchar_t text[40];
    StringFromGUID2(guid, text, 40);
    return platform::ToUtf8(text);
}

// Prints every message as one line to standard error (QUORANE_TRACE).
class StderrTraceConsumer final : public platform::ITraceConsumer {
public:
    // Runs under the registry lock, so nothing in here may trace or start or stop a session.
    void OnTraceMessage(const platform::TraceRecord& record) override
    {
        const std::string line = GuidText(record.messageGuid) + "#" + std::to_string(record.number) + " " +
                                 record.Text() + "\n";
        std::fputs(line.c_str(), stderr);
    }
};

// The value of text, all of it digits of that base; nothing for an empty text,
// any other character or a value beyond 64 bits.
std::optional<uint64_t> DigitsValue(std::string_view text, int base)
{
    // The casts matter: the ctype functions are undefined for a negative char, which any non-ASCII
    // byte may be.
    const auto isDigit = [base](char c) {
        return base == 16 ? std::isxdigit(static_cast<unsigned char>(c)) != 0
                          : std::isdigit(static_cast<unsigned char>(c)) != 0;
    };
    if (text.empty() || !std::all_of(text.begin(), text.end(), isDigit)) {
        return std::nullopt;
    }
    uint64_t value = 0;
    const char* end = text.data() + text.size();
    // All digits can still be too large: 18446744073709551616 passes the check above and is
    // refused here through result.ec.
    const std::from_chars_result result = std::from_chars(text.data(), end, value, base);
    if (result.ec != std::errc{} || result.ptr != end) {
        return std::nullopt;
    }
    return value;
}

// QUORANE_TRACE=LEVEL[:FLAGS] starts the printing consumer for every provider;
// any other text leaves tracing off, with a word on standard error.
void StartEnvironmentConsumerOnce()
{
    {
        // The lock covers the flag alone, because StartTraceConsumer below takes it again. A
        // thread that registers meanwhile does not wait: its provider is either already listed
        // when the session starts, or finds the session itself.
        std::unique_lock lock(Registry().mutex);
        if (Registry().environmentChecked) {
            return;
        }
        Registry().environmentChecked = true;
    }
    const char* text = std::getenv("QUORANE_TRACE");
    if (text == nullptr || *text == '\0') {
        return;
    }
    const std::optional<platform::TraceSetting> setting = platform::ParseTraceSetting(text);
    if (!setting) {
        const std::string line = std::string("QUORANE_TRACE=") + text + ": expected " +
                                 platform::kTraceSettingGrammar + "; tracing stays off\n";
        std::fputs(line.c_str(), stderr);
        return;
    }
    // Static because the session keeps the bare pointer after this function returns.
    static StderrTraceConsumer consumer;
    platform::StartTraceConsumer(GUID_NULL, setting->level, setting->flags, &consumer);
}

} // namespace

ULONG RegisterTraceGuidsW(WMIDPREQUEST requestAddress, PVOID requestContext, LPCGUID controlGuid,
                          LPCWSTR applicationName, TRACEHANDLE* registrationHandle)
{
    if (requestAddress == nullptr || controlGuid == nullptr || registrationHandle == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    // Comes before the lock is taken, since it locks the same mutex, and before the search below,
    // so that the very first provider already finds the session it may start.
    StartEnvironmentConsumerOnce();
    Provider provider{};
    Session enabling{};
    bool enabled = false;
    {
        std::unique_lock lock(Registry().mutex);
        provider = {Registry().nextHandle++, requestAddress, requestContext, *controlGuid,
                    applicationName != nullptr ? applicationName : L""};
        Registry().providers.push_back(provider);
        // Searched from the back so that the newest matching session wins. It is copied because
        // the vector may change once the lock is gone.
        for (auto it = Registry().sessions.rbegin(); it != Registry().sessions.rend(); ++it) {
            if (Matches(*it, provider.controlGuid)) {
                enabling = *it;
                enabled = true;
                break;
            }
        }
    }
    *registrationHandle = provider.handle;
    // The handle is already stored for the caller at this point, so a callback that looks at it
    // sees the final value.
    if (enabled) {
        CallEnable(provider, &enabling);
    }
    return ERROR_SUCCESS;
}

// Drops the entry without a last disable callback. An unknown handle, or one that was already
// removed, gives ERROR_INVALID_PARAMETER.
ULONG UnregisterTraceGuids(TRACEHANDLE registrationHandle)
{
    std::unique_lock lock(Registry().mutex);
    auto& providers = Registry().providers;
    for (auto it = providers.begin(); it != providers.end(); ++it) {
        if (it->handle == registrationHandle) {
            providers.erase(it);
            return ERROR_SUCCESS;
        }
    }
    return ERROR_INVALID_PARAMETER;
}

// For use inside an enable callback, while its buffer is still valid. The result is 0 when the
// provider is being disabled.
TRACEHANDLE GetTraceLoggerHandle(PVOID buffer)
{
    if (buffer == nullptr) {
        return 0;
    }
    return static_cast<const EnableContext*>(buffer)->loggerHandle;
}

// Gives 0 once the session has stopped. It takes the registry lock, so it must not be called from
// a consumer's OnTraceMessage.
UCHAR GetTraceEnableLevel(TRACEHANDLE loggerHandle)
{
    std::unique_lock lock(Registry().mutex);
    for (const auto& session : Registry().sessions) {
        if (session.handle == loggerHandle) {
            return session.level;
        }
    }
    return 0;
}

ULONG GetTraceEnableFlags(TRACEHANDLE loggerHandle)
{
    std::unique_lock lock(Registry().mutex);
    for (const auto& session : Registry().sessions) {
        if (session.handle == loggerHandle) {
            return session.flags;
        }
    }
    return 0;
}

ULONG TraceMessageEx(TRACEHANDLE loggerHandle, ULONG messageFlags, LPCGUID messageGuid, USHORT messageNumber,
                     const char* format, const TraceArgument* arguments, size_t argumentCount)
{
    if (messageGuid == nullptr || (arguments == nullptr && argumentCount != 0)) {
        return ERROR_INVALID_PARAMETER;
    }
    // Held until the consumer has returned. A consumer that traces from OnTraceMessage would lock
    // the same mutex twice on one thread.
    std::unique_lock lock(Registry().mutex);
    const Session* target = nullptr;
    for (const auto& session : Registry().sessions) {
        if (session.handle == loggerHandle) {
            target = &session;
            break;
        }
    }
    if (target == nullptr || target->consumer == nullptr) {
        return kErrorInvalidHandle;
    }
    platform::TraceRecord record;
    record.messageGuid = *messageGuid;
    record.number = messageNumber;
    record.messageFlags = messageFlags;
    record.format = format != nullptr ? format : "";
    // The bytes of all arguments are packed back to back without alignment. The offset is data's
    // size before the append, so the entry must be pushed first: a 4-byte integer followed by an
    // 8-byte pointer gets offsets 0 and 4, and data ends at 12 bytes.
    for (size_t i = 0; i < argumentCount; ++i) {
        const auto* bytes = static_cast<const uint8_t*>(arguments[i].data);
        record.arguments.push_back({arguments[i].kind, record.data.size(), arguments[i].size});
        record.data.insert(record.data.end(), bytes, bytes + arguments[i].size);
    }
    target->consumer->OnTraceMessage(record);
    return ERROR_SUCCESS;
}

namespace platform {

// When several providers share the GUID, the latest registration answers. The name is empty for an
// unknown GUID and for a provider registered without one.
std::wstring TraceProviderApplicationName(const GUID& controlGuid)
{
    std::unique_lock lock(Registry().mutex);
    const auto& providers = Registry().providers;
    for (auto it = providers.rbegin(); it != providers.rend(); ++it) {
        if (it->controlGuid == controlGuid) {
            return it->applicationName;
        }
    }
    return {};
}

// Every matching provider is called, even one that an older session has already enabled, so the
// newest session takes it over.
TRACEHANDLE StartTraceConsumer(const GUID& controlGuid, UCHAR level, ULONG flags, ITraceConsumer* consumer)
{
    Session session{};
    std::vector<Provider> toEnable;
    {
        std::unique_lock lock(Registry().mutex);
        session = {Registry().nextHandle++, controlGuid, level, flags, consumer};
        // Listed before any callback runs, because a callback that asks for the level of this
        // handle must find the session.
        Registry().sessions.push_back(session);
        for (const auto& provider : Registry().providers) {
            if (Matches(session, provider.controlGuid)) {
                toEnable.push_back(provider);
            }
        }
    }
    // Callbacks run outside the lock: they read the settings back through it.
    for (const auto& provider : toEnable) {
        CallEnable(provider, &session);
    }
    return session.handle;
}

// An unknown handle is ignored. The session is erased under the lock that also covers delivery, so
// after the return no message can reach its consumer. Matching providers are told again even if
// another session had taken them over: with sessions 5 and 8 for every provider, stopping 8 hands
// them back to 5, and stopping 5 repeats 8.
void StopTraceConsumer(TRACEHANDLE loggerHandle)
{
    // A null session in a pair means disable. The sessions are copies, since the callbacks run
    // after the lock is released.
    std::vector<std::pair<Provider, std::unique_ptr<Session>>> changes;
    {
        std::unique_lock lock(Registry().mutex);
        auto& sessions = Registry().sessions;
        Session stopped{};
        bool found = false;
        for (auto it = sessions.begin(); it != sessions.end(); ++it) {
            if (it->handle == loggerHandle) {
                stopped = *it;
                sessions.erase(it);
                found = true;
                break;
            }
        }
        if (!found) {
            return;
        }
        // A provider the stopped session enabled falls back to the newest other
        // session that still enables it, or is disabled.
        for (const auto& provider : Registry().providers) {
            if (!Matches(stopped, provider.controlGuid)) {
                continue;
            }
            std::unique_ptr<Session> fallback;
            for (auto it = sessions.rbegin(); it != sessions.rend(); ++it) {
                if (Matches(*it, provider.controlGuid)) {
                    fallback = std::make_unique<Session>(*it);
                    break;
                }
            }
            changes.emplace_back(provider, std::move(fallback));
        }
    }
    for (const auto& [provider, fallback] : changes) {
        CallEnable(provider, fallback.get());
    }
}

// ---- TraceRecord ------------------------------------------------------------

namespace {

// Copies the bytes out because the offset may be unaligned for T. An argument smaller than T, or
// one reaching past data, reads as zero; a larger one gives its first bytes.
template <typename T>
T ReadAt(const std::vector<uint8_t>& data, const TraceRecord::Argument& argument)
{
    T value{};
    if (argument.size >= sizeof(T) && argument.offset + sizeof(T) <= data.size()) {
        std::memcpy(&value, data.data() + argument.offset, sizeof(T));
    }
    return value;
}

} // namespace

// The kind is not checked here or in the other numeric readers; an index past the end gives 0.
int32_t TraceRecord::Int32(size_t index) const
{
    return index < arguments.size() ? ReadAt<int32_t>(data, arguments[index]) : 0;
}

int64_t TraceRecord::Int64(size_t index) const
{
    if (index >= arguments.size()) {
        return 0;
    }
    // Four bytes are sign-extended, so a stored 0xFFFFFFFF reads as -1. Any other size must hold
    // at least eight bytes or reads as 0.
    return arguments[index].size == 4 ? ReadAt<int32_t>(data, arguments[index]) : ReadAt<int64_t>(data, arguments[index]);
}

// Does not widen: a 4-byte argument reads as 0, so Text takes those through Int32 for its unsigned
// conversions.
uint64_t TraceRecord::Pointer(size_t index) const
{
    return index < arguments.size() ? ReadAt<uint64_t>(data, arguments[index]) : 0;
}

double TraceRecord::Double(size_t index) const
{
    return index < arguments.size() ? ReadAt<double>(data, arguments[index]) : 0.0;
}

std::wstring TraceRecord::WideString(size_t index) const
{
    if (index >= arguments.size() || arguments[index].kind != TraceArgumentKind::WideString) {
        return {};
    }
    const auto& argument = arguments[index];
    // The size counts bytes. With a 4-byte wchar_t, "ab" sent with its NUL is 12 bytes and gives
    // three characters, cut to two below. Unlike ReadAt, this relies on offset and size lying
    // within data, as TraceMessageEx sets them.
    std::wstring text(argument.size / sizeof(wchar_t), L'\0');
    std::memcpy(text.data(), data.data() + argument.offset, text.size() * sizeof(wchar_t));
    const size_t end = text.find(L'\0');
    return end == std::wstring::npos ? text : text.substr(0, end);
}

std::string TraceRecord::String(size_t index) const
{
    if (index >= arguments.size()) {
        return {};
    }
    const auto& argument = arguments[index];
    if (argument.kind == TraceArgumentKind::WideString) {
        return platform::ToUtf8(WideString(index).c_str());
    }
    if (argument.kind != TraceArgumentKind::String) {
        return {};
    }
    const char* begin = reinterpret_cast<const char*>(data.data() + argument.offset);
    // The bytes need not end in a NUL, so the argument's size bounds the search for one.
    return std::string(begin, strnlen(begin, argument.size));
}

GUID TraceRecord::Guid(size_t index) const
{
    return index < arguments.size() ? ReadAt<GUID>(data, arguments[index]) : GUID_NULL;
}

// Conversions take the arguments in order. One that does not fit the next argument prints <?> and
// leaves it in place for the following conversion: "%d %s" with the single text "ab" gives "<?>
// ab".
std::string TraceRecord::Text() const
{
    std::string out;
    size_t next = 0;
    // Returns the next argument and moves on, or null without moving when none is left or its kind
    // does not fit. anyInteger accepts all three integer kinds, the two text kinds stand in for
    // each other, and any other kind must match exactly. Callers turn the pointer back into an
    // index by subtracting arguments.data().
    const auto takeArgument = [&](TraceArgumentKind wanted, bool anyInteger) -> const Argument* {
        if (next >= arguments.size()) {
            return nullptr;
        }
        const Argument& argument = arguments[next];
        const bool integer = argument.kind == TraceArgumentKind::Int32 || argument.kind == TraceArgumentKind::Int64 ||
                             argument.kind == TraceArgumentKind::Pointer;
        const bool text = argument.kind == TraceArgumentKind::String || argument.kind == TraceArgumentKind::WideString;
        const bool textWanted = wanted == TraceArgumentKind::String || wanted == TraceArgumentKind::WideString;
        if (!(anyInteger ? integer : (textWanted ? text : argument.kind == wanted))) {
            return nullptr;
        }
        ++next;
        return &argument;
    };
    const char* p = format.c_str();
    while (*p != '\0') {
        if (*p != '%') {
            out += *p++;
            continue;
        }
        ++p;
        if (*p == '%') {
            out += '%';
            ++p;
            continue;
        }
        if (std::strncmp(p, "!GUID!", 6) == 0) {
            p += 6;
            const Argument* argument = takeArgument(TraceArgumentKind::Guid, false);
            out += argument != nullptr ? GuidText(Guid(static_cast<size_t>(argument - arguments.data()))) : "<?>";
            continue;
        }
        // Flags, width and precision pass through to snprintf; '*' takes an argument.
        std::string spec = "%";
        // The test for the end is needed because strchr also finds the terminating NUL, and the
        // loop would run past the format.
        while (*p != '\0' && std::strchr("-+ #0", *p) != nullptr) {
            spec += *p++;
        }
        // Reads a width or a precision. A '*' is replaced by the argument's digits, so snprintf
        // never looks for a value that was not passed: "%*d" with 5 and 42 becomes "%5lld" and
        // prints 42 padded to five places. A missing argument counts as 0.
        const auto copyNumber = [&]() {
            if (*p == '*') {
                ++p;
                const Argument* argument = takeArgument(TraceArgumentKind::Int32, true);
                spec += std::to_string(argument != nullptr ? Int64(static_cast<size_t>(argument - arguments.data())) : 0);
                return;
            }
            while (*p >= '0' && *p <= '9') {
                spec += *p++;
            }
        };
        copyNumber();
        if (*p == '.') {
            spec += *p++;
            copyNumber();
        }
        // Length modifiers are not copied into spec, because integers are always passed to
        // snprintf as 64-bit values; h and hh are applied by narrowing the value instead.
        int shortness = 0; // 1 for h, 2 for hh
        bool wide = false;
        while (*p != '\0' && std::strchr("hlLzjtwqI", *p) != nullptr) {
            if (*p == 'h') {
                ++shortness;
            }
            if (*p == 'l' || *p == 'w') {
                wide = true;
            }
            ++p;
        }
        const char conversion = *p;
        // A format that ends inside a conversion loses that conversion: "100%" prints "100".
        if (conversion == '\0') {
            break;
        }
        ++p;
        // Numbers are cut at 511 characters, which matters just for very large widths or
        // precisions.
        char buffer[512];
        buffer[0] = '\0';
        switch (conversion) {
        case 'd':
        case 'i': {
            const Argument* argument = takeArgument(TraceArgumentKind::Int32, true);
            if (argument == nullptr) {
                out += "<?>";
                break;
            }
            long long value = Int64(static_cast<size_t>(argument - arguments.data()));
            // For example, %hd with 70000 prints 4464, as the low 16 bits are kept and read as
            // signed.
            if (shortness == 1) {
                value = static_cast<int16_t>(value);
            } else if (shortness >= 2) {
                value = static_cast<int8_t>(value);
            }
            std::snprintf(buffer, sizeof(buffer), (spec + "lld").c_str(), value);
            out += buffer;
            break;
        }
        case 'u':
        case 'x':
        case 'X':
        case 'o':
        case 'c': {
            const Argument* argument = takeArgument(TraceArgumentKind::Int32, true);
            if (argument == nullptr) {
                out += "<?>";
                break;
            }
            const size_t index = static_cast<size_t>(argument - arguments.data());
            // Four bytes go through uint32_t so that the sign does not spread: -1 under %x prints
            // ffffffff, not sixteen f's.
            unsigned long long value = argument->size == 4 ? static_cast<uint32_t>(Int32(index)) : Pointer(index);
            if (shortness == 1) {
                value = static_cast<uint16_t>(value);
            } else if (shortness >= 2) {
                value = static_cast<uint8_t>(value);
            }
            if (conversion == 'c') {
                std::snprintf(buffer, sizeof(buffer), (spec + "c").c_str(), static_cast<int>(value & 0xFF));
            } else {
                std::snprintf(buffer, sizeof(buffer), (spec + "ll" + conversion).c_str(), value);
            }
            out += buffer;
            break;
        }
        case 'p': {
            const Argument* argument = takeArgument(TraceArgumentKind::Pointer, true);
            if (argument == nullptr) {
                out += "<?>";
                break;
            }
            // Flags, width and precision read above are not applied; a pointer always prints as
            // sixteen digits.
            std::snprintf(buffer, sizeof(buffer), "0x%016llX",
                          static_cast<unsigned long long>(Pointer(static_cast<size_t>(argument - arguments.data()))));
            out += buffer;
            break;
        }
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G': {
            const Argument* argument = takeArgument(TraceArgumentKind::Double, false);
            if (argument == nullptr) {
                out += "<?>";
                break;
            }
            // spec holds no length modifier, so the conversion expects a plain double, which is
            // what Double returns.
            std::snprintf(buffer, sizeof(buffer), (spec + conversion).c_str(),
                          Double(static_cast<size_t>(argument - arguments.data())));
            out += buffer;
            break;
        }
        case 's':
        case 'S': {
            // Either text kind is accepted whatever the format asks for; String converts by the
            // kind stored in the record.
            const Argument* argument =
                takeArgument(wide || conversion == 'S' ? TraceArgumentKind::WideString : TraceArgumentKind::String, false);
            if (argument == nullptr) {
                out += "<?>";
                break;
            }
            const std::string text = String(static_cast<size_t>(argument - arguments.data()));
            // A plain %s is appended directly, without a length limit.
            if (spec == "%") {
                out += text;
                break;
            }
            // Leaves room for 511 characters of padding beyond the text; a wider field is cut.
            std::vector<char> padded(text.size() + 512);
            std::snprintf(padded.data(), padded.size(), (spec + "s").c_str(), text.c_str());
            out += padded.data();
            break;
        }
        // An unknown conversion is written out without its flags and width and takes no argument:
        // "%5y" prints "%y".
        default:
            out += '%';
            out += conversion;
            break;
        }
    }
    return out;
}

// "4:0x10" gives level 4 and flags 16. A bare "4" keeps the default flags of TraceSetting, while
// "4:" is refused because the part after the colon is empty.
std::optional<TraceSetting> ParseTraceSetting(std::string_view text)
{
    const size_t colon = text.find(':');
    // Without a colon the count is npos, so substr takes the whole text.
    const std::optional<uint64_t> level = DigitsValue(text.substr(0, colon), 10);
    if (!level || *level < TRACE_LEVEL_CRITICAL || *level > TRACE_LEVEL_VERBOSE) {
        return std::nullopt;
    }
    TraceSetting setting;
    setting.level = static_cast<UCHAR>(*level);
    if (colon == std::string_view::npos) {
        return setting;
    }
    const std::string_view flags = text.substr(colon + 1);
    // Only a lower-case 0x selects hexadecimal: "0X10" is refused, and "010" is decimal ten.
    const std::optional<uint64_t> bits =
        flags.substr(0, 2) == "0x" ? DigitsValue(flags.substr(2), 16) : DigitsValue(flags, 10);
    // Checked before the cast below, which would otherwise silently drop the upper bits.
    if (!bits || *bits > 0xFFFFFFFFu) {
        return std::nullopt;
    }
    setting.flags = static_cast<ULONG>(*bits);
    return setting;
}

} // namespace platform
