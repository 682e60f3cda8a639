/*
 * Answers the Windows-style time calls from two POSIX clocks. The wall-clock readers share one
 * helper and differ only in the conversion they hand it. The counter reads CLOCK_MONOTONIC
 * instead, so setting the system time does not make it jump.
 */
#include "platform/clocks.h"

#include <ctime>

namespace {

constexpr LONGLONG kCountsPerSecond = 10'000'000; // 100-ns units

// std::tm counts years from 1900 and months from 0: tm_year 125 with tm_mon 0 becomes 2025 and 1.
void FillSystemTime(const std::tm& fields, long nanoseconds, SYSTEMTIME* time)
{
    time->wYear = static_cast<WORD>(fields.tm_year + 1900);
    time->wMonth = static_cast<WORD>(fields.tm_mon + 1);
    time->wDayOfWeek = static_cast<WORD>(fields.tm_wday);
    time->wDay = static_cast<WORD>(fields.tm_mday);
    time->wHour = static_cast<WORD>(fields.tm_hour);
    time->wMinute = static_cast<WORD>(fields.tm_min);
    // A leap second reads as the last second of its minute.
    time->wSecond = static_cast<WORD>(fields.tm_sec > 59 ? 59 : fields.tm_sec);
    time->wMilliseconds = static_cast<WORD>(nanoseconds / 1'000'000);
}

template <typename Convert>
void ReadWallClock(SYSTEMTIME* time, Convert convert)
{
    if (time == nullptr) {
        return;
    }
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm fields{};
    // The conversion answers null when the year does not fit its field; the caller then gets an
    // all-zero time.
    if (convert(&now.tv_sec, &fields) == nullptr) {
        *time = SYSTEMTIME{};
        return;
    }
    FillSystemTime(fields, now.tv_nsec, time);
}

} // namespace

void GetLocalTime(SYSTEMTIME* time)
{
    ReadWallClock(time, localtime_r);
}

void GetSystemTime(SYSTEMTIME* time)
{
    ReadWallClock(time, gmtime_r);
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* count)
{
    if (count == nullptr) {
        return FALSE;
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Two seconds and 350 ns give 20,000,003: the division drops the 50 ns left over.
    count->QuadPart = static_cast<LONGLONG>(now.tv_sec) * kCountsPerSecond + now.tv_nsec / 100;
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency)
{
    if (frequency == nullptr) {
        return FALSE;
    }
    frequency->QuadPart = kCountsPerSecond;
    return TRUE;
}
