#pragma once
// A PCM format of whole-byte samples, as the configuration builds them.
#include <cstdint>

#include "platform/types.h"

inline tWAVEFORMATEX PcmFormat(uint16_t channels, uint16_t bytes, uint32_t rate)
{
    tWAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = static_cast<WORD>(bytes * 8);
    f.nBlockAlign = static_cast<WORD>(channels * bytes);
    f.nAvgBytesPerSec = channels * bytes * rate;
    return f;
}
