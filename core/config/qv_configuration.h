#pragma once
// One configuration of the processing graph, parsed from a whole-configuration
// blob or assembled by the configuration store. Its 96-byte header is hashed
// whole by the change test, so every byte of it starts at zero.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/types.h"
#include "quorane/configuration_blobs.h"

enum QvFormatIndex : size_t {
    kCaptureFormat = 0,            // microphone and reference channels at the container width
    kReferenceFormat = 1,          // reference channels at the container width
    kPreprocessedFormat = 2,       // the preprocessed output
    kReferenceOutputFormat = 3,    // reference channels at the output width
    kQvFormatCount = 4,
};

#pragma pack(push, 1)
struct QvConfigurationHeader {
    uint32_t ConfigurationTag = 0;
    tWAVEFORMATEX Formats[kQvFormatCount] = {};
    uint8_t BufferSeconds = 0;
    uint8_t ChunkSize10ms = 0;
    uint8_t Flags = 0;
    bool HavePp = false;
    bool ArmAfterBuild = false;
    WovFormatDescriptor Descriptor = {}; // ContainerSize in bytes
    uint8_t Padding[3] = {};
};
#pragma pack(pop)
static_assert(sizeof(QvConfigurationHeader) == 96);
static_assert(offsetof(QvConfigurationHeader, ConfigurationTag) == 0 && offsetof(QvConfigurationHeader, Formats) == 4 &&
              offsetof(QvConfigurationHeader, BufferSeconds) == 76 &&
              offsetof(QvConfigurationHeader, ChunkSize10ms) == 77 && offsetof(QvConfigurationHeader, Flags) == 78 &&
              offsetof(QvConfigurationHeader, HavePp) == 79 && offsetof(QvConfigurationHeader, ArmAfterBuild) == 80 &&
              offsetof(QvConfigurationHeader, Descriptor) == 81 && offsetof(QvConfigurationHeader, Padding) == 93);
static_assert(sizeof(bool) == 1);

// The entries are borrowed: they point into the caller's blob or into the
// configuration store's blocks and stay valid only while that memory does.
struct QvConfiguration : QvConfigurationHeader {
    std::vector<const QvConfigEntry*> Entries;

    const QvConfigurationHeader& Header() const noexcept
    {
        return *this;
    }
};
