// The stand-in preprocessing library: the eighteen entry points of the
// library contract. It answers what the engine control library scripts,
// records there what it is given, and otherwise reduces the microphone
// channels to the output stream behind a delay line of its latency. Built
// several times from this source: the library, and variants that each lack
// one entry point (or all four optional ones).
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

#include "engines/control/gates.h"
#include "engines/control/preprocessing_control.h"
#include "engines/control/spin.h"
#include "engines/preprocessing/stand_in_preprocessor.h"
#include "quorane/preprocessing_library.h"

// C linkage keeps the plain function name in the symbol table, and default visibility exports it
// even when the build hides symbols by default.
#define PP_EXPORT extern "C" __attribute__((visibility("default")))

#ifdef PP_OMIT_OPTIONAL
#define PP_OMIT_GetResidualData
#define PP_OMIT_GetContextCount
#define PP_OMIT_GetContextId
#define PP_OMIT_GetContext
#endif

namespace control = engine_control::preprocessing;

namespace {

// PP_VARIANT must expand to a string literal. The name tells the control library which build of
// this source is reporting.
const char kVariant[] = PP_VARIANT;

// Used when neither the script nor, in SetConfig, the configuration names a latency.
constexpr uint32_t kDefaultLatencyMs = 10;
// Must stay at least sizeof(ContextHeader), which is 16 bytes with 8-byte pointers, or MakeContext
// refuses every context of the default size.
constexpr uint32_t kBuiltInContextSize = 64;
constexpr uint32_t kContextMagic = 0x50505153; // "SQPP"

// Marked maybe_unused, like the helpers below, because a variant that omits entry points may leave
// some of them without a user.
[[maybe_unused]] constexpr int32_t kResultBadArgument = 3;
[[maybe_unused]] constexpr int32_t kResultBadContext = 6;
[[maybe_unused]] constexpr int32_t kResultNotFound = 7;

// Lives on the heap, not in the system's memory, which holds only a ContextHeader pointing here.
// MakeContext creates it and KalvoXeqPreProcRelease deletes it.
struct LibraryContext {
    uint32_t number = 0;
    control::ContextScript script;
    std::mutex lock; // parameter reads come from other threads than processing
    StandInPreprocessor preprocessor;
    // Counted in 10 ms frames by Process and BurstProcess under the lock. Multiplied by the input
    // bytes per frame it gives the stream position at which a burst is recorded.
    uint64_t framesProcessed = 0;
    // The system's log functions, when it initialised with log.
    const PreProcLogCallbacks* callbacks = nullptr;
};

// What the library keeps in the memory the system allocated for it.
struct ContextHeader {
    // Written last by MakeContext and zeroed by Release, so a match means that state points to a
    // live LibraryContext.
    uint32_t magic;
    uint32_t number;
    LibraryContext* state;
};

// A context begun by GetSize and not yet initialised, per calling thread.
struct PendingContext {
    // The initialisation functions receive neither a number nor a size, so GetSize has to leave
    // both here for them.
    uint32_t number;
    uint32_t size;
    control::ContextScript script;
};
// The pairing works only when GetSize and the initialisation run on the same thread; from another
// thread, TakePending finds nothing and begins a context with a new number. A second successful
// GetSize replaces what the first one left.
thread_local std::optional<PendingContext> t_pending;

struct LoadNotice {
    LoadNotice() { control::NoteLoad(kVariant); }
    ~LoadNotice() { control::NoteUnload(kVariant); }
};
// Its constructor runs when the library is loaded and its destructor when it is unloaded or the
// process exits, which is how the control library learns of both.
const LoadNotice g_loadNotice;

// Brackets an entry point so that every return path reports the end of the call. It keeps the
// number and not the context, because in Release it outlives the LibraryContext. Copying is
// deleted since a copy would report a second end for one entry.
class CallScope {
public:
    CallScope(uint32_t number, control::Call call) : number_(number) { control::EnterCall(number, call); }
    ~CallScope() { control::LeaveCall(number_); }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

private:
    uint32_t number_;
};

// Turns the system's pointer into the library's state, or null for a null pointer or memory
// without the magic. It reads a whole header before checking anything, so a non-null context must
// have at least sizeof(ContextHeader) readable bytes.
[[maybe_unused]] LibraryContext* FromContext(void* context)
{
    if (context == nullptr) {
        return nullptr;
    }
    // Copied out rather than cast, because the memory comes as a plain void pointer with no
    // promise about its alignment.
    ContextHeader header{};
    std::memcpy(&header, context, sizeof(header));
    return header.magic == kContextMagic ? header.state : nullptr;
}

[[maybe_unused]] PendingContext TakePending()
{
    // The pending context is used up here, so a later initialisation on this thread can't take the
    // same number again.
    if (t_pending.has_value()) {
        PendingContext pending = *t_pending;
        t_pending.reset();
        return pending;
    }
    // Initialisation without a preceding GetSize still gets a number and a script of its own, with
    // the built-in size assumed for the memory.
    PendingContext pending{0, kBuiltInContextSize, {}};
    pending.number = control::BeginContext(kVariant, &pending.script);
    return pending;
}

// Makes the library's context in the system's memory; 0 or a failure result.
[[maybe_unused]] int32_t MakeContext(const PendingContext& pending, void** context, const PreProcConfig* config,
                                     bool withLog)
{
    // The system must already have allocated the memory, so *context is an input here. A scripted
    // size of 8 is refused, since the 16-byte header of a 64-bit build would be written past its
    // end.
    if (context == nullptr || *context == nullptr || config == nullptr || config->inputFormat == nullptr ||
        config->outputFormat == nullptr || pending.size < sizeof(ContextHeader)) {
        return kResultBadArgument;
    }
    // Held by a unique_ptr until the header is written, so the early return after a failed
    // Configure frees it.
    auto state = std::make_unique<LibraryContext>();
    state->number = pending.number;
    state->script = pending.script;
    tWAVEFORMATEX input{};
    tWAVEFORMATEX output{};
    // Copies the base format alone; extension bytes that may follow it in the caller's memory are
    // not read.
    std::memcpy(&input, config->inputFormat, sizeof(input));
    std::memcpy(&output, config->outputFormat, sizeof(output));
    if (!state->preprocessor.Configure(input, output, config->micChannels, config->chunkSize10ms)) {
        return kResultBadArgument;
    }
    state->preprocessor.SetLatency(pending.script.latencyMs.value_or(kDefaultLatencyMs));
    // Read back from the preprocessor, so the record shows the latency in force and not merely the
    // one asked for.
    const uint32_t latency = state->preprocessor.Latency();
    const void* memory = *context;
    const bool hadGeometry = config->geometry != nullptr;
    uint16_t microphones = 0;
    if (hadGeometry) {
        // Copies just the two-byte microphone count from its offset, so neither the alignment nor
        // the full length of the geometry matters.
        std::memcpy(&microphones, reinterpret_cast<const uint8_t*>(config->geometry) +
                                      offsetof(KSAUDIO_MIC_ARRAY_GEOMETRY, usNumberOfMicrophones),
                    sizeof(microphones));
    }
    const PreProcConfig copy = *config;
    // Reached only once the arguments and formats have been accepted, so a record with initialized
    // set stands for a context that was really made.
    control::UpdateRecord(pending.number, [&](control::ContextRecord& record) {
        record.initialized = true;
        record.withLog = withLog;
        record.memory = memory;
        record.memorySize = pending.size;
        record.inputFormat = input;
        record.outputFormat = output;
        record.micChannels = copy.micChannels;
        record.chunkSize10ms = copy.chunkSize10ms;
        record.reserved[0] = copy.reserved0;
        record.reserved[1] = copy.reserved1;
        record.reserved[2] = copy.reserved2;
        record.hadGeometry = hadGeometry;
        record.geometryMicrophones = microphones;
        record.latencyMs = latency;
    });
    // From here the header in the system's memory owns the state. No failure return may be added
    // after release(), or the state would leak; Release takes the ownership back.
    const ContextHeader header{kContextMagic, pending.number, state.release()};
    std::memcpy(*context, &header, sizeof(header));
    return 0;
}

[[maybe_unused]] void CallList(PreProcVLogFunction vlog, int32_t level, const char* format, ...)
{
    // A va_list can only be started inside a variadic function, so this wrapper exists to produce
    // one for vlog.
    va_list arguments;
    va_start(arguments, format);
    vlog(nullptr, level, format, arguments);
    va_end(arguments);
}

[[maybe_unused]] void LogMessages(const PreProcLogCallbacks& callbacks,
                                  const std::vector<control::LogMessage>& messages)
{
    // Both callbacks must be non-null. Callers can rely on that for a context's stored callbacks,
    // because InitializeWithLog stores them only after checking the two.
    for (const control::LogMessage& message : messages) {
        if (message.viaList) {
            CallList(callbacks.vlog, message.level, message.text.c_str());
        } else {
            callbacks.log(nullptr, message.level, message.text.c_str());
        }
    }
}

[[maybe_unused]] void NoteOutput(uint32_t number, uint64_t inputBytes, uint64_t outputBytes, bool process)
{
    // Bursts and residual reads pass false for process: their bytes enter the totals, but
    // processCalls counts only successful calls of Process.
    control::UpdateRecord(number, [&](control::ContextRecord& record) {
        record.inputBytes += inputBytes;
        record.outputBytes += outputBytes;
        record.processCalls += process ? 1 : 0;
    });
}

// The built-in parameter context: latency, microphone channels and frames processed.
[[maybe_unused]] std::vector<control::ParameterContext> ParameterContexts(LibraryContext& state)
{
    // A scripted list replaces the built-in one completely, even when it is empty. The caller must
    // hold state.lock, because the built-in values below change while audio is processed.
    if (state.script.parameterContexts.has_value()) {
        return *state.script.parameterContexts;
    }
    control::ParameterContext statistics;
    statistics.id = engine_control::preprocessing::kStandInStatisticsContextId;
    // Sixteen bytes in native byte order: latency at offset 0, microphone channels at 4, the
    // 64-bit frame count at 8. With 10 ms, 4 channels and 100 frames they hold 10, 4 and 100.
    // Readers depend on these offsets.
    statistics.data.resize(16);
    const uint32_t latency = state.preprocessor.Latency();
    const uint32_t microphones = state.preprocessor.MicChannels();
    std::memcpy(statistics.data.data(), &latency, 4);
    std::memcpy(statistics.data.data() + 4, &microphones, 4);
    std::memcpy(statistics.data.data() + 8, &state.framesProcessed, 8);
    return {statistics};
}

} // namespace

