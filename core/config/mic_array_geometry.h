#pragma once
// Size, check and copy of a microphone-array geometry: an 18-byte header
// whose last field is the microphone count, then 12 bytes per microphone.
// The bytes are otherwise carried unchanged.
#include <cstdint>
#include <memory>

#include "foundation/memory_block.h"
#include "platform/types.h"

uint64_t GetMicArrayGeometrySize(const KSAUDIO_MIC_ARRAY_GEOMETRY* geometry);

// 0xC00000EF for a null geometry; 0xC00000F0 when size is too short to hold
// the count or does not match it.
NTSTATUS ValidateMicArrayGeometry(const KSAUDIO_MIC_ARRAY_GEOMETRY* geometry, uint64_t size);

// Validates, then replaces *out with a "QVpm" block holding a copy. A failed
// check leaves *out as it was.
NTSTATUS CopyMicArrayGeometry(const KSAUDIO_MIC_ARRAY_GEOMETRY* geometry, uint64_t size,
                              std::unique_ptr<MemoryBlock>* out);
