#pragma once
// The configuration blobs a client hands to the system: the record format
// shared by every blob, the capture-format descriptor, the whole-configuration
// blob and the microphone-geometry block of the preprocessing blob. All forms
// are little-endian and packed.
#include <cstddef>
#include <cstdint>

#include "platform/types.h"

// The kinds of configuration record, told apart by the record's SubstageId.
enum class Substage : uint8_t {
    WakeWordContainer = 0, // a phrase's wake-on-voice records, whole, back to back
    WovEntryKind1 = 1,
    WovEntryKind2 = 2,
    WovEntryKind3 = 3,
    Preprocessing = 4,     // the preprocessing library's configuration
    LinkMarker = 5,        // links a preprocessing vendor to a phrase; no data
    SpeakerId = 6,         // the speaker-identification engine's configuration
};
inline constexpr unsigned kSubstageCount = 7;

// {4A382331-898C-4CD6-B366-98D14803000N}, N the substage number.
constexpr GUID SubstageGuid(Substage substage) noexcept
{
    return {0x4A382331, 0x898C, 0x4CD6, {0xB3, 0x66, 0x98, 0xD1, 0x48, 0x03, 0x00, static_cast<uint8_t>(substage)}};
}

// One configuration record. The same bytes are the wire and the in-memory
// form. A record without data still occupies the one declared data byte.
#pragma pack(push, 1)
struct QvConfigEntry {
    GUID SubstageId;
    GUID VaVendorId;
    GUID VaPhraseId;
    uint64_t DataLength;
    uint8_t Data[1];
};
#pragma pack(pop)
static_assert(sizeof(QvConfigEntry) == 57);
static_assert(offsetof(QvConfigEntry, SubstageId) == 0 && offsetof(QvConfigEntry, VaVendorId) == 16 &&
              offsetof(QvConfigEntry, VaPhraseId) == 32 && offsetof(QvConfigEntry, DataLength) == 48 &&
              offsetof(QvConfigEntry, Data) == 56);

inline constexpr uint64_t kQvConfigEntryHeaderSize = offsetof(QvConfigEntry, Data);
inline constexpr uint64_t kQvConfigEntryMinSize = sizeof(QvConfigEntry);

// Bytes a record with dataLength bytes of data occupies. Check first that
// dataLength is at most the available bytes less the header, so that the sum
// cannot wrap.
constexpr uint64_t QvConfigEntrySize(uint64_t dataLength) noexcept
{
    return dataLength == 0 ? kQvConfigEntryMinSize : kQvConfigEntryHeaderSize + dataLength;
}

// The capture format and the diagnostics switches.
#pragma pack(push, 1)
struct WovFormatDescriptor {
    uint16_t MicChannels;
    uint16_t RefChannels; // the last channels of every capture frame
    uint32_t SamplesPerSec;
    uint8_t HavePp;
    uint8_t Flags;
    uint8_t ContainerSize; // bits in a blob, bytes in every copy the system keeps
    uint8_t Reserved;
};
#pragma pack(pop)
static_assert(sizeof(WovFormatDescriptor) == 12);
static_assert(offsetof(WovFormatDescriptor, MicChannels) == 0 && offsetof(WovFormatDescriptor, RefChannels) == 2 &&
              offsetof(WovFormatDescriptor, SamplesPerSec) == 4 && offsetof(WovFormatDescriptor, HavePp) == 8 &&
              offsetof(WovFormatDescriptor, Flags) == 9 && offsetof(WovFormatDescriptor, ContainerSize) == 10 &&
              offsetof(WovFormatDescriptor, Reserved) == 11);

inline constexpr uint8_t kWovFlagWavDumps = 0x01;
inline constexpr uint8_t kWovFlagArmAfterBuild = 0x02;
inline constexpr uint8_t kWovFlagPerformanceLines = 0x04;

// The header of the whole-configuration blob; RecordAreaLength bytes of
// records follow it.
#pragma pack(push, 1)
struct QvConfigurationBlob {
    WovFormatDescriptor Descriptor;
    uint32_t ConfigurationTag;
    uint32_t RecordAreaLength;
};
#pragma pack(pop)
static_assert(sizeof(QvConfigurationBlob) == 20);
static_assert(offsetof(QvConfigurationBlob, Descriptor) == 0 && offsetof(QvConfigurationBlob, ConfigurationTag) == 12 &&
              offsetof(QvConfigurationBlob, RecordAreaLength) == 16);

// The optional block of the preprocessing blob that carries the microphone
// array geometry: this header, then BlockSize - 18 bytes of geometry.
#pragma pack(push, 1)
struct MicGeometryBlock {
    GUID BlockId;
    uint16_t BlockSize; // the whole block, this header included
};
#pragma pack(pop)
static_assert(sizeof(MicGeometryBlock) == 18);
static_assert(offsetof(MicGeometryBlock, BlockId) == 0 && offsetof(MicGeometryBlock, BlockSize) == 16);

// {07FE86C1-8948-4DB5-B184-C5162D4AD314}
inline constexpr GUID kMicGeometryBlockId = {0x07FE86C1, 0x8948, 0x4DB5,
                                             {0xB1, 0x84, 0xC5, 0x16, 0x2D, 0x4A, 0xD3, 0x14}};

// The preprocessing blob: a WovFormatDescriptor, an optional MicGeometryBlock,
// then the preprocessing library's configuration (possibly empty).
inline constexpr size_t kPpConfigurationBlobDescriptorSize = sizeof(WovFormatDescriptor);

// A microphone-array geometry: the 18-byte KSAUDIO_MIC_ARRAY_GEOMETRY header
// and 12 bytes of coordinates per microphone.
inline constexpr uint64_t kMicArrayGeometryHeaderSize = KSAUDIO_MIC_ARRAY_GEOMETRY_HEADER_SIZE;
inline constexpr uint64_t kMicCoordinatesSize = sizeof(KSAUDIO_MICROPHONE_COORDINATES);
static_assert(kMicArrayGeometryHeaderSize == 18 && kMicCoordinatesSize == 12);