#ifndef PP_OMIT_ApiVersion
PP_EXPORT uint32_t KalvoXeqPreProcApiVersion()
{
    // Noted against the variant, because this entry point has no context whose number could be
    // used.
    control::NoteLibraryCall(kVariant, control::LibraryCall::ApiVersion);
    return 1;
}
// C symbols carry no parameter types, so a signature that strays from the contract would go
// unnoticed by the linker. This check, repeated after each entry point, stops the build instead.
static_assert(std::is_same_v<decltype(&KalvoXeqPreProcApiVersion), PreProcLibrary::ApiVersionFunction>);
#endif

#ifndef PP_OMIT_GetVersion
PP_EXPORT uint32_t KalvoXeqPreProcGetVersion()
{
    control::NoteLibraryCall(kVariant, control::LibraryCall::GetVersion);
    return 0x00010000;
}
static_assert(std::is_same_v<decltype(&KalvoXeqPreProcGetVersion), PreProcLibrary::GetVersionFunction>);
#endif

#ifndef PP_OMIT_GetVersionString
PP_EXPORT const char* KalvoXeqPreProcGetVersionString()
{
    control::NoteLibraryCall(kVariant, control::LibraryCall::GetVersionString);
    // A string literal, so the caller must not free it and may keep the pointer while the library
    // stays loaded.
    return "1.0.0-stand-in";
}
static_assert(std::is_same_v<decltype(&KalvoXeqPreProcGetVersionString), PreProcLibrary::GetVersionStringFunction>);
#endif

