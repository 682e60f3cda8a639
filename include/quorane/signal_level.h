#pragma once
// Whether the reference signal (what the device plays) currently carries
// sound. It crosses the wake-word engine boundary by reference, so it keeps a
// 32-bit representation.
#include <cstdint>

enum class SignalLevel : int32_t {
    Silence = 0,    // no reference signal; the level at start and after a reset
    NonSilence = 1, // reference signal present
};
static_assert(sizeof(SignalLevel) == 4);
