#pragma once
// The input buffer of a verify request. A buffer that opens with the magic
// GUID carries a version, and from version 1 on the speech metadata, the
// speech size and the speech; any other buffer is capture audio only.
#include <cstddef>
#include <cstdint>

#include "platform/types.h"
#include "quorane/speech_metadata.h"

// {8C4537FF-3A21-4B7E-A0B5-A904A223D54A}
inline constexpr GUID kVerifyInputMagic = {0x8C4537FF, 0x3A21, 0x4B7E,
                                           {0xA0, 0xB5, 0xA9, 0x04, 0xA2, 0x23, 0xD5, 0x4A}};

// The header form up to the speech, which follows it (SpeechSize bytes).
// Version 1 allows no byte after the speech; later versions may append bytes.
#pragma pack(push, 1)
struct VerifyInput {
    GUID Magic;
    uint32_t Version;
    KalvoSpeechMetadataEx Metadata;
    uint64_t SpeechSize;
};
#pragma pack(pop)
static_assert(sizeof(VerifyInput) == 76);
static_assert(offsetof(VerifyInput, Magic) == 0 && offsetof(VerifyInput, Version) == 16 &&
              offsetof(VerifyInput, Metadata) == 20 && offsetof(VerifyInput, SpeechSize) == 68);
