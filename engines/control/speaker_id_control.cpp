/*
 * Keeps the scripts and records of speaker-identification engine instances in one ControlTable,
 * under its lock. BeginInstance numbers a creation attempt and hands the engine its script; the
 * engine then reports configurations, identifications, resets and the release under that number.
 * Each report also wakes threads waiting on the table.
 */
#include "engines/control/speaker_id_control.h"

#include "engines/control/control_table.h"

namespace engine_control::speaker_id {
namespace {

struct InstanceState {
    InstanceRecord record;
    InstanceScript script;
    size_t nextStep = 0;
};

using Table = ControlTable<EngineScript, EngineRecord, InstanceScript, InstanceState>;

Table& Shared()
{
    // Never destroyed: engines may unload after static destruction.
    static Table* table = new Table("speaker-identification engine instance");
    return *table;
}

} // namespace

#include "engines/control/instance_control_functions.inc"

void Reset()
{
    Shared().Reset();
}

uint32_t BeginInstance(const std::string& variant, uint32_t configVersion, bool hadLogger, InstanceScript* script)
{
    return Shared().Begin(variant, script, [&](InstanceRecord& record) {
        record.configVersion = configVersion;
        record.hadLogger = hadLogger;
        // Only lists the call and leaves activeCalls at 0, so creation needs no LeaveCall.
        NoteCall(record, Call::Create);
    });
}

void EnterCall(uint32_t number, Call call)
{
    Shared().Update(number, [call](InstanceState& instance) {
        if (NoteEntry(instance.record, call)) {
            ++instance.record.overlaps;
        }
    });
}

// The call is unused, but the parameter gives the function the signature CallScope requires of its
// Leave.
void LeaveCall(uint32_t number, Call /*call*/)
{
    Shared().Update(number, [](InstanceState& instance) { --instance.record.activeCalls; });
}

void NoteConfiguration(uint32_t number, const tWAVEFORMATEX& format, const uint8_t* data, uint64_t size)
{
    Shared().Update(number, [&](InstanceState& instance) {
        InstanceRecord& record = instance.record;
        ++record.updateCount;
        record.format = format;
        // Replaces the previous configuration. Null data gives an empty range whatever size says,
        // so the stored bytes become empty.
        record.configuration.assign(data, data == nullptr ? data : data + size);
    });
}

bool NextIdentifyStep(uint32_t number, IdentifyStep* step)
{
    return Shared().Update(number, [step](InstanceState& instance) {
        // With two steps, the third call gets the second step again when repeatLastStep is set;
        // otherwise it answers false and leaves *step untouched.
        return NextScriptedStep(instance.script.identifySteps, instance.script.repeatLastStep, instance.nextStep,
                                step);
    });
}

void NoteIdentify(uint32_t number, const IdentifyRecord& record)
{
    Shared().Update(number, [&record](InstanceState& instance) { instance.record.identifies.push_back(record); });
}

void NoteReset(uint32_t number)
{
    Shared().Update(number, [](InstanceState& instance) { ++instance.record.resetCount; });
}

void NoteRelease(uint32_t number, const void* handle)
{
    Shared().Update(number, [handle](InstanceState& instance) {
        ++instance.record.releaseCount;
        instance.record.releasedHandle = handle;
        // Listed without touching activeCalls, so a release is never counted as an overlap here.
        NoteCall(instance.record, Call::Release);
    });
}

} // namespace engine_control::speaker_id