#ifndef PP_OMIT_GetSize
PP_EXPORT int32_t KalvoXeqPreProcGetSize(const PreProcConfig* config, uint32_t* size)
{
    // Every call begins a context and gets a number, even one that then fails, so the control
    // library sees refused queries as well.
    PendingContext pending{0, kBuiltInContextSize, {}};
    pending.number = control::BeginContext(kVariant, &pending.script);
    CallScope scope(pending.number, control::Call::GetSize);
    if (config == nullptr || size == nullptr) {
        return kResultBadArgument;
    }
    if (pending.script.getSizeResult != 0) {
        return pending.script.getSizeResult;
    }
    pending.size = pending.script.contextSize.value_or(kBuiltInContextSize);
    *size = pending.size;
    // Set only on success, with the size just reported, so that MakeContext can later check the
    // header against that size.
    t_pending = pending;
    return 0;
}
static_assert(std::is_same_v<decltype(&KalvoXeqPreProcGetSize), PreProcLibrary::GetSizeFunction>);
#endif

#ifndef PP_OMIT_InitializeWithLog
PP_EXPORT int32_t KalvoXeqPreProcInitializeWithLog(void** context, const PreProcConfig* config,
                                                   const PreProcLogCallbacks* callbacks)
{
    // Taken before any argument is checked, so a failed attempt is still recorded under the number
    // that GetSize began.
    PendingContext pending = TakePending();
    CallScope scope(pending.number, control::Call::InitializeWithLog);
    if (pending.script.initializeWithLogResult != 0) {
        // Put back so that a following plain Initialize on this thread continues with the same
        // number and script instead of beginning another context.
        t_pending = pending; // the plain initialisation may follow
        return pending.script.initializeWithLogResult;
    }
    // One missing function is treated like no callbacks at all: the context is still made, but it
    // logs nothing.
    const bool hadCallbacks = callbacks != nullptr && callbacks->log != nullptr && callbacks->vlog != nullptr;
    const int32_t result = MakeContext(pending, context, config, true);
    // Recorded even when MakeContext failed, so a test can see what was passed in either case.
    control::UpdateRecord(pending.number, [&](control::ContextRecord& record) { record.hadCallbacks = hadCallbacks; });
    if (result == 0 && hadCallbacks) {
        // FromContext can't return null here, since MakeContext has just written the header. The
        // pointer is kept without copying the struct, so the system's callbacks must stay valid
        // until Release has logged its messages.
        FromContext(*context)->callbacks = callbacks;
        callbacks->log(nullptr, 4, "Stand-in preprocessing context %u: latency %u ms, %u microphone channels",
                       pending.number, pending.script.latencyMs.value_or(kDefaultLatencyMs), config->micChannels);
        LogMessages(*callbacks, pending.script.logMessages);
    }
    return result;
}
static_assert(std::is_same_v<decltype(&KalvoXeqPreProcInitializeWithLog),
                             PreProcLibrary::InitializeWithLogFunction>);
