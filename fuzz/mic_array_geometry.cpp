// Checks and copies arbitrary bytes as a microphone-array geometry; an
// accepted geometry must come back byte for byte.
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/config/mic_array_geometry.h"
#include "foundation/host_memory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool heap = (SetAllocationMode(GetAllocationMode(), false), true);
    (void)heap;
    // An exact-size copy at an odd address, as the geometry sits in a blob.
    auto storage = std::make_unique<uint8_t[]>(size + 1);
    uint8_t* bytes = storage.get() + 1;
    if (size != 0) {
        std::memcpy(bytes, data, size);
    }
    const auto* geometry = reinterpret_cast<const KSAUDIO_MIC_ARRAY_GEOMETRY*>(bytes);
    const NTSTATUS valid = ValidateMicArrayGeometry(geometry, size);
    std::unique_ptr<MemoryBlock> copy;
    const NTSTATUS copied = CopyMicArrayGeometry(geometry, size, &copy);
    if (valid != copied) {
        __builtin_trap();
    }
    if (NT_SUCCESS(copied) && (copy == nullptr || copy->Size() != size || std::memcmp(copy->Data(), bytes, size) != 0)) {
        __builtin_trap();
    }
    return 0;
}
