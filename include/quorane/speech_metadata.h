#pragma once
// The 48-byte speech metadata that travels with a verify request: where the
// capture starts, where the key phrase begins and ends, and the first-stage
// detector's identification block. Little-endian, packed; carried unchanged.
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct KalvSpkIdData {
    uint16_t res;
    uint16_t SvId;
    uint16_t KPId;
    uint16_t SvScore;
    int16_t KPScore;
    uint16_t KPIdPart;
    uint16_t ChannelId;
    int16_t KPScorePart;
};

struct KalvoSpeechMetadataEx {
    uint64_t OnSetBufferStart;
    uint64_t KeyPhraseStart; // bytes of the capture stream
    uint64_t CommandStart;   // bytes of the capture stream: the key phrase's end
    KalvSpkIdData SpkIdData;
    int64_t PerfCounter;
};
#pragma pack(pop)

static_assert(sizeof(KalvSpkIdData) == 16);
static_assert(offsetof(KalvSpkIdData, res) == 0 && offsetof(KalvSpkIdData, SvId) == 2 &&
              offsetof(KalvSpkIdData, KPId) == 4 && offsetof(KalvSpkIdData, SvScore) == 6 &&
              offsetof(KalvSpkIdData, KPScore) == 8 && offsetof(KalvSpkIdData, KPIdPart) == 10 &&
              offsetof(KalvSpkIdData, ChannelId) == 12 && offsetof(KalvSpkIdData, KPScorePart) == 14);
static_assert(sizeof(KalvoSpeechMetadataEx) == 48);
static_assert(offsetof(KalvoSpeechMetadataEx, OnSetBufferStart) == 0 &&
              offsetof(KalvoSpeechMetadataEx, KeyPhraseStart) == 8 &&
              offsetof(KalvoSpeechMetadataEx, CommandStart) == 16 && offsetof(KalvoSpeechMetadataEx, SpkIdData) == 24 &&
              offsetof(KalvoSpeechMetadataEx, PerfCounter) == 40);
