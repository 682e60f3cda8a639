#pragma once
// The 68-byte header in front of every WAV dump: a RIFF/WAVE file with an
// extensible PCM format chunk, so that ordinary audio tools open the dumps.
#include <cstddef>
#include <cstdint>

#include "platform/types.h"

#pragma pack(push, 1)
struct WavDumpHeader {
    char riffId[4];          // "RIFF"
    uint32_t riffSize;       // file length less 8: data size + 60
    char waveId[4];          // "WAVE"
    char formatId[4];        // "fmt "
    uint32_t formatSize;     // 40
    uint16_t formatTag;      // WAVE_FORMAT_EXTENSIBLE
    uint16_t channels;
    uint32_t samplesPerSec;
    uint32_t avgBytesPerSec; // block align x samples per second
    uint16_t blockAlign;     // channels x bits per sample / 8
    uint16_t bitsPerSample;
    uint16_t extensionSize;  // 22
    uint16_t validBitsPerSample;
    uint32_t channelMask;    // 0
    GUID subFormat;          // PCM
    char dataId[4];          // "data"
    uint32_t dataSize;       // audio bytes that follow
};
#pragma pack(pop)

static_assert(sizeof(WavDumpHeader) == 68);
static_assert(offsetof(WavDumpHeader, riffId) == 0 && offsetof(WavDumpHeader, riffSize) == 4 &&
              offsetof(WavDumpHeader, waveId) == 8 && offsetof(WavDumpHeader, formatId) == 12 &&
              offsetof(WavDumpHeader, formatSize) == 16 && offsetof(WavDumpHeader, formatTag) == 20 &&
              offsetof(WavDumpHeader, channels) == 22 && offsetof(WavDumpHeader, samplesPerSec) == 24 &&
              offsetof(WavDumpHeader, avgBytesPerSec) == 28 && offsetof(WavDumpHeader, blockAlign) == 32 &&
              offsetof(WavDumpHeader, bitsPerSample) == 34 && offsetof(WavDumpHeader, extensionSize) == 36 &&
              offsetof(WavDumpHeader, validBitsPerSample) == 38 && offsetof(WavDumpHeader, channelMask) == 40 &&
              offsetof(WavDumpHeader, subFormat) == 44 && offsetof(WavDumpHeader, dataId) == 60 &&
              offsetof(WavDumpHeader, dataSize) == 64);

inline constexpr uint16_t kWaveFormatExtensible = 0xFFFE;
// Bytes of the header that the RIFF size does not count beyond the data.
inline constexpr uint32_t kWavDumpRiffOverhead = sizeof(WavDumpHeader) - 8;
// KSDATAFORMAT_SUBTYPE_PCM.
inline constexpr GUID kWavSubFormatPcm = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
