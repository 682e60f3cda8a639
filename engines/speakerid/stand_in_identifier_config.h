#pragma once
// The configuration data the stand-in speaker-identification engine
// understands: the speaker-identification entry's data bytes. Data that does
// not start with the magic gives the built-in defaults.
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct StandInIdentifierConfig {
    uint32_t Magic;     // kStandInIdentifierMagic
    uint32_t SpeakerId; // the id of the one speaker it knows
    uint32_t Threshold; // peak 16-bit amplitude of the key phrase that identifies the speaker
};
#pragma pack(pop)
static_assert(sizeof(StandInIdentifierConfig) == 12);
static_assert(offsetof(StandInIdentifierConfig, SpeakerId) == 4 && offsetof(StandInIdentifierConfig, Threshold) == 8);

inline constexpr uint32_t kStandInIdentifierMagic = 0x44495351; // "QSID" in memory order
inline constexpr StandInIdentifierConfig kStandInIdentifierDefaults{kStandInIdentifierMagic, 1, 3000};