#endif

#ifndef PP_OMIT_Initialize
PP_EXPORT int32_t KalvoXeqPreProcInitialize(void** context, const PreProcConfig* config)
{
    PendingContext pending = TakePending();
    CallScope scope(pending.number, control::Call::Initialize);
    // Unlike the variant with log, a scripted failure here uses up the pending context; another
    // attempt without a new GetSize begins a fresh number.
    if (pending.script.initializeResult != 0) {
        return pending.script.initializeResult;
    }
    return MakeContext(pending, context, config, false);
}
static_assert(std::is_same_v<decltype(&KalvoXeqPreProcInitialize), PreProcLibrary::InitializeFunction>);
#endif

#ifndef PP_OMIT_Release
PP_EXPORT int32_t KalvoXeqPreProcRelease(void* context)
{
    LibraryContext* state = FromContext(context);
    if (state == nullptr) {
        return kResultBadContext;
    }
    // Both are copied out because the state is gone by the time they are last needed.
    const uint32_t number = state->number;
    const int32_t result = state->script.releaseResult;
    // Must come before the block below, which frees both the callbacks pointer and the message
    // texts.
    if (state->callbacks != nullptr) {
        LogMessages(*state->callbacks, state->script.releaseLogMessages);
    }
    {
        // Locals are destroyed in reverse order, so the state is deleted first and the call is
        // reported as ended afterwards. A scripted failure result doesn't prevent any of this: the
        // context is released either way.
        CallScope scope(number, control::Call::Release);
        control::UpdateRecord(number, [](control::ContextRecord& record) { ++record.releaseCount; });
        std::unique_ptr<LibraryContext> released(state);
        // Clears the magic, so a second Release or a late call on the same memory gets
        // kResultBadContext as long as the system hasn't freed or reused that memory.
        std::memset(context, 0, sizeof(ContextHeader));
    }
    return result;
}
static_assert(std::is_same_v<decltype(&KalvoXeqPreProcRelease), PreProcLibrary::ReleaseFunction>);
#endif

