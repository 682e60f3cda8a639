#pragma once
// Scripts and records of the stand-in preprocessing libraries. A test scripts
// what a library context answers before the system calls it, and reads back
// what the library was given. Everything lives in this library, so it
// survives the preprocessing DLLs being unloaded and loaded again. Every
// function is thread-safe.
//
// Libraries are told apart by their variant name (the DLL's file name without
// ".dll"); contexts by their number, counted from 0 over every
// KalvoXeqPreProcGetSize call of the process (each context begins with one).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engines/control/engine_control_api.h"
#include "platform/types.h"

namespace engine_control::preprocessing {

// The id of the stand-in's built-in parameter context: 16 bytes of its
// latency in ms (32 bits), microphone channels (32 bits) and 10-ms frames
// processed (64 bits).
inline constexpr GUID kStandInStatisticsContextId = {0x5F0C2B1E, 0x7A4D, 0x4E21,
                                                     {0x9C, 0x3B, 0x12, 0x8E, 0x44, 0xA0, 0x6D, 0x11}};

// A parameter context the library offers through KalvoXeqPreProcGetContext.
struct ParameterContext {
    GUID id{};
    std::vector<uint8_t> data;
};

// One message the library logs through the system's callbacks while it
// initialises with log: through the list form when viaList, else the
// variadic one. The text is passed as the format, without arguments.
struct LogMessage {
    int32_t level = 4;
    std::string text;
    bool viaList = false;
};

struct ContextScript {
    int32_t getSizeResult = 0;
    std::optional<uint32_t> contextSize;   // what GetSize answers; else the built-in size
    int32_t initializeWithLogResult = 0;   // a failure here writes nothing into the context
    int32_t initializeResult = 0;
    int32_t setConfigResult = 0;
    int32_t getLatencyResult = 0;
    std::optional<uint32_t> latencyMs;     // else the configuration data's, else 10 ms
    // Results of the Process calls in call order; once used up, 0.
    std::vector<int32_t> processResults;
    int32_t burstResult = 0;
    int32_t resetResult = 0;
    int32_t releaseResult = 0;
    int32_t residualCountResult = 0;       // GetResidualData with a null output
    int32_t residualFillResult = 0;        // GetResidualData with an output
    std::optional<uint32_t> residualCount; // what GetResidualData counts; else the frames it holds
    int32_t contextCountResult = 0;
    std::optional<uint32_t> contextCount;  // what GetContextCount answers; else the contexts it has
    std::optional<std::vector<ParameterContext>> parameterContexts; // else the built-in statistics context
    std::vector<LogMessage> logMessages;
    // Logged, through the callbacks given at initialisation, while the context is released.
    std::vector<LogMessage> releaseLogMessages;
    std::string processGate;               // Process waits on this gate first, when named
    uint32_t processSpinUs = 0;            // every Process keeps its thread busy this long, as real work would
};

enum class Call : uint8_t {
    GetSize,
    Initialize,
    InitializeWithLog,
    SetConfig,
    GetLatency,
    Process,
    BurstProcess,
    Reset,
    Release,
    GetResidualData,
    GetContextCount,
    GetContextId,
    GetContext,
};

struct CallRecord {
    Call call;
    std::thread::id thread;
};

struct BurstRecord {
    uint32_t frames = 0;
    uint32_t onset10ms = 0;
    uint32_t end10ms = 0;
    uint32_t reserved = 0;
    uint64_t inputOffset = 0; // of the burst's input from the stream start
};

struct ContextRecord {
    uint32_t number = 0;
    std::string variant;
    bool initialized = false;
    bool withLog = false;          // the context was made by InitializeWithLog
    bool hadCallbacks = false;     // InitializeWithLog got a callback table with both functions
    const void* memory = nullptr;  // the context memory the system gave
    uint32_t memorySize = 0;       // what GetSize asked for
    tWAVEFORMATEX inputFormat{};
    tWAVEFORMATEX outputFormat{};
    uint32_t micChannels = 0;
    uint32_t chunkSize10ms = 0;
    uint64_t reserved[3] = {};     // the three constant fields of the configuration
    bool hadGeometry = false;
    uint16_t geometryMicrophones = 0;
    std::vector<uint8_t> configuration; // of SetConfig
    uint32_t latencyMs = 0;
    uint64_t inputBytes = 0;       // consumed by Process and BurstProcess
    uint64_t outputBytes = 0;      // produced, residual data included
    uint32_t processCalls = 0;
    std::vector<BurstRecord> bursts;
    uint32_t residualCalls = 0;
    uint32_t resetCount = 0;
    uint32_t releaseCount = 0;
    std::vector<CallRecord> calls;
    // Calls on this context that began while another one ran.
    uint32_t overlaps = 0;
    uint32_t activeCalls = 0;
};

struct LibraryRecord {
    uint32_t loads = 0;
    uint32_t unloads = 0;
    uint32_t apiVersionCalls = 0;
    uint32_t versionCalls = 0;
    uint32_t versionStringCalls = 0;
    uint32_t getConfigCalls = 0;
    uint32_t int32ValueCalls = 0;
};

// ---- Test side --------------------------------------------------------------

// Forgets every script and record of the preprocessing libraries; the context
// count starts again at 0. Gates are left alone.
ENGINE_CONTROL_API void Reset();
ENGINE_CONTROL_API void SetContextScript(uint32_t number, const ContextScript& script);
ENGINE_CONTROL_API void SetDefaultContextScript(const ContextScript& script);
ENGINE_CONTROL_API std::vector<ContextRecord> Contexts();
// Throws std::out_of_range for a number never begun.
ENGINE_CONTROL_API ContextRecord Context(uint32_t number);
ENGINE_CONTROL_API LibraryRecord Library(const std::string& variant);
// Waits until the context has made count calls of that kind, at most timeoutMs.
ENGINE_CONTROL_API bool WaitForCalls(uint32_t number, Call call, size_t count, uint32_t timeoutMs);

// ---- Library side -----------------------------------------------------------

enum class LibraryCall : uint8_t { ApiVersion, GetVersion, GetVersionString, GetConfig, GetInt32Value };

ENGINE_CONTROL_API void NoteLoad(const std::string& variant);
ENGINE_CONTROL_API void NoteUnload(const std::string& variant);
ENGINE_CONTROL_API void NoteLibraryCall(const std::string& variant, LibraryCall call);
// Registers a new context and hands back its number and script.
ENGINE_CONTROL_API uint32_t BeginContext(const std::string& variant, ContextScript* script);
// Every per-context entry point brackets its work with these two.
ENGINE_CONTROL_API void EnterCall(uint32_t number, Call call);
ENGINE_CONTROL_API void LeaveCall(uint32_t number);
// Applies an update to the context's record under the control library's lock.
ENGINE_CONTROL_API void UpdateRecord(uint32_t number, const std::function<void(ContextRecord&)>& update);
// The next scripted Process result of the context.
ENGINE_CONTROL_API int32_t NextProcessResult(uint32_t number);

} // namespace engine_control::preprocessing
