#include "engines/control/wake_word_control.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>

#include "engines/control/gates.h"

namespace engine_control::wake_word {
namespace {

struct InstanceState {
    InstanceRecord record;
    InstanceScript script;
    size_t nextStep = 0;
    size_t verifyEntries = 0;
    uint32_t exclusiveCalls = 0; // Verify, UpdateConfiguration, Reset running now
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
        throw std::out_of_range("no wake-word engine instance " + std::to_string(number));
    }
    return state.instances[number];
}

bool IsExclusive(Call call)
{
    return call == Call::Verify || call == Call::UpdateConfiguration || call == Call::Reset;
}

} // namespace

void Reset()
{
    State& state = Shared();
    {
        std::lock_guard<std::mutex> hold(state.lock);
        state.engineScripts.clear();
        state.engines.clear();
        state.instanceScripts.clear();
        state.defaultScript = InstanceScript{};
        state.instances.clear();
    }
    ResetGates();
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

bool WaitForVerifyEntries(uint32_t number, size_t count, uint32_t timeoutMs)
{
    State& state = Shared();
    std::unique_lock<std::mutex> hold(state.lock);
    return state.changed.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&state, number, count] {
        return number < state.instances.size() && state.instances[number].verifyEntries >= count;
    });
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

void NoteChunkSizeCall(const std::string& variant)
{
    State& state = Shared();
    std::lock_guard<std::mutex> hold(state.lock);
    ++state.engines[variant].chunkSizeCalls;
}

uint32_t BeginInstance(const std::string& variant, const GUID& vendorId, uint32_t configVersion,
                       uint32_t selfTriggerTimeout10ms, bool hadLogger, InstanceScript* script)
{
    State& state = Shared();
    std::lock_guard<std::mutex> hold(state.lock);
    const auto number = static_cast<uint32_t>(state.instances.size());
    InstanceState instance;
    instance.record.number = number;
    instance.record.variant = variant;
    instance.record.vendorId = vendorId;
    instance.record.configVersion = configVersion;
    instance.record.selfTriggerTimeout10ms = selfTriggerTimeout10ms;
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
    InstanceState& instance = At(state, number);
    instance.record.calls.push_back({call, std::this_thread::get_id()});
    if (instance.record.activeCalls > 0) {
        ++instance.record.concurrentCalls;
    }
    ++instance.record.activeCalls;
    if (IsExclusive(call)) {
        if (instance.exclusiveCalls > 0) {
            ++instance.record.overlaps;
        }
        ++instance.exclusiveCalls;
    }
    if (call == Call::Verify) {
        ++instance.verifyEntries;
    }
    state.changed.notify_all();
}

void LeaveCall(uint32_t number, Call call)
{
    State& state = Shared();
    std::lock_guard<std::mutex> hold(state.lock);
    InstanceState& instance = At(state, number);
    --instance.record.activeCalls;
    if (IsExclusive(call)) {
        --instance.exclusiveCalls;
    }
    state.changed.notify_all();
}

void NoteConfiguration(uint32_t number, const tWAVEFORMATEX& primary, const tWAVEFORMATEX& reference,
                       const void* data, uint64_t size)
{
    State& state = Shared();
    std::lock_guard<std::mutex> hold(state.lock);
    InstanceRecord& record = At(state, number).record;
    ++record.updateCount;
    record.primaryFormat = primary;
    record.referenceFormat = reference;
    const auto* bytes = static_cast<const uint8_t*>(data);
    record.configuration.assign(bytes, bytes == nullptr ? bytes : bytes + size);
}

bool NoteVerify(uint32_t number, const uint8_t* primary, uint64_t primarySize, const uint8_t* reference,
                uint64_t referenceSize, bool keepBytes, VerifyStep* step)
{
    State& state = Shared();
    std::lock_guard<std::mutex> hold(state.lock);
    InstanceState& instance = At(state, number);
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
    instance.record.chunks.push_back(std::move(pair));
    const std::vector<VerifyStep>& steps = instance.script.verifySteps;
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

void NoteAnswer(uint32_t number, const _Kalv_QV_Verify_Status& status)
{
    State& state = Shared();
    std::lock_guard<std::mutex> hold(state.lock);
    At(state, number).record.answers.push_back(status);
    state.changed.notify_all();
}

void NoteReset(uint32_t number)
{
    State& state = Shared();
    std::lock_guard<std::mutex> hold(state.lock);
    ++At(state, number).record.resetCount;
}

void NoteLevel(uint32_t number, const SignalLevel& level, uint64_t position)
{
    State& state = Shared();
    std::lock_guard<std::mutex> hold(state.lock);
    At(state, number).record.levelChanges.push_back({level, position});
}

void NoteRelease(uint32_t number)
{
    State& state = Shared();
    std::lock_guard<std::mutex> hold(state.lock);
    InstanceState& instance = At(state, number);
    ++instance.record.releaseCount;
    instance.record.calls.push_back({Call::Release, std::this_thread::get_id()});
    state.changed.notify_all();
}

} // namespace engine_control::wake_word
