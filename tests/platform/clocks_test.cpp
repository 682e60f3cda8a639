/*
 * Checks the platform layer's Windows time functions against the C++ and POSIX clocks. The counter
 * and UTC tests read a reference clock before and after the call, so the result must lie between
 * two known values. SYSTEMTIME results are turned into epoch seconds first, which makes them
 * comparable.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

#include "platform/clocks.h"

namespace {

time_t ToEpochSeconds(const SYSTEMTIME& time)
{
    std::tm fields{};
    // A tm counts years from 1900 and months from 0, so March 2024 becomes 124 and 2.
    fields.tm_year = time.wYear - 1900;
    fields.tm_mon = time.wMonth - 1;
    fields.tm_mday = time.wDay;
    fields.tm_hour = time.wHour;
    fields.tm_min = time.wMinute;
    fields.tm_sec = time.wSecond;
    // Reads the fields as UTC whatever the time zone, so a local time keeps its offset in the
    // result.
    return timegm(&fields);
}

int DayOfWeek(const SYSTEMTIME& time)
{
    const time_t seconds = ToEpochSeconds(time);
    std::tm fields{};
    gmtime_r(&seconds, &fields);
    return fields.tm_wday;
}

TEST(ClocksTest, FrequencyIsTenMegahertz)
{
    LARGE_INTEGER frequency{};
    EXPECT_EQ(QueryPerformanceFrequency(&frequency), TRUE);
    EXPECT_EQ(frequency.QuadPart, 10'000'000);
}

// The counter is the monotonic clock in 100-ns units: it lies between two
// readings of the steady clock taken around it.
TEST(ClocksTest, CounterIsTheMonotonicClockInHundredNanoseconds)
{
    for (int i = 0; i < 100; ++i) {
        const auto before = std::chrono::steady_clock::now().time_since_epoch();
        LARGE_INTEGER counter{};
        ASSERT_EQ(QueryPerformanceCounter(&counter), TRUE);
        const auto after = std::chrono::steady_clock::now().time_since_epoch();
        // Both bounds are cut to whole ticks: 1999 ns gives 19.
        EXPECT_GE(counter.QuadPart, std::chrono::duration_cast<std::chrono::nanoseconds>(before).count() / 100);
        EXPECT_LE(counter.QuadPart, std::chrono::duration_cast<std::chrono::nanoseconds>(after).count() / 100);
    }
}

TEST(ClocksTest, SystemTimeIsUtcNow)
{
    const time_t before = std::time(nullptr);
    SYSTEMTIME now{};
    GetSystemTime(&now);
    const time_t after = std::time(nullptr);
    const time_t seconds = ToEpochSeconds(now);
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, after);
    EXPECT_LT(now.wMilliseconds, 1000);
    EXPECT_EQ(now.wDayOfWeek, DayOfWeek(now));
}

TEST(ClocksTest, LocalTimeFollowsTheTimeZone)
{
    // POSIX counts offsets westward, hence the minus sign for east.
    setenv("TZ", "QVT-02", 1); // two hours east of UTC, no daylight saving
    tzset();
    SYSTEMTIME utc{};
    SYSTEMTIME local{};
    GetSystemTime(&utc);
    GetLocalTime(&local);
    const time_t difference = ToEpochSeconds(local) - ToEpochSeconds(utc);
    EXPECT_GE(difference, 2 * 3600);
    // UTC is read first, so a second may tick over before the local reading; the difference can
    // grow but not shrink.
    EXPECT_LE(difference, 2 * 3600 + 2);
    EXPECT_LT(local.wMilliseconds, 1000);
    EXPECT_EQ(local.wDayOfWeek, DayOfWeek(local));
}

} // namespace
