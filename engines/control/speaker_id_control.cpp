#include "engines/control/speaker_id_control.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>

namespace engine_control::speaker_id {
namespace {

struct InstanceState {
    InstanceRecord record;
    InstanceScript script;
    size_t nextStep = 0;
};

struct State {
    std::mutex lock;
    std::condition_variable changed;
    std::map<std::string, EngineScript> engineScripts;
    std::map<std::string, EngineRecord> engines;
    std::map<uint32_t, InstanceScript> instanceScripts;
    InstanceScript defaultScript;
    std::vector<InstanceState> instances;
};

State& Shared()
{
    static State* state = new State; // never destroyed: engines may unload after static destruction
    return *state;
}

InstanceState& At(State& state, uint32_t number)
{
    if (number >= state.instances.size()) {
        throw std::out_of_range("no speaker-identification engine instance " + std::to_string(number));
    }
    return state.instances[number];
}

} // namespace

void Reset()
{
    State& state = Shared();
    std::lock_guard<std::mutex> hold(state.lock);
    state.engineScripts.clear();
    state.engines.clear();
    state.instanceScripts.clear();
    state.defaultScript = InstanceScript{};
    state.instances.clear();
}

void SetEngineScript(const std::string& variant, const EngineScript& script)
{
    State& state = Shared();
    std::lock_guard<std::mutex> hold(state.lock);
    state.engineScripts[variant] = script;
}

void SetInstanceScript(uint32_t number, const InstanceScript& script)
{
    State& state = Shared();
    std::lock_guard<std::mutex> hold(state.lock);
    state.instanceScripts[number] = script;
}

void SetDefaultInstanceScript(const InstanceScript& script)
{
    State& state = Shared();
    std::lock_guard<std::mutex> hold(state.lock);
    state.defaultScript = script;
}

std::vector<InstanceRecord> Instances()
{
    State& state = Shared();
    std::lock_guard<std::mutex> hold(state.lock);
    std::vector<InstanceRecord> records;
    records.reserve(state.instances.size());
    for (const InstanceState& instance : state.instances) {
        records.push_back(instance.record);
    }
    return records;
}

InstanceRecord Instance(uint32_t number)
{
    State& state = Shared();
    std::lock_guard<std::mutex> hold(state.lock);
    return At(state, number).record;
}

EngineRecord Engine(const std::string& variant)
{
    State& state = Shared();
    std::lock_guard<std::mutex> hold(state.lock);
    const auto found = state.engines.find(variant);
    return found == state.engines.end() ? EngineRecord{} : found->second;
}

bool WaitForCalls(uint32_t number, Call call, size_t count, uint32_t timeoutMs)
{
    State& state = Shared();
    std::unique_lock<std::mutex> hold(state.lock);
    return state.changed.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&state, number, call, count] {
        if (number >= state.instances.size()) {
            return false;
        }
        size_t made = 0;
        for (const CallRecord& record : state.instances[number].record.calls) {
            made += record.call == call ? 1 : 0;
        }
        return made >= count;
    });
}

void NoteLoad(const std::string& variant)
{
    State& state = Shared();
    std::lock_guard<std::mutex> hold(state.lock);
    ++state.engines[variant].loads;
}

void NoteUnload(const std::string& variant)
{
    State& state = Shared();
    std::lock_guard<std::mutex> hold(state.lock);
    ++state.engines[variant].unloads;
}

EngineScript GetEngineScript(const std::string& variant)
{
    State& state = Shared();
    std::lock_guard<std::mutex> hold(state.lock);
    const auto found = state.engineScripts.find(variant);
    return found == state.engineScripts.end() ? EngineScript{} : found->second;
}

void NoteVersionCall(const std::string& variant, bool api)
{
    State& state = Shared();
    std::lock_guard<std::mutex> hold(state.lock);
    EngineRecord& engine = state.engines[variant];
    ++(api ? engine.apiVersionCalls : engine.buildVersionCalls);
}

uint32_t BeginInstance(const std::string& variant, uint32_t configVersion, bool hadLogger, InstanceScript* script)
{
    State& state = Shared();
    std::lock_guard<std::mutex> hold(state.lock);
    const auto number = static_cast<uint32_t>(state.instances.size());
    InstanceState instance;
    instance.record.number = number;
    instance.record.variant = variant;
    instance.record.configVersion = configVersion;
    instance.record.hadLogger = hadLogger;
    instance.record.calls.push_back({Call::Create, std::this_thread::get_id()});
    const auto scripted = state.instanceScripts.find(number);
    instance.script = scripted == state.instanceScripts.end() ? state.defaultScript : scripted->second;
    *script = instance.script;
    state.instances.push_back(std::move(instance));
    state.changed.notify_all();
    return number;
}

void NoteCreated(uint32_t number, const void* handle)
{
    State& state = Shared();
    std::lock_guard<std::mutex> hold(state.lock);
    InstanceRecord& record = At(state, number).record;
    record.created = true;
    record.handle = handle;
}

void EnterCall(uint32_t number, Call call)
{
    State& state = Shared();
    std::lock_guard<std::mutex> hold(state.lock);
    InstanceRecord& record = At(state, number).record;
    record.calls.push_back({call, std::this_thread::get_id()});
    if (record.activeCalls > 0) {
        ++record.overlaps;
    }
    ++record.activeCalls;
    state.changed.notify_all();
}

void LeaveCall(uint32_t number, Call /*call*/)
{
    State& state = Shared();
    std::lock_guard<std::mutex> hold(state.lock);
    --At(state, number).record.activeCalls;
    state.changed.notify_all();
}

void NoteConfiguration(uint32_t number, const tWAVEFORMATEX& format, const uint8_t* data, uint64_t size)
{
    State& state = Shared();
    std::lock_guard<std::mutex> hold(state.lock);
    InstanceRecord& record = At(state, number).record;
    ++record.updateCount;
    record.format = format;
    record.configuration.assign(data, data == nullptr ? data : data + size);
}

bool NextIdentifyStep(uint32_t number, IdentifyStep* step)
{
    State& state = Shared();
    std::lock_guard<std::mutex> hold(state.lock);
    InstanceState& instance = At(state, number);
    const std::vector<IdentifyStep>& steps = instance.script.identifySteps;
    if (instance.nextStep < steps.size()) {
        *step = steps[instance.nextStep++];
        return true;
    }
    if (instance.script.repeatLastStep && !steps.empty()) {
        *step = steps.back();
        return true;
    }
    return false;
}

void NoteIdentify(uint32_t number, const IdentifyRecord& record)
{
    State& state = Shared();
    std::lock_guard<std::mutex> hold(state.lock);
    At(state, number).record.identifies.push_back(record);
    state.changed.notify_all();
}

void NoteReset(uint32_t number)
{
    State& state = Shared();
    std::lock_guard<std::mutex> hold(state.lock);
    ++At(state, number).record.resetCount;
}

void NoteRelease(uint32_t number, const void* handle)
{
    State& state = Shared();
    std::lock_guard<std::mutex> hold(state.lock);
    InstanceRecord& record = At(state, number).record;
    ++record.releaseCount;
    record.releasedHandle = handle;
    record.calls.push_back({Call::Release, std::this_thread::get_id()});
    state.changed.notify_all();
}

} // namespace engine_control::speaker_id
