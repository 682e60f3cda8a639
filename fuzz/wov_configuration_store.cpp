// Feeds a wake-on-voice, a reference wake-on-voice and a preprocessing blob to
// the configuration store, assembles the configuration and reads every entry
// and the geometry whole. Input layout: 16-bit length of the wake-on-voice
// blob, 16-bit length of the reference blob, the two blobs, then the
// preprocessing blob (the rest).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/config/config_entry_size.h"
#include "core/config/mic_array_geometry.h"
#include "core/config/wov_configuration_store.h"
#include "foundation/host_memory.h"

namespace {

// An exact-size heap copy of one part of the input.
std::unique_ptr<uint8_t[]> Copy(const uint8_t* data, size_t size)
{
    auto copy = std::make_unique<uint8_t[]>(size);
    if (size != 0) {
        std::memcpy(copy.get(), data, size);
    }
    return copy;
}

uint8_t ReadAll(const uint8_t* bytes, uint64_t size)
{
    uint8_t sum = 0;
    for (uint64_t i = 0; i < size; ++i) {
        sum = static_cast<uint8_t>(sum + bytes[i]);
    }
    return sum;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool heap = (SetAllocationMode(GetAllocationMode(), false), true);
    (void)heap;
    if (size < 4) {
        return 0;
    }
    uint16_t lengths[2];
    std::memcpy(lengths, data, sizeof(lengths));
    size_t offset = 4;
    const size_t wovSize = std::min<size_t>(lengths[0], size - offset);
    auto wov = Copy(data + offset, wovSize);
    offset += wovSize;
    const size_t referenceSize = std::min<size_t>(lengths[1], size - offset);
    auto reference = Copy(data + offset, referenceSize);
    offset += referenceSize;
    const size_t ppSize = size - offset;
    auto pp = Copy(data + offset, ppSize);

    WovConfigurationStore store(2, 1, 10);
    store.Clear();
    store.UpdateWovConfiguration(wovSize != 0 ? wov.get() : nullptr, wovSize);
    store.UpdateReferenceWovConfiguration(referenceSize != 0 ? reference.get() : nullptr, referenceSize);
    store.UpdatePPConfiguration(ppSize != 0 ? pp.get() : nullptr, ppSize);
    // The caller's blobs are gone before the assembly: the store must hold copies.
    wov.reset();
    reference.reset();
    pp.reset();

    QvConfiguration config;
    const void* geometry = nullptr;
    if (!NT_SUCCESS(store.GetConfiguration(&config, &geometry))) {
        return 0;
    }
    volatile uint8_t sum = 0;
    for (const QvConfigEntry* entry : config.Entries) {
        const uint64_t entrySize = QvConfigEntrySize(ReadQvConfigEntryDataLength(entry));
        sum = static_cast<uint8_t>(sum + ReadAll(reinterpret_cast<const uint8_t*>(entry), entrySize));
    }
    if (geometry != nullptr) {
        const auto* micGeometry = static_cast<const KSAUDIO_MIC_ARRAY_GEOMETRY*>(geometry);
        sum = static_cast<uint8_t>(sum + ReadAll(static_cast<const uint8_t*>(geometry),
                                                 GetMicArrayGeometrySize(micGeometry)));
    }
    return 0;
}