#ifndef PP_OMIT_SetConfig
PP_EXPORT int32_t KalvoXeqPreProcSetConfig(void* context, const uint8_t* data, uint32_t size)
{
    LibraryContext* state = FromContext(context);
    if (state == nullptr) {
        return kResultBadContext;
    }
    CallScope scope(state->number, control::Call::SetConfig);
    // With null data both iterators are null and the recorded configuration is empty, whatever
    // size says.
    const std::vector<uint8_t> bytes(data, data == nullptr ? data : data + size);
    const StandInConfiguration parsed = ParseStandInConfiguration(data, size);
    // Taken after copying and parsing, so processing is held up only while the new settings are
    // applied.
    std::lock_guard<std::mutex> hold(state->lock);
    state->preprocessor.SetAverage(parsed.average);
    // The script wins over the configuration, which wins over the default. With 30 in the
    // configuration the latency asked for is 30; a script that says 20 makes it 20; with neither
    // it is 10.
    state->preprocessor.SetLatency(state->script.latencyMs.value_or(parsed.latencyMs.value_or(kDefaultLatencyMs)));
    const uint32_t latency = state->preprocessor.Latency();
    control::UpdateRecord(state->number, [&](control::ContextRecord& record) {
        record.configuration = bytes;
        record.latencyMs = latency;
    });
    // The settings are already applied at this point, so a scripted failure changes the answer but
    // not the effect.
    return state->script.setConfigResult;
}
static_assert(std::is_same_v<decltype(&KalvoXeqPreProcSetConfig), PreProcLibrary::SetConfigFunction>);
#endif

#ifndef PP_OMIT_GetConfig
PP_EXPORT int32_t KalvoXeqPreProcGetConfig(void*, void*, void*)
{
    // The arguments are ignored and nothing is written through them; the call is merely counted
    // for this variant.
    control::NoteLibraryCall(kVariant, control::LibraryCall::GetConfig);
    return 0;
}
static_assert(std::is_same_v<decltype(&KalvoXeqPreProcGetConfig), PreProcLibrary::GetConfigFunction>);
#endif

