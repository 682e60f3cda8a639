#include "foundation/event.h"

#include <chrono>

void Event::Set()
{
    std::lock_guard<std::mutex> guard(lock_);
    signalled_ = true;
    condition_.notify_one();
}

void Event::Reset()
{
    std::lock_guard<std::mutex> guard(lock_);
    signalled_ = false;
}

bool Event::Wait(const uint64_t& timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    std::unique_lock<std::mutex> guard(lock_);

    const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
    // The deadline wraps around for huge time-outs; unsigned arithmetic keeps
    // that defined, and a deadline not later than now means "no limit".
    const int64_t deadline = static_cast<int64_t>(static_cast<uint64_t>(now) + timeoutMs * 1000000ull);

    bool result = true;
    if (deadline > now) {
        const Clock::time_point until{std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(deadline))};
        result = condition_.wait_until(guard, until, [this] { return signalled_; });
    } else {
        condition_.wait(guard, [this] { return signalled_; });
    }
    signalled_ = false;
    return result;
}
