#pragma once
// Scripts and records of the stand-in speaker-identification engines. A test
// scripts what an engine answers before the system calls it, and reads back
// what the engine was given. Everything lives in this library, not in the
// engine, so it survives the engine DLLs being unloaded and loaded again.
// Every function is thread-safe.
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
#include "platform/types.h"
#include "quorane/speaker_identification_engine.h"

namespace engine_control::speaker_id {

// What one Identify call does, in this order: wait on the gate (when named),
// write speaker (when writeResult), then answer result.
struct IdentifyStep {
    std::string gate;
    bool writeResult = true;
    _Kalv_QV_Speaker_Identify_Status speaker{1, 1, 0.5f};
    int32_t result = 0;
};

struct InstanceScript {
    int32_t createResult = 0;
    bool createWithoutHandle = false; // answer createResult but leave the handle null
    int32_t updateResult = 0;
    int32_t resetResult = 0;
    // One step per Identify call, in order. Once they are used up the last
    // step repeats when repeatLastStep, else the built-in identifier answers.
    std::vector<IdentifyStep> identifySteps;
    bool repeatLastStep = false;
    // When not empty, the instance logs this text through its logger once at
    // creation and once at release (so a release after the logger is gone
    // shows under the sanitizers).
    std::string logText;
    bool recordAudio = false; // keep the bytes of every Identify
};

struct EngineScript {
    std::optional<GUID> vendorId; // read when the DLL is loaded; else its built-in vendor
};

enum class Call : uint8_t {
    Create,
    Release,
    UpdateConfiguration,
    Identify,
    Reset,
};

struct CallRecord {
    Call call;
    std::thread::id thread;
};

struct IdentifyRecord {
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    uint64_t keyphraseBegin = 0;
    uint64_t keyphraseEnd = 0;
    std::vector<uint8_t> bytes; // when the script keeps them
    int32_t result = 0;
    _Kalv_QV_Speaker_Identify_Status speaker{}; // as the call left it
};

struct InstanceRecord {
    uint32_t number = 0;
    std::string variant;
    bool created = false; // a handle was handed out
    const void* handle = nullptr;
    uint32_t configVersion = 0;
    bool hadLogger = false;
    uint32_t updateCount = 0;
    tWAVEFORMATEX format{}; // of the latest UpdateConfiguration
    std::vector<uint8_t> configuration;
    std::vector<IdentifyRecord> identifies; // in call order
    std::vector<CallRecord> calls;          // every entry point called with this instance
    uint32_t resetCount = 0;
    uint32_t releaseCount = 0;
    const void* releasedHandle = nullptr;
    // Calls that began while another call ran on this instance (the system
    // promises there are none).
    uint32_t overlaps = 0;
    uint32_t activeCalls = 0;
};

using EngineRecord = DllRecord;

// ---- Test side --------------------------------------------------------------

// Forgets every script and record; the instance count starts again at 0.
// Gates are the caller's to reset (engine_control::ResetGates).
ENGINE_CONTROL_API void Reset();

// ---- Engine side ------------------------------------------------------------

// Registers a creation attempt and hands back its number and script.
ENGINE_CONTROL_API uint32_t BeginInstance(const std::string& variant, uint32_t configVersion, bool hadLogger,
                                          InstanceScript* script);
ENGINE_CONTROL_API void NoteConfiguration(uint32_t number, const tWAVEFORMATEX& format, const uint8_t* data,
                                          uint64_t size);
// Fills *step and answers true when the script has a step for this call.
ENGINE_CONTROL_API bool NextIdentifyStep(uint32_t number, IdentifyStep* step);
// Records one Identify call with the result it left.
ENGINE_CONTROL_API void NoteIdentify(uint32_t number, const IdentifyRecord& record);
ENGINE_CONTROL_API void NoteReset(uint32_t number);
ENGINE_CONTROL_API void NoteRelease(uint32_t number, const void* handle);

#include "engines/control/instance_control_api.inc"

} // namespace engine_control::speaker_id
