#pragma once
// An auto-reset event: Set wakes one waiter; Wait consumes the signal whatever
// its result, so one Set satisfies at most one Wait.
#include <condition_variable>
#include <cstdint>
#include <mutex>

class Event {
public:
    Event() = default;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    // Milliseconds on the steady clock; 0 (or a time-out too large to form a
    // deadline) waits without limit. True when the event was set.
    bool Wait(const uint64_t& timeoutMs);

private:
    bool signalled_ = false;
    std::mutex lock_;
    std::condition_variable condition_;
};