#ifndef PP_OMIT_GetLatency
PP_EXPORT int32_t KalvoXeqPreProcGetLatency(void* context, uint32_t* latencyMs)
{
    LibraryContext* state = FromContext(context);
    // A missing output pointer gets the same result as a bad context. On this path no call is
    // recorded, as there may be no number to record it under.
    if (state == nullptr || latencyMs == nullptr) {
        return kResultBadContext;
    }
    CallScope scope(state->number, control::Call::GetLatency);
    // A scripted failure leaves *latencyMs untouched.
    if (state->script.getLatencyResult != 0) {
        return state->script.getLatencyResult;
    }
    // SetConfig may change the latency from another thread.
    std::lock_guard<std::mutex> hold(state->lock);
    *latencyMs = state->preprocessor.Latency();
    return 0;
}
static_assert(std::is_same_v<decltype(&KalvoXeqPreProcGetLatency), PreProcLibrary::GetLatencyFunction>);
#endif

#ifndef PP_OMIT_Process
PP_EXPORT int32_t KalvoXeqPreProcProcess(void* context, const PreProcProcessBlock* block, uint8_t* output)
{
    LibraryContext* state = FromContext(context);
    if (state == nullptr || block == nullptr || block->input == nullptr || output == nullptr) {
        return kResultBadContext;
    }
    CallScope scope(state->number, control::Call::Process);
    // Waits before the lock is taken, so a test can hold Process here while other threads still
    // read latency and parameters. The call already counts as entered.
    if (!state->script.processGate.empty()) {
        engine_control::WaitForGate(state->script.processGate, engine_control::kGateWaitLimitMs);
    }
    // A scripted failure returns before any audio is handled: the output buffer, the delay line
    // and the frame count stay as they were.
    const int32_t result = control::NextProcessResult(state->number);
    if (result != 0) {
        return result;
    }
    std::lock_guard<std::mutex> hold(state->lock);
    StandInPreprocessor& preprocessor = state->preprocessor;
    preprocessor.Process(block->input, preprocessor.ChunkInputBytes(), output, preprocessor.ChunkOutputBytes());
    // Converts the chunk to 10 ms frames: with 1280 input bytes per frame and a chunk of 2560, it
    // adds 2. The zero test avoids a division by zero.
    state->framesProcessed += preprocessor.InputBytesPer10ms() == 0
                                  ? 0
                                  : preprocessor.ChunkInputBytes() / preprocessor.InputBytesPer10ms();
    NoteOutput(state->number, preprocessor.ChunkInputBytes(), preprocessor.ChunkOutputBytes(), true);
    // The lock is still held, so the spin delays parameter reads on other threads just as a long
    // computation under the lock would.
    engine_control::SpinFor(state->script.processSpinUs);
    return 0;
}
static_assert(std::is_same_v<decltype(&KalvoXeqPreProcProcess), PreProcLibrary::ProcessFunction>);
#endif

