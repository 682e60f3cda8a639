/*
 * Declares the store that gathers configuration parts from separate updates and assembles them on
 * request. What the updates bring is kept in the descriptor, the geometry, the preprocessing entry
 * and the phrase groups. Containers and markers are derived from these by GetConfiguration and
 * exist to back the pointers it hands out.
 */
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "core/config/i_wov_configuration_store.h"
#include "foundation/memory_block.h"
#include "quorane/configuration_blobs.h"

class WovConfigurationStore final : public IWovConfigurationStore {
public:
    WovConfigurationStore(uint8_t outputSampleBytes, uint8_t chunkSize10ms, uint8_t bufferSeconds);

    NTSTATUS UpdatePPConfiguration(const uint8_t* blob, uint64_t size) override;
    NTSTATUS UpdateWovConfiguration(const uint8_t* blob, uint64_t size) override;
    NTSTATUS UpdateReferenceWovConfiguration(const uint8_t* blob, uint64_t size) override;
    NTSTATUS GetConfiguration(QvConfiguration* out, const void** micGeometry) override;
    void Clear() override;

private:
    using Group = std::vector<std::unique_ptr<MemoryBlock>>;

    NTSTATUS ReadEntries(const uint8_t* blob, uint64_t size);
    NTSTATUS ReadEntry(const uint8_t*& cursor, uint64_t& remaining);
    NTSTATUS StorePreprocessingEntry(const uint8_t* data, uint64_t size);
    NTSTATUS BuildContainers(std::vector<const QvConfigEntry*>* result);
    void BuildMarkers(std::vector<const QvConfigEntry*>* result);
    void DropPreprocessingPart();
    void DropWovPart();

    std::unique_ptr<MemoryBlock> geometry_;
    std::vector<Group> phraseGroups_;
    /* Maps a phrase to its position in phraseGroups_, so groups may be appended but not reordered
       or removed singly. */
    std::map<GUID, size_t, GuidByteLess> phraseIndex_;
    std::unique_ptr<MemoryBlock> preprocessingEntry_;
    std::unique_ptr<WovFormatDescriptor> descriptor_;
    std::vector<std::unique_ptr<MemoryBlock>> containers_;
    /* Entries handed out point at these elements, so the vector must not reallocate once an
       address has been taken. */
    std::vector<QvConfigEntry> markers_;
    const uint64_t geometryHeaderSize_ = sizeof(MicGeometryBlock);
    const uint8_t outputSampleBytes_;
    const uint8_t chunkSize10ms_;
    const uint8_t bufferSeconds_;
};
