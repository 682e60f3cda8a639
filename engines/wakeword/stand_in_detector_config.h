#pragma once
// The configuration data the stand-in wake-word engine understands: the
// phrase entry's data bytes. Data that does not start with the magic gives the
// built-in defaults.
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct StandInDetectorConfig {
    uint32_t Magic;       // kStandInDetectorMagic
    uint32_t Threshold;   // peak 16-bit amplitude that makes a 10-ms frame loud
    uint32_t Segment10ms; // loud frames in a row that make a detection, above 0
    float DetectedScore;  // the score of a detection
};
#pragma pack(pop)
static_assert(sizeof(StandInDetectorConfig) == 16);
static_assert(offsetof(StandInDetectorConfig, Threshold) == 4 && offsetof(StandInDetectorConfig, Segment10ms) == 8 &&
              offsetof(StandInDetectorConfig, DetectedScore) == 12);

inline constexpr uint32_t kStandInDetectorMagic = 0x44575751; // "QWWD" in memory order
inline constexpr StandInDetectorConfig kStandInDetectorDefaults{kStandInDetectorMagic, 3000, 20, 0.9f};
