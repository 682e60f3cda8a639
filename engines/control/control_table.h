#pragma once
// The state behind the controls of one kind of stand-in engine: scripts by
// variant and by instance number, records by variant and by instance, under
// one lock with one condition that every change signals. The three controls
// (wake word, speaker identification, preprocessing) differ only in their
// script and record types and in what their engine-side notes write.
//
// Used only inside the control library; the engines and the tests reach it
// through the controls' functions.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace engine_control {

// InstanceState holds at least `record` (with `number`, `variant`, `calls`
// and `activeCalls`) and `script`.
template <typename EngineScript, typename EngineRecord, typename InstanceScript, typename InstanceState>
class ControlTable {
public:
    using InstanceRecord = decltype(InstanceState::record);

    // kind names the instances in the out-of-range error text.
    explicit ControlTable(std::string kind) : kind_(std::move(kind)) {}

    ControlTable(const ControlTable&) = delete;
    ControlTable& operator=(const ControlTable&) = delete;

    // ---- Test side ----------------------------------------------------------

    void Reset()
    {
        std::lock_guard<std::mutex> hold(lock_);
        engineScripts_.clear();
        engines_.clear();
        instanceScripts_.clear();
        defaultScript_ = InstanceScript{};
        instances_.clear();
    }

    void SetEngineScript(const std::string& variant, const EngineScript& script)
    {
        std::lock_guard<std::mutex> hold(lock_);
        engineScripts_[variant] = script;
    }

    void SetInstanceScript(uint32_t number, const InstanceScript& script)
    {
        std::lock_guard<std::mutex> hold(lock_);
        instanceScripts_[number] = script;
    }

    void SetDefaultInstanceScript(const InstanceScript& script)
    {
        std::lock_guard<std::mutex> hold(lock_);
        defaultScript_ = script;
    }

    std::vector<InstanceRecord> Records()
    {
        std::lock_guard<std::mutex> hold(lock_);
        std::vector<InstanceRecord> records;
        records.reserve(instances_.size());
        for (const InstanceState& instance : instances_) {
            records.push_back(instance.record);
        }
        return records;
    }

    // Throws std::out_of_range for a number never begun.
    InstanceRecord Record(uint32_t number)
    {
        std::lock_guard<std::mutex> hold(lock_);
        return At(number).record;
    }

    EngineRecord Engine(const std::string& variant)
    {
        std::lock_guard<std::mutex> hold(lock_);
        return Find(engines_, variant);
    }

    // Waits until done(instance) holds for the instance, at most timeoutMs;
    // false when it did not, or when the instance was never begun.
    template <typename Done>
    bool WaitForInstance(uint32_t number, uint32_t timeoutMs, Done done)
    {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] {
            return number < instances_.size() && done(static_cast<const InstanceState&>(instances_[number]));
        });
    }

    // Waits until the instance has made count calls of that kind.
    template <typename Call>
    bool WaitForCalls(uint32_t number, Call call, size_t count, uint32_t timeoutMs)
    {
        return WaitForInstance(number, timeoutMs, [call, count](const InstanceState& instance) {
            size_t made = 0;
            for (const auto& record : instance.record.calls) {
                made += record.call == call ? 1 : 0;
            }
            return made >= count;
        });
    }

    // ---- Engine side --------------------------------------------------------

    EngineScript GetEngineScript(const std::string& variant)
    {
        std::lock_guard<std::mutex> hold(lock_);
        return Find(engineScripts_, variant);
    }

    // Applies update to the variant's record.
    template <typename Change>
    void UpdateEngine(const std::string& variant, Change update)
    {
        std::lock_guard<std::mutex> hold(lock_);
        update(engines_[variant]);
    }

    void NoteLoad(const std::string& variant)
    {
        UpdateEngine(variant, [](EngineRecord& engine) { ++engine.loads; });
    }

    void NoteUnload(const std::string& variant)
    {
        UpdateEngine(variant, [](EngineRecord& engine) { ++engine.unloads; });
    }

    // Registers a new instance of the variant with its script (its own, else
    // the default one), lets start fill in the rest of its record, and hands
    // back its number and script.
    template <typename Start>
    uint32_t Begin(const std::string& variant, InstanceScript* script, Start start)
    {
        std::lock_guard<std::mutex> hold(lock_);
        const auto number = static_cast<uint32_t>(instances_.size());
        InstanceState instance;
        instance.record.number = number;
        instance.record.variant = variant;
        const auto scripted = instanceScripts_.find(number);
        instance.script = scripted == instanceScripts_.end() ? defaultScript_ : scripted->second;
        start(instance.record);
        *script = instance.script;
        instances_.push_back(std::move(instance));
        changed_.notify_all();
        return number;
    }

    // Applies update to the instance and its record and wakes the waiters;
    // answers what update answers. Throws std::out_of_range for a number never
    // begun.
    template <typename Change>
    auto Update(uint32_t number, Change update)
    {
        std::lock_guard<std::mutex> hold(lock_);
        struct Notify {
            std::condition_variable& changed;
            ~Notify() { changed.notify_all(); }
        } notify{changed_};
        return update(At(number));
    }

private:
    InstanceState& At(uint32_t number)
    {
        if (number >= instances_.size()) {
            throw std::out_of_range("no " + kind_ + " " + std::to_string(number));
        }
        return instances_[number];
    }

    template <typename Value>
    static Value Find(const std::map<std::string, Value>& values, const std::string& variant)
    {
        const auto found = values.find(variant);
        return found == values.end() ? Value{} : found->second;
    }

    const std::string kind_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::map<std::string, EngineScript> engineScripts_;
    std::map<std::string, EngineRecord> engines_;
    std::map<uint32_t, InstanceScript> instanceScripts_;
    InstanceScript defaultScript_;
    std::vector<InstanceState> instances_;
};

// Notes a call in a record's list of calls, with the calling thread.
template <typename Record, typename Call>
void NoteCall(Record& record, Call call)
{
    record.calls.push_back({call, std::this_thread::get_id()});
}

// Notes the entry of a call into a record: the call, and one more call
// running. True when another call was running already.
template <typename Record, typename Call>
bool NoteEntry(Record& record, Call call)
{
    NoteCall(record, call);
    const bool concurrent = record.activeCalls > 0;
    ++record.activeCalls;
    return concurrent;
}

// The next step of a script: the steps in order, then the last one again
// when repeatLast. False when none is left.
template <typename Step>
bool NextScriptedStep(const std::vector<Step>& steps, bool repeatLast, size_t& next, Step* step)
{
    if (next < steps.size()) {
        *step = steps[next++];
        return true;
    }
    if (repeatLast && !steps.empty()) {
        *step = steps.back();
        return true;
    }
    return false;
}

} // namespace engine_control
