#pragma once
// Scripts and records of the stand-in wake-word engines. A test scripts what
// an engine answers before the system calls it, and reads back what the engine
// was given. Everything lives in this library, not in the engine, so it
// survives the engine DLLs being unloaded and loaded again. Every function is
// thread-safe.
//
// Engines are told apart by their variant name (the DLL's file name without
// ".dll"); instances by their creation number, counted from 0 over every
// engine of the process (failed creations included).
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engines/control/dll_record.h"
#include "engines/control/engine_control_api.h"
#include "quorane/signal_level.h"
#include "quorane/verify_status.h"

namespace engine_control::wake_word {

// What one Verify call does, in this order: wait on the gate (when named),
// sleep delayMs, then write status (when writeStatus) and answer result.
struct VerifyStep {
    std::string gate;
    uint32_t delayMs = 0;
    bool writeStatus = true;
    _Kalv_QV_Verify_Status status = DefaultVerifyStatus();
    int32_t result = 0;
};

struct InstanceScript {
    int32_t createResult = 0;
    bool createWithoutHandle = false; // answer createResult but leave the handle null
    int32_t updateResult = 0;
    int32_t resetResult = 0;
    int32_t levelResult = 0;
    std::string resetGate;  // Reset waits on this gate first, when named
    std::string updateGate; // likewise UpdateConfiguration
    std::string levelGate;  // likewise OnReferenceSignalLevelChanged
    // One step per Verify call, in order. Once they are used up the last
    // step repeats when repeatLastStep, else the built-in detector answers.
    std::vector<VerifyStep> verifySteps;
    bool repeatLastStep = false;
    // When not empty, CreateWoVEngineInstance logs this text once through each
    // of the four slots of the instance's logger, from a thread of its own.
    std::string logText;
    bool recordChunks = true; // keep the bytes of every chunk pair
    // Every Verify keeps its thread busy this long after its step or its
    // detector, as a real engine's computation would.
    uint32_t verifySpinUs = 0;
};

struct EngineScript {
    std::optional<GUID> vendorId;     // read when the DLL is loaded; else its built-in vendor
    uint64_t chunkSizeIn10Ms = 1;     // what GetChunkSizeIn10Ms answers
};

enum class Call : uint8_t {
    Create,
    Release,
    UpdateConfiguration,
    Verify,
    Reset,
    LevelChanged,
};

struct CallRecord {
    Call call;
    std::thread::id thread;
};

struct ChunkPair {
    std::vector<uint8_t> primary;
    std::vector<uint8_t> reference;
    uint64_t primarySize = 0; // the sizes passed, also when the bytes are not kept
    uint64_t referenceSize = 0;
};

struct LevelChange {
    SignalLevel level;
    uint64_t position;
};

struct InstanceRecord {
    uint32_t number = 0;
    std::string variant;
    GUID vendorId{};
    bool created = false;          // a handle was handed out
    const void* handle = nullptr;
    uint32_t configVersion = 0;
    uint32_t selfTriggerTimeout10ms = 0;
    bool hadLogger = false;
    uint32_t updateCount = 0;
    tWAVEFORMATEX primaryFormat{};   // of the latest UpdateConfiguration
    tWAVEFORMATEX referenceFormat{};
    std::vector<uint8_t> configuration;
    std::vector<ChunkPair> chunks;   // every Verify, in call order
    std::vector<_Kalv_QV_Verify_Status> answers; // the status each Verify left
    std::vector<LevelChange> levelChanges;
    std::vector<CallRecord> calls;   // every entry point called with this instance
    uint32_t resetCount = 0;
    uint32_t releaseCount = 0;
    // Calls of Verify, UpdateConfiguration or Reset that began while another of
    // them ran on this instance (the system promises there are none).
    uint32_t overlaps = 0;
    // Calls that ran while another call on this instance ran (level notices included).
    uint32_t concurrentCalls = 0;
    uint32_t activeCalls = 0;
};

struct EngineRecord : DllRecord {
    uint32_t chunkSizeCalls = 0;
};

// ---- Test side --------------------------------------------------------------

// Forgets every script and record and closes every gate; the instance count
// starts again at 0.
ENGINE_CONTROL_API void Reset();
// Waits until the instance has entered Verify at least count times, at most
// timeoutMs.
ENGINE_CONTROL_API bool WaitForVerifyEntries(uint32_t number, size_t count, uint32_t timeoutMs);

// ---- Engine side ------------------------------------------------------------

ENGINE_CONTROL_API void NoteChunkSizeCall(const std::string& variant);
// Registers a creation attempt and hands back its number and script.
ENGINE_CONTROL_API uint32_t BeginInstance(const std::string& variant, const GUID& vendorId, uint32_t configVersion,
                                          uint32_t selfTriggerTimeout10ms, bool hadLogger, InstanceScript* script);
ENGINE_CONTROL_API void NoteConfiguration(uint32_t number, const tWAVEFORMATEX& primary,
                                          const tWAVEFORMATEX& reference, const void* data, uint64_t size);
// Records the pair; fills *step and answers true when the script has a step
// for this call.
ENGINE_CONTROL_API bool NoteVerify(uint32_t number, const uint8_t* primary, uint64_t primarySize,
                                   const uint8_t* reference, uint64_t referenceSize, bool keepBytes,
                                   VerifyStep* step);
ENGINE_CONTROL_API void NoteAnswer(uint32_t number, const _Kalv_QV_Verify_Status& status);
ENGINE_CONTROL_API void NoteReset(uint32_t number);
ENGINE_CONTROL_API void NoteLevel(uint32_t number, const SignalLevel& level, uint64_t position);
ENGINE_CONTROL_API void NoteRelease(uint32_t number);

#include "engines/control/instance_control_api.inc"

} // namespace engine_control::wake_word