#ifndef PP_OMIT_BurstProcess
PP_EXPORT int32_t KalvoXeqPreProcBurstProcess(void* context, const PreProcBurstParams* params, uint8_t* output)
{
    LibraryContext* state = FromContext(context);
    if (state == nullptr || params == nullptr) {
        return kResultBadContext;
    }
    CallScope scope(state->number, control::Call::BurstProcess);
    std::lock_guard<std::mutex> hold(state->lock);
    StandInPreprocessor& preprocessor = state->preprocessor;
    // Widened before multiplying, so the byte count of a long burst doesn't wrap at 32 bits.
    const uint64_t inputBytes = static_cast<uint64_t>(preprocessor.InputBytesPer10ms()) * params->frames;
    const uint64_t outputBytes = static_cast<uint64_t>(preprocessor.OutputBytesPer10ms()) * params->frames;
    // The last value is the input position in bytes before this burst: after 50 frames of 1280
    // bytes it is 64000.
    const control::BurstRecord burst{params->frames, params->onset10ms, params->end10ms, params->reserved,
                                     state->framesProcessed * preprocessor.InputBytesPer10ms()};
    // Recorded ahead of the checks below, so bursts that are then refused or scripted to fail show
    // up too.
    control::UpdateRecord(state->number, [&](control::ContextRecord& record) { record.bursts.push_back(burst); });
    if (state->script.burstResult != 0) {
        return state->script.burstResult;
    }
    // A burst of zero frames needs no buffers; it passes this check and skips the loop.
    if (params->frames != 0 && (params->block.input == nullptr || output == nullptr)) {
        return kResultBadArgument;
    }
    // Feeds one 10 ms frame at a time, with input and output advancing by their own frame sizes.
    // At 1280 bytes in and 320 out, frame 2 reads from offset 2560 and writes at 640.
    for (uint32_t frame = 0; frame < params->frames; ++frame) {
        preprocessor.Process(params->block.input + static_cast<uint64_t>(frame) * preprocessor.InputBytesPer10ms(),
                             preprocessor.InputBytesPer10ms(),
                             output + static_cast<uint64_t>(frame) * preprocessor.OutputBytesPer10ms(),
                             preprocessor.OutputBytesPer10ms());
    }
    state->framesProcessed += params->frames;
    NoteOutput(state->number, inputBytes, outputBytes, false);
    return 0;
}
static_assert(std::is_same_v<decltype(&KalvoXeqPreProcBurstProcess), PreProcLibrary::BurstProcessFunction>);
#endif

#ifndef PP_OMIT_Reset
PP_EXPORT int32_t KalvoXeqPreProcReset(void* context)
{
    LibraryContext* state = FromContext(context);
    if (state == nullptr) {
        return kResultBadContext;
    }
    CallScope scope(state->number, control::Call::Reset);
    // Counted before waiting for the lock, so the request is visible even while a Process call is
    // still running.
    control::UpdateRecord(state->number, [](control::ContextRecord& record) { ++record.resetCount; });
    std::lock_guard<std::mutex> hold(state->lock);
    state->preprocessor.Reset();
    // The preprocessor has been reset whatever the script answers here.
    return state->script.resetResult;
}
static_assert(std::is_same_v<decltype(&KalvoXeqPreProcReset), PreProcLibrary::ResetFunction>);
#endif

#ifndef PP_OMIT_GetInt32Value
PP_EXPORT int32_t KalvoXeqPreProcGetInt32Value(void*, uint32_t, void*)
{
    // Writes no value through the pointer, although it answers 0.
    control::NoteLibraryCall(kVariant, control::LibraryCall::GetInt32Value);
    return 0;
}
static_assert(std::is_same_v<decltype(&KalvoXeqPreProcGetInt32Value), PreProcLibrary::GetInt32ValueFunction>);
#endif

#ifndef PP_OMIT_GetResidualData
PP_EXPORT int32_t KalvoXeqPreProcGetResidualData(void* context, uint8_t* output, uint32_t* count)
{
    LibraryContext* state = FromContext(context);
    if (state == nullptr || count == nullptr) {
        return kResultBadContext;
    }
    CallScope scope(state->number, control::Call::GetResidualData);
    control::UpdateRecord(state->number, [](control::ContextRecord& record) { ++record.residualCalls; });
    std::lock_guard<std::mutex> hold(state->lock);
    StandInPreprocessor& preprocessor = state->preprocessor;
    // Works in two steps: a null output asks how many frames are left, and a second call with a
    // buffer fetches them. Each step has its own scripted result, so a test can let the count
    // succeed and the fill fail.
    if (output == nullptr) {
        if (state->script.residualCountResult != 0) {
            return state->script.residualCountResult;
        }
        *count = state->script.residualCount.value_or(preprocessor.ResidualFrames());
        return 0;
    }
    if (state->script.residualFillResult != 0) {
        return state->script.residualFillResult;
    }
    // Here *count is an input, the number of frames to fetch, and output must have room for all of
    // them: 3 frames of 320 bytes need 960.
    const uint64_t bytes = static_cast<uint64_t>(preprocessor.OutputBytesPer10ms()) * *count;
    preprocessor.TakeResidual(output, bytes);
    // No new input is consumed, so only the output total grows.
    NoteOutput(state->number, 0, bytes, false);
    return 0;
}
static_assert(std::is_same_v<decltype(&KalvoXeqPreProcGetResidualData), PreProcLibrary::GetResidualDataFunction>);
#endif

