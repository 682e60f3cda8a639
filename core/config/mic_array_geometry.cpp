/*
 * Checks a microphone-array geometry against the size its caller claims and copies it into an
 * owned memory block. The microphone count inside the geometry gives the expected size, and
 * ValidateMicArrayGeometry accepts no other. CopyMicArrayGeometry runs that check first, so the
 * block it asks for has exactly the length the count calls for.
 */
#include "core/config/mic_array_geometry.h"

#include <cstddef>
#include <cstring>

#include "foundation/pool_tags.h"
#include "foundation/safe_mem_copy.h"
#include "platform/software_tracing.h"
#include "quorane/configuration_blobs.h"

QV_TRACE_FILE();

namespace {

// The count, read without assuming alignment: the geometry usually sits at an
// odd offset of a caller's blob.
uint16_t ReadMicrophoneCount(const KSAUDIO_MIC_ARRAY_GEOMETRY* geometry)
{
    uint16_t count = 0;
    std::memcpy(&count, reinterpret_cast<const uint8_t*>(geometry) + offsetof(KSAUDIO_MIC_ARRAY_GEOMETRY,
                                                                               usNumberOfMicrophones),
                sizeof(count));
    return count;
}

} // namespace

uint64_t GetMicArrayGeometrySize(const KSAUDIO_MIC_ARRAY_GEOMETRY* geometry)
{
    // With 4 microphones this is 18 + 12 * 4 = 66 bytes. The count comes from the header, so the
    // caller must already know that the whole header is readable.
    return kMicArrayGeometryHeaderSize + kMicCoordinatesSize * ReadMicrophoneCount(geometry);
}

NTSTATUS ValidateMicArrayGeometry(const KSAUDIO_MIC_ARRAY_GEOMETRY* geometry, uint64_t size)
{
    if (geometry == nullptr) {
        QV_TRACE(TRACE_LEVEL_ERROR, "ValidateMicArrayGeometry: no geometry, status 0x%08X", STATUS_INVALID_PARAMETER_1);
        return STATUS_INVALID_PARAMETER_1;
    }
    // This test has to come before GetMicArrayGeometrySize, which reads the count at the end of
    // the header.
    if (size < kMicArrayGeometryHeaderSize) {
        QV_TRACE(TRACE_LEVEL_ERROR, "ValidateMicArrayGeometry: %llu bytes cannot hold the header, status 0x%08X",
                 size, STATUS_INVALID_PARAMETER_2);
        return STATUS_INVALID_PARAMETER_2;
    }
    const uint64_t expected = GetMicArrayGeometrySize(geometry);
    // A buffer that is too long is refused just like one that is too short.
    if (size != expected) {
        QV_TRACE(TRACE_LEVEL_ERROR, "ValidateMicArrayGeometry: size %llu, expected %llu, status 0x%08X", size,
                 expected, STATUS_INVALID_PARAMETER_2);
        return STATUS_INVALID_PARAMETER_2;
    }
    return STATUS_SUCCESS;
}

NTSTATUS CopyMicArrayGeometry(const KSAUDIO_MIC_ARRAY_GEOMETRY* geometry, uint64_t size,
                              std::unique_ptr<MemoryBlock>* out)
{
    NTSTATUS status = ValidateMicArrayGeometry(geometry, size);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Tested after the geometry, so a bad geometry is reported first.
    if (out == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    status = MakeMemoryBlock(kPoolTypePaged, kPoolTagMicGeometry, size, out);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    return SafeMemCopy((*out)->Data(), (*out)->Size(), geometry, size);
}
