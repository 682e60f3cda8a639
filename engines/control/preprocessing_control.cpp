/*
 * Keeps the scripts and records of preprocessing contexts in one ControlTable, whose lock every
 * function here takes. BeginContext assigns the number that the other per-context functions need,
 * EnterCall and LeaveCall bracket each call, and UpdateRecord adds what the call did. Readers get
 * copies, so a record they hold does not change afterwards.
 */
#include "engines/control/preprocessing_control.h"

#include "engines/control/control_table.h"

namespace engine_control::preprocessing {
namespace {

// The position in processResults sits beside the record, so it is not part of the copies handed to
// readers.
struct ContextState {
    ContextRecord record;
    ContextScript script;
    size_t nextProcessResult = 0;
};

// The libraries take no script of their own.
struct NoLibraryScript {};

using Table = ControlTable<NoLibraryScript, LibraryRecord, ContextScript, ContextState>;

Table& Shared()
{
    // Never destroyed: libraries may unload after static destruction.
    static Table* table = new Table("preprocessing context");
    return *table;
}

} // namespace

void Reset()
{
    Shared().Reset();
}

void SetContextScript(uint32_t number, const ContextScript& script)
{
    // Begin copies the script into the context, so this affects only a context that has not begun
    // yet.
    Shared().SetInstanceScript(number, script);
}

void SetDefaultContextScript(const ContextScript& script)
{
    Shared().SetDefaultInstanceScript(script);
}

std::vector<ContextRecord> Contexts()
{
    return Shared().Records();
}

ContextRecord Context(uint32_t number)
{
    return Shared().Record(number);
}

LibraryRecord Library(const std::string& variant)
{
    return Shared().Engine(variant);
}

bool WaitForCalls(uint32_t number, Call call, size_t count, uint32_t timeoutMs)
{
    return Shared().WaitForCalls(number, call, count, timeoutMs);
}

void NoteLoad(const std::string& variant)
{
    Shared().NoteLoad(variant);
}

void NoteUnload(const std::string& variant)
{
    Shared().NoteUnload(variant);
}

void NoteLibraryCall(const std::string& variant, LibraryCall call)
{
    Shared().UpdateEngine(variant, [call](LibraryRecord& library) {
        switch (call) {
        case LibraryCall::ApiVersion:
            ++library.apiVersionCalls;
            break;
        case LibraryCall::GetVersion:
            ++library.versionCalls;
            break;
        case LibraryCall::GetVersionString:
            ++library.versionStringCalls;
            break;
        case LibraryCall::GetConfig:
            ++library.getConfigCalls;
            break;
        case LibraryCall::GetInt32Value:
            ++library.int32ValueCalls;
            break;
        }
    });
}

uint32_t BeginContext(const std::string& variant, ContextScript* script)
{
    // No call is noted here; calls enter the record through EnterCall.
    return Shared().Begin(variant, script, [](ContextRecord&) {});
}

void EnterCall(uint32_t number, Call call)
{
    Shared().Update(number, [call](ContextState& context) {
        // With activeCalls at 0 the first entry raises it to 1 and is no overlap; a second entry
        // before the first leaves finds 1 and is counted.
        if (NoteEntry(context.record, call)) {
            ++context.record.overlaps;
        }
    });
}

void LeaveCall(uint32_t number)
{
    // Needs a preceding EnterCall, since the unsigned count would wrap below 0.
    Shared().Update(number, [](ContextState& context) { --context.record.activeCalls; });
}

void UpdateRecord(uint32_t number, const std::function<void(ContextRecord&)>& update)
{
    // The update runs with the table's lock held, and that mutex is not recursive, so it must not
    // call any function of this namespace that uses the table.
    Shared().Update(number, [&update](ContextState& context) { update(context.record); });
}

int32_t NextProcessResult(uint32_t number)
{
    return Shared().Update(number, [](ContextState& context) {
        // Stays 0 when no step is left: processResults {0, -5} gives 0, then -5, then 0 for every
        // later call.
        int32_t result = 0;
        NextScriptedStep(context.script.processResults, false, context.nextProcessResult, &result);
        return result;
    });
}

} // namespace engine_control::preprocessing