#ifndef PP_OMIT_GetContextCount
PP_EXPORT int32_t KalvoXeqPreProcGetContextCount(void* context, uint32_t* count)
{
    LibraryContext* state = FromContext(context);
    if (state == nullptr || count == nullptr) {
        return kResultBadContext;
    }
    CallScope scope(state->number, control::Call::GetContextCount);
    if (state->script.contextCountResult != 0) {
        return state->script.contextCountResult;
    }
    // Needed even when the script fixes the count, because the argument of value_or is evaluated
    // regardless and reads the preprocessor. The scripted count is independent of the list, so
    // GetContextId may find fewer or more entries than it says.
    std::lock_guard<std::mutex> hold(state->lock);
    *count = state->script.contextCount.value_or(static_cast<uint32_t>(ParameterContexts(*state).size()));
    return 0;
}
static_assert(std::is_same_v<decltype(&KalvoXeqPreProcGetContextCount), PreProcLibrary::GetContextCountFunction>);
#endif

#ifndef PP_OMIT_GetContextId
PP_EXPORT int32_t KalvoXeqPreProcGetContextId(void* context, uint32_t index, GUID* id)
{
    LibraryContext* state = FromContext(context);
    if (state == nullptr || id == nullptr) {
        return kResultBadContext;
    }
    CallScope scope(state->number, control::Call::GetContextId);
    std::lock_guard<std::mutex> hold(state->lock);
    const auto contexts = ParameterContexts(*state);
    // Indexes start at 0, so with the single built-in context index 0 succeeds and index 1 is not
    // found.
    if (index >= contexts.size()) {
        return kResultNotFound;
    }
    *id = contexts[index].id;
    return 0;
}
static_assert(std::is_same_v<decltype(&KalvoXeqPreProcGetContextId), PreProcLibrary::GetContextIdFunction>);
#endif

#ifndef PP_OMIT_GetContext
PP_EXPORT int32_t KalvoXeqPreProcGetContext(void* context, GUID id, void* buffer, uint32_t* size)
{
    LibraryContext* state = FromContext(context);
    if (state == nullptr || size == nullptr) {
        return kResultBadContext;
    }
    CallScope scope(state->number, control::Call::GetContext);
    std::lock_guard<std::mutex> hold(state->lock);
    // The returned vector is a temporary that the range loop keeps alive until it ends, so
    // parameter must not be used after the loop.
    for (const control::ParameterContext& parameter : ParameterContexts(*state)) {
        if (parameter.id == id) {
            // On entry *size is the buffer's capacity, on return the size of the data. For the
            // built-in 16 bytes, a null buffer or a capacity of 8 sets *size to 16 and copies
            // nothing, so the caller can allocate and ask again.
            if (buffer == nullptr || *size < parameter.data.size()) {
                *size = static_cast<uint32_t>(parameter.data.size());
                return kPreProcResultBufferTooSmall;
            }
            std::memcpy(buffer, parameter.data.data(), parameter.data.size());
            *size = static_cast<uint32_t>(parameter.data.size());
            return 0;
        }
    }
    // An unknown id leaves both the buffer and *size unchanged.
    return kResultNotFound;
}
static_assert(std::is_same_v<decltype(&KalvoXeqPreProcGetContext), PreProcLibrary::GetContextFunction>);
#endif
