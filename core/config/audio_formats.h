#pragma once
// The four PCM formats of the processing graph, derived from the capture
// descriptor.
#include <cstdint>

#include "core/config/qv_configuration.h"
#include "platform/types.h"
#include "quorane/configuration_blobs.h"

// Channels of the preprocessed output: 1 whenever there is a microphone. The
// geometry is passed in but does not change the count.
NTSTATUS GetOutputChannelCount(const void* micGeometry, uint16_t micChannels, uint16_t* outChannels);

// Writes out->Formats from a descriptor whose ContainerSize is in bytes. A
// descriptor whose formats cannot be represented (a channel sum, block
// alignment or byte rate that would overflow its field) is refused with
// STATUS_INVALID_PARAMETER; on any failure nothing is written.
NTSTATUS BuildAudioFormats(const WovFormatDescriptor* descriptor, uint8_t outputSampleBytes, const void* micGeometry,
                           QvConfiguration* out);

// Refuses with STATUS_INVALID_PARAMETER a configuration whose graph would need
// a ring larger than kMaxRingCapacity: each ring holds BufferSeconds of one of
// its formats. Checked while parsing, before any storage is allocated.
NTSTATUS CheckRingCapacities(const QvConfiguration& configuration);
