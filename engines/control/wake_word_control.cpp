/*
 * Keeps one process-wide table of engines and instances, and turns what an engine reports into
 * updates of its entries. An instance begins with BeginInstance, whose number the later notes must
 * carry; EnterCall and LeaveCall bracket an entry point, and the Note functions store what it was
 * given. Tests reach the same table, so WaitForVerifyEntries can watch counts that EnterCall
 * raises on another thread.
 */
#include "engines/control/wake_word_control.h"

#include "engines/control/control_table.h"
#include "engines/control/gates.h"

namespace engine_control::wake_word {
namespace {

// The record is what tests read back; the other fields are bookkeeping. The functions below touch
// these plain counters only inside callbacks handed to the table, and new code must do the same.
struct InstanceState {
    InstanceRecord record;
    InstanceScript script;
    size_t nextStep = 0;
    size_t verifyEntries = 0;
    uint32_t exclusiveCalls = 0; // Verify, UpdateConfiguration, Reset running now
};

using Table = ControlTable<EngineScript, EngineRecord, InstanceScript, InstanceState>;

Table& Shared()
{
    // Never destroyed: engines may unload after static destruction.
    static Table* table = new Table("wake-word engine instance");
    return *table;
}

bool IsExclusive(Call call)
{
    // Level notices are left out because they may arrive while one of these runs; they count as
    // concurrent, not as overlaps.
    return call == Call::Verify || call == Call::UpdateConfiguration || call == Call::Reset;
}

} // namespace

#include "engines/control/instance_control_functions.inc"

void Reset()
{
    Shared().Reset();
    ResetGates();
}

bool WaitForVerifyEntries(uint32_t number, size_t count, uint32_t timeoutMs)
{
    // Entries are counted as Verify begins, so this can succeed while that Verify is still held at
    // its gate.
    return Shared().WaitForInstance(number, timeoutMs,
                                    [count](const InstanceState& instance) { return instance.verifyEntries >= count; });
}

void NoteChunkSizeCall(const std::string& variant)
{
    Shared().UpdateEngine(variant, [](EngineRecord& engine) { ++engine.chunkSizeCalls; });
}

uint32_t BeginInstance(const std::string& variant, const GUID& vendorId, uint32_t configVersion,
                       uint32_t selfTriggerTimeout10ms, bool hadLogger, InstanceScript* script)
{
    return Shared().Begin(variant, script, [&](InstanceRecord& record) {
        record.vendorId = vendorId;
        record.configVersion = configVersion;
        record.selfTriggerTimeout10ms = selfTriggerTimeout10ms;
        record.hadLogger = hadLogger;
        NoteCall(record, Call::Create);
    });
}

void EnterCall(uint32_t number, Call call)
{
    Shared().Update(number, [call](InstanceState& instance) {
        if (NoteEntry(instance.record, call)) {
            ++instance.record.concurrentCalls;
        }
        if (IsExclusive(call)) {
            // With Verify running, exclusiveCalls is 1; a Reset entering then raises overlaps to 1
            // and exclusiveCalls to 2. The test comes before the increment, or every exclusive
            // call would count itself as an overlap.
            if (instance.exclusiveCalls > 0) {
                ++instance.record.overlaps;
            }
            ++instance.exclusiveCalls;
        }
        if (call == Call::Verify) {
            ++instance.verifyEntries;
        }
    });
}

void LeaveCall(uint32_t number, Call call)
{
    Shared().Update(number, [call](InstanceState& instance) {
        --instance.record.activeCalls;
        // Must see the same call value as EnterCall did, otherwise exclusiveCalls drifts and later
        // overlaps are miscounted.
        if (IsExclusive(call)) {
            --instance.exclusiveCalls;
        }
    });
}

void NoteConfiguration(uint32_t number, const tWAVEFORMATEX& primary, const tWAVEFORMATEX& reference,
                       const void* data, uint64_t size)
{
    Shared().Update(number, [&](InstanceState& instance) {
        InstanceRecord& record = instance.record;
        ++record.updateCount;
        record.primaryFormat = primary;
        record.referenceFormat = reference;
        const auto* bytes = static_cast<const uint8_t*>(data);
        // Null data leaves an empty configuration whatever size says, without adding an offset to
        // a null pointer.
        record.configuration.assign(bytes, bytes == nullptr ? bytes : bytes + size);
    });
}

bool NoteVerify(uint32_t number, const uint8_t* primary, uint64_t primarySize, const uint8_t* reference,
                uint64_t referenceSize, bool keepBytes, VerifyStep* step)
{
    return Shared().Update(number, [&](InstanceState& instance) {
        ChunkPair pair;
        pair.primarySize = primarySize;
        pair.referenceSize = referenceSize;
        if (keepBytes) {
            if (primary != nullptr) {
                pair.primary.assign(primary, primary + primarySize);
            }
            if (reference != nullptr) {
                pair.reference.assign(reference, reference + referenceSize);
            }
        }
        // Stored before a step is looked up, so chunks gains an entry even when the script has
        // none left.
        instance.record.chunks.push_back(std::move(pair));
        return NextScriptedStep(instance.script.verifySteps, instance.script.repeatLastStep, instance.nextStep, step);
    });
}

void NoteAnswer(uint32_t number, const _Kalv_QV_Verify_Status& status)
{
    Shared().Update(number, [&status](InstanceState& instance) { instance.record.answers.push_back(status); });
}

void NoteReset(uint32_t number)
{
    Shared().Update(number, [](InstanceState& instance) { ++instance.record.resetCount; });
}

void NoteLevel(uint32_t number, const SignalLevel& level, uint64_t position)
{
    Shared().Update(number,
                    [&](InstanceState& instance) { instance.record.levelChanges.push_back({level, position}); });
}

void NoteRelease(uint32_t number)
{
    Shared().Update(number, [](InstanceState& instance) {
        ++instance.record.releaseCount;
        NoteCall(instance.record, Call::Release);
    });
}

} // namespace engine_control::wake_word
