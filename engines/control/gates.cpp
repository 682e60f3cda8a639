/*
 * Blocks callers on named flags held in one shared map until another thread sets the flag or time
 * runs out. One mutex guards the map and one condition serves both sides: opening a gate wakes the
 * callers held on it, and a change in a gate's waiter count wakes whoever watches that count.
 * Entries appear on first use and are never erased.
 */
#include "engines/control/gates.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

namespace engine_control {
namespace {

struct Gate {
    bool open = false;
    uint32_t waiters = 0;
};

struct GateTable {
    std::mutex lock;
    std::condition_variable changed;
    std::map<std::string, Gate> gates;
};

GateTable& Table()
{
    static GateTable* table = new GateTable; // never destroyed: engines may still wait at exit
    return *table;
}

} // namespace

void OpenGate(const std::string& name)
{
    GateTable& table = Table();
    {
        std::lock_guard<std::mutex> hold(table.lock);
        table.gates[name].open = true;
    }
    table.changed.notify_all();
}

void CloseGate(const std::string& name)
{
    GateTable& table = Table();
    std::lock_guard<std::mutex> hold(table.lock);
    table.gates[name].open = false;
}

bool WaitForGate(const std::string& name, uint32_t timeoutMs)
{
    GateTable& table = Table();
    std::unique_lock<std::mutex> hold(table.lock);
    Gate& gate = table.gates[name];
    ++gate.waiters;
    // WaitForGateWaiters sleeps on the same condition, so it must be signalled that the count has
    // risen.
    table.changed.notify_all();
    const auto isOpen = [&table, &name] { return table.gates[name].open; };
    bool opened = true;
    if (timeoutMs == 0) {
        table.changed.wait(hold, isOpen);
    } else {
        opened = table.changed.wait_for(hold, std::chrono::milliseconds(timeoutMs), isOpen);
    }
    --table.gates[name].waiters;
    table.changed.notify_all();
    return opened;
}

void WaitIfGated(const std::string& name)
{
    if (!name.empty()) {
        // The result is dropped: after 30000 ms the engine call goes on as if the gate had opened.
        WaitForGate(name, kGateWaitLimitMs);
    }
}

uint32_t GateWaiters(const std::string& name)
{
    GateTable& table = Table();
    std::lock_guard<std::mutex> hold(table.lock);
    const auto found = table.gates.find(name);
    return found == table.gates.end() ? 0 : found->second.waiters;
}

bool WaitForGateWaiters(const std::string& name, uint32_t count, uint32_t timeoutMs)
{
    GateTable& table = Table();
    std::unique_lock<std::mutex> hold(table.lock);
    // Unlike in WaitForGate, a timeout of 0 checks once and does not wait without limit.
    return table.changed.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                                  [&table, &name, count] { return table.gates[name].waiters >= count; });
}

void ResetGates()
{
    GateTable& table = Table();
    std::lock_guard<std::mutex> hold(table.lock);
    // Entries are kept because a blocked caller still lowers its count on return; from a fresh
    // entry, 0 would wrap to 4294967295.
    for (auto& [name, gate] : table.gates) {
        gate.open = false;
    }
}

} // namespace engine_control
