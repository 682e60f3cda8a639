#pragma once
// Wall-clock and performance-counter readings.
#include "platform/types.h"

// Current local time, with day of week (0 = Sunday) and milliseconds.
void GetLocalTime(SYSTEMTIME* time);
// Current time in UTC, same fields.
void GetSystemTime(SYSTEMTIME* time);

// The monotonic clock in 100-ns units; always TRUE (FALSE for a null output).
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
// Always 10,000,000 counts per second; TRUE (FALSE for a null output).
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
