#include "engines/control/preprocessing_control.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>

namespace engine_control::preprocessing {
namespace {

struct ContextState {
    ContextRecord record;
    ContextScript script;
    size_t nextProcessResult = 0;
};

struct State {
    std::mutex lock;
    std::condition_variable changed;
    std::map<std::string, LibraryRecord> libraries;
    std::map<uint32_t, ContextScript> contextScripts;
    ContextScript defaultScript;
    std::vector<ContextState> contexts;
};

State& Shared()
{
    static State* state = new State; // never destroyed: libraries may unload after static destruction
    return *state;
}

ContextState& At(State& state, uint32_t number)
{
    if (number >= state.contexts.size()) {
        throw std::out_of_range("no preprocessing context " + std::to_string(number));
    }
    return state.contexts[number];
}

} // namespace

void Reset()
{
    State& state = Shared();
    std::lock_guard<std::mutex> hold(state.lock);
    state.libraries.clear();
    state.contextScripts.clear();
    state.defaultScript = ContextScript{};
    state.contexts.clear();
}

void SetContextScript(uint32_t number, const ContextScript& script)
{
    State& state = Shared();
    std::lock_guard<std::mutex> hold(state.lock);
    state.contextScripts[number] = script;
}

void SetDefaultContextScript(const ContextScript& script)
{
    State& state = Shared();
    std::lock_guard<std::mutex> hold(state.lock);
    state.defaultScript = script;
}

std::vector<ContextRecord> Contexts()
{
    State& state = Shared();
    std::lock_guard<std::mutex> hold(state.lock);
    std::vector<ContextRecord> records;
    records.reserve(state.contexts.size());
    for (const ContextState& context : state.contexts) {
        records.push_back(context.record);
    }
    return records;
}

ContextRecord Context(uint32_t number)
{
    State& state = Shared();
    std::lock_guard<std::mutex> hold(state.lock);
    return At(state, number).record;
}

LibraryRecord Library(const std::string& variant)
{
    State& state = Shared();
    std::lock_guard<std::mutex> hold(state.lock);
    const auto found = state.libraries.find(variant);
    return found == state.libraries.end() ? LibraryRecord{} : found->second;
}

bool WaitForCalls(uint32_t number, Call call, size_t count, uint32_t timeoutMs)
{
    State& state = Shared();
    std::unique_lock<std::mutex> hold(state.lock);
    return state.changed.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&state, number, call, count] {
        if (number >= state.contexts.size()) {
            return false;
        }
        size_t made = 0;
        for (const CallRecord& record : state.contexts[number].record.calls) {
            made += record.call == call ? 1 : 0;
        }
        return made >= count;
    });
}

void NoteLoad(const std::string& variant)
{
    State& state = Shared();
    std::lock_guard<std::mutex> hold(state.lock);
    ++state.libraries[variant].loads;
}

void NoteUnload(const std::string& variant)
{
    State& state = Shared();
    std::lock_guard<std::mutex> hold(state.lock);
    ++state.libraries[variant].unloads;
}

void NoteLibraryCall(const std::string& variant, LibraryCall call)
{
    State& state = Shared();
    std::lock_guard<std::mutex> hold(state.lock);
    LibraryRecord& library = state.libraries[variant];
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
}

uint32_t BeginContext(const std::string& variant, ContextScript* script)
{
    State& state = Shared();
    std::lock_guard<std::mutex> hold(state.lock);
    const auto number = static_cast<uint32_t>(state.contexts.size());
    ContextState context;
    context.record.number = number;
    context.record.variant = variant;
    const auto scripted = state.contextScripts.find(number);
    context.script = scripted == state.contextScripts.end() ? state.defaultScript : scripted->second;
    *script = context.script;
    state.contexts.push_back(std::move(context));
    state.changed.notify_all();
    return number;
}

void EnterCall(uint32_t number, Call call)
{
    State& state = Shared();
    std::lock_guard<std::mutex> hold(state.lock);
    ContextRecord& record = At(state, number).record;
    record.calls.push_back({call, std::this_thread::get_id()});
    if (record.activeCalls > 0) {
        ++record.overlaps;
    }
    ++record.activeCalls;
    state.changed.notify_all();
}

void LeaveCall(uint32_t number)
{
    State& state = Shared();
    std::lock_guard<std::mutex> hold(state.lock);
    --At(state, number).record.activeCalls;
    state.changed.notify_all();
}

void UpdateRecord(uint32_t number, const std::function<void(ContextRecord&)>& update)
{
    State& state = Shared();
    std::lock_guard<std::mutex> hold(state.lock);
    update(At(state, number).record);
    state.changed.notify_all();
}

int32_t NextProcessResult(uint32_t number)
{
    State& state = Shared();
    std::lock_guard<std::mutex> hold(state.lock);
    ContextState& context = At(state, number);
    if (context.nextProcessResult < context.script.processResults.size()) {
        return context.script.processResults[context.nextProcessResult++];
    }
    return 0;
}

} // namespace engine_control::preprocessing
