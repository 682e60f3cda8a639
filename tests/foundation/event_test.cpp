#include "foundation/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Generous: a waiter that should still be blocked is only checked to be so
// after the setter has had plenty of time, never to have been quick.
constexpr auto kGenerous = 10s;

TEST(EventTest, WaitZeroBlocksUntilSetAndClearsTheFlag)
{
    Event event;
    std::atomic<bool> returned{false};
    auto waiter = std::async(std::launch::async, [&] {
        const bool result = event.Wait(0);
        returned = true;
        return result;
    });
    // An unbounded wait must not return on its own.
    EXPECT_EQ(waiter.wait_for(100ms), std::future_status::timeout);
    EXPECT_FALSE(returned);
    event.Set();
    ASSERT_EQ(waiter.wait_for(kGenerous), std::future_status::ready);
    EXPECT_TRUE(waiter.get());
    EXPECT_FALSE(event.Wait(20)) << "the wait consumed the signal";
}

TEST(EventTest, WaitTimesOutWhenNobodySets)
{
    Event event;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(event.Wait(20));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
    EXPECT_FALSE(event.Wait(1)) << "the flag stays clear after a time-out";
}

TEST(EventTest, SetBeforeWaitIsKeptForOneWait)
{
    Event event;
    event.Set();
    event.Set(); // a second Set adds nothing
    EXPECT_TRUE(event.Wait(20));
    EXPECT_FALSE(event.Wait(20));
}

TEST(EventTest, ResetDropsAPendingSignal)
{
    Event event;
    event.Set();
    event.Reset();
    EXPECT_FALSE(event.Wait(20));
}

// Time-outs whose deadline wraps around the 64-bit clock mean "no limit", like 0.
class EventUnboundedWaitTest : public ::testing::TestWithParam<uint64_t> {};

TEST_P(EventUnboundedWaitTest, WaitsUntilSet)
{
    Event event;
    const uint64_t timeout = GetParam();
    auto waiter = std::async(std::launch::async, [&] { return event.Wait(timeout); });
    EXPECT_EQ(waiter.wait_for(100ms), std::future_status::timeout);
    event.Set();
    ASSERT_EQ(waiter.wait_for(kGenerous), std::future_status::ready);
    EXPECT_TRUE(waiter.get());
}

INSTANTIATE_TEST_SUITE_P(Timeouts, EventUnboundedWaitTest,
                         ::testing::Values(0ull, 0xFFFFFFFFFFFFFFFFull, 0x8000000000000000ull));

TEST(EventTest, OneSetWakesExactlyOneOfTwoWaiters)
{
    Event event;
    // Whatever the interleaving (the Set may even come before both waits),
    // exactly one of the two waits is satisfied.
    auto first = std::async(std::launch::async, [&] { return event.Wait(300); });
    auto second = std::async(std::launch::async, [&] { return event.Wait(300); });
    event.Set();
    const int woken = static_cast<int>(first.get()) + static_cast<int>(second.get());
    EXPECT_EQ(woken, 1);
}

TEST(EventTest, EverySetIsConsumedByOneWaiterUnderContention)
{
    Event event;
    constexpr int kWaiters = 4;
    constexpr int kRounds = 50;
    std::atomic<int> satisfied{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        waiters.emplace_back([&] {
            while (!stop) {
                if (event.Wait(5)) {
                    ++satisfied;
                }
            }
        });
    }
    for (int round = 0; round < kRounds; ++round) {
        const int before = satisfied;
        event.Set();
        const auto deadline = std::chrono::steady_clock::now() + kGenerous;
        while (satisfied == before && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
    }
    stop = true;
    for (auto& waiter : waiters) {
        waiter.join();
    }
    EXPECT_EQ(satisfied, kRounds);
}

} // namespace
