/*
 * Collects the parts of a configuration that arrive in separate updates and joins them into one
 * QvConfiguration on request. UpdatePPConfiguration stores the format descriptor, an optional
 * microphone geometry and the preprocessing data, while the two wake-on-voice updates copy their
 * entries into groups by phrase. GetConfiguration then packs each group into one container entry
 * and adds a marker for it. The store owns the memory behind the entries it hands out, so they
 * must not be used after the next GetConfiguration, Clear or an update that replaces or drops
 * their part.
 */
#include "core/config/wov_configuration_store.h"

#include <cstring>

#include "core/config/audio_formats.h"
#include "core/config/config_entry_size.h"
#include "core/config/config_text.h"
#include "core/config/mic_array_geometry.h"
#include "foundation/pool_tags.h"
#include "foundation/safe_mem_copy.h"
#include "foundation/text_conversion.h"
#include "platform/software_tracing.h"

QV_TRACE_FILE();

namespace {

// The vendor under which the preprocessing library is registered.
// {70FC3A9A-D1BE-43F6-972C-62C9062E2607}
constexpr GUID kPreprocessingVendorId = {0x70FC3A9A, 0xD1BE, 0x43F6, {0x97, 0x2C, 0x62, 0xC9, 0x06, 0x2E, 0x26, 0x07}};

// Writes the 56 header bytes of an entry into a block of at least 57 bytes.
void WriteEntryHeader(uint8_t* destination, const GUID& substage, const GUID& vendor, const GUID& phrase,
                      uint64_t dataLength)
{
    // The fields are copied by offset, so the destination needs no alignment. The data behind the
    // header is left for the caller to fill.
    std::memcpy(destination + offsetof(QvConfigEntry, SubstageId), &substage, sizeof(GUID));
    std::memcpy(destination + offsetof(QvConfigEntry, VaVendorId), &vendor, sizeof(GUID));
    std::memcpy(destination + offsetof(QvConfigEntry, VaPhraseId), &phrase, sizeof(GUID));
    std::memcpy(destination + offsetof(QvConfigEntry, DataLength), &dataLength, sizeof(dataLength));
}

// Copies the GUID out instead of returning a reference, because an entry inside a caller's blob
// may start at an odd address.
GUID ReadGuidAt(const uint8_t* entry, size_t offset)
{
    GUID id{};
    std::memcpy(&id, entry + offset, sizeof(id));
    return id;
}

// The block tag of a wake-on-voice entry kind, or 0 for any other substage.
uint32_t WovEntryTag(const GUID& substage)
{
    if (substage == SubstageGuid(Substage::WovEntryKind1)) {
        return kPoolTagWovEntry;
    }
    if (substage == SubstageGuid(Substage::WovEntryKind2)) {
        return kPoolTagExtraWovEntry;
    }
    if (substage == SubstageGuid(Substage::WovEntryKind3)) {
        return kPoolTagReferenceWovEntry;
    }
    return 0;
}

} // namespace

WovConfigurationStore::WovConfigurationStore(uint8_t outputSampleBytes, uint8_t chunkSize10ms, uint8_t bufferSeconds)
    : outputSampleBytes_(outputSampleBytes), chunkSize10ms_(chunkSize10ms), bufferSeconds_(bufferSeconds)
{
}

// The blob holds a descriptor, then possibly a geometry block, then preprocessing data up to its
// end. A failure at any step, a missing blob included, drops the whole preprocessing part, even
// what an earlier successful call had stored.
NTSTATUS WovConfigurationStore::UpdatePPConfiguration(const uint8_t* blob, uint64_t size)
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "WovConfigurationStore::UpdatePPConfiguration: blob %p, size %llu", blob, size);
    NTSTATUS status = STATUS_SUCCESS;
    const uint8_t* cursor = blob;
    uint64_t remaining = size;
    if (blob == nullptr || size == 0) {
        QV_TRACE(TRACE_LEVEL_ERROR, "WovConfigurationStore::UpdatePPConfiguration: no blob");
        status = STATUS_INVALID_PARAMETER;
    } else if (remaining < sizeof(WovFormatDescriptor)) {
        QV_TRACE(TRACE_LEVEL_ERROR, "WovConfigurationStore::UpdatePPConfiguration: need %llu bytes, have %llu",
                 static_cast<uint64_t>(sizeof(WovFormatDescriptor)), remaining);
        status = STATUS_INVALID_PARAMETER;
    } else {
        descriptor_ = std::make_unique<WovFormatDescriptor>();
        std::memcpy(descriptor_.get(), cursor, sizeof(WovFormatDescriptor));
        // Bits become bytes, for example 16 becomes 2, so GetConfiguration can use the stored
        // descriptor without converting it again.
        descriptor_->ContainerSize >>= 3;
        cursor += sizeof(WovFormatDescriptor);
        remaining -= sizeof(WovFormatDescriptor);

        // The geometry block is optional and is recognised by its leading GUID. The length test
        // comes first so that the comparison stays inside the blob. If either test fails, these
        // bytes count as preprocessing data.
        if (remaining >= geometryHeaderSize_ && std::memcmp(cursor, &kMicGeometryBlockId, sizeof(GUID)) == 0) {
            uint16_t blockSize = 0;
            std::memcpy(&blockSize, cursor + offsetof(MicGeometryBlock, BlockSize), sizeof(blockSize));
            // BlockSize covers the block's own header as well as the geometry, so it is compared
            // with everything that remains from the cursor on.
            if (blockSize > remaining) {
                QV_TRACE(TRACE_LEVEL_ERROR,
                         "WovConfigurationStore::UpdatePPConfiguration: geometry block of %u bytes, %llu remain",
                         blockSize, remaining);
                status = STATUS_INVALID_PARAMETER;
            } else if (blockSize < geometryHeaderSize_) {
                // Refused before anything is subtracted from it.
                QV_TRACE(TRACE_LEVEL_ERROR,
                         "WovConfigurationStore::UpdatePPConfiguration: geometry block size %u below its header",
                         blockSize);
                status = STATUS_INVALID_PARAMETER_2;
            } else {
                // The geometry length is what BlockSize leaves after the header, and the copy
                // insists that it matches the microphone count. A geometry with 2 microphones
                // takes 18 + 24 = 42 bytes, so BlockSize has to be the header size plus 42.
                status = CopyMicArrayGeometry(
                    reinterpret_cast<const KSAUDIO_MIC_ARRAY_GEOMETRY*>(cursor + geometryHeaderSize_),
                    blockSize - geometryHeaderSize_, &geometry_);
                // The step is taken even when the copy failed. That does no harm, because the
                // status test below then keeps the cursor from being used.
                cursor += blockSize;
                remaining -= blockSize;
            }
        }
        // The remaining size may be 0 here, and the entry is then stored with a data length of 0.
        if (NT_SUCCESS(status)) {
            status = StorePreprocessingEntry(cursor, remaining);
        }
    }
    if (!NT_SUCCESS(status)) {
        QV_TRACE(TRACE_LEVEL_ERROR, "WovConfigurationStore::UpdatePPConfiguration: failed, status 0x%08X", status);
        DropPreprocessingPart();
    }
    QV_TRACE(TRACE_LEVEL_INFORMATION, "WovConfigurationStore::UpdatePPConfiguration: status 0x%08X", status);
    return status;
}

// Wraps the raw preprocessing bytes in an entry header, so that GetConfiguration can list them
// like any other entry. The vendor is the fixed one above and the phrase is null, since this data
// belongs to no single phrase.
NTSTATUS WovConfigurationStore::StorePreprocessingEntry(const uint8_t* data, uint64_t size)
{
    NTSTATUS status = MakeMemoryBlock(kPoolTypePaged, kPoolTagPreprocessingEntry, QvConfigEntrySize(size),
                                      &preprocessingEntry_);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    uint8_t* entry = preprocessingEntry_->Data();
    WriteEntryHeader(entry, SubstageGuid(Substage::Preprocessing), kPreprocessingVendorId, GUID_NULL, size);
    // The room offered to the copy leaves out the header that has just been written.
    return SafeMemCopy(entry + kQvConfigEntryHeaderSize, preprocessingEntry_->Size() - kQvConfigEntryHeaderSize, data,
                       size);
}

// Copies one entry from the cursor into a block of its own and files it under its phrase. Cursor
// and remaining are references, so the step past the entry is visible to the loop in ReadEntries.
NTSTATUS WovConfigurationStore::ReadEntry(const uint8_t*& cursor, uint64_t& remaining)
{
    uint64_t entrySize = 0;
    if (cursor == nullptr || remaining == 0) {
        QV_TRACE(TRACE_LEVEL_ERROR, "WovConfigurationStore::ReadEntry: nothing to read");
        return STATUS_INVALID_PARAMETER;
    }
    // The length named in the entry comes from the blob, so it is checked against the remaining
    // bytes before the cursor moves or a copy is made.
    if (!ReadQvConfigEntrySize(cursor, remaining, &entrySize)) {
        QV_TRACE(TRACE_LEVEL_ERROR, "WovConfigurationStore::ReadEntry: entry does not fit the %llu remaining bytes",
                 remaining);
        return STATUS_INVALID_PARAMETER;
    }
    const uint8_t* source = cursor;
    // With 250 bytes remaining, an entry of 100 bytes leaves 150 for the next call. The step is
    // taken before the kind is checked, so source keeps the start of the entry.
    cursor += entrySize;
    remaining -= entrySize;

    const GUID substage = ReadQvConfigEntrySubstage(source);
    const uint32_t tag = WovEntryTag(substage);
    // One entry of another kind fails the call, and through ReadEntries the whole update.
    if (tag == 0) {
        QV_TRACE(TRACE_LEVEL_ERROR, "WovConfigurationStore::ReadEntry: substage %S is no wake-on-voice entry",
                 GuidToWString(substage));
        return STATUS_INVALID_PARAMETER;
    }
    // The entry is copied because the store keeps it after the update has returned and the
    // caller's blob may be gone.
    std::unique_ptr<MemoryBlock> block;
    NTSTATUS status = MakeMemoryBlock(kPoolTypePaged, tag, entrySize, &block);
    if (NT_SUCCESS(status)) {
        status = SafeMemCopy(block->Data(), block->Size(), source, entrySize);
    }
    if (!NT_SUCCESS(status)) {
        QV_TRACE(TRACE_LEVEL_ERROR, "WovConfigurationStore::ReadEntry: no block of tag 0x%08X, status 0x%08X", tag,
                 status);
        return status;
    }
    const auto* entry = reinterpret_cast<const QvConfigEntry*>(block->Data());
    QV_TRACE(TRACE_LEVEL_INFORMATION, "WovConfigurationStore::ReadEntry: %S", QvConfigEntryToString(*entry));

    const GUID phrase = ReadGuidAt(block->Data(), offsetof(QvConfigEntry, VaPhraseId));
    auto found = phraseIndex_.find(phrase);
    if (found == phraseIndex_.end()) {
        // The index is the group count before the new group is added, which is the position the
        // next line fills. With two groups stored, a new phrase gets index 2. Swapping the two
        // lines would make the index one too high.
        found = phraseIndex_.emplace(phrase, phraseGroups_.size()).first;
        phraseGroups_.emplace_back();
    }
    // Blocks keep their order of arrival within a group. BuildContainers and BuildMarkers call
    // front() on the groups, so a new group must get its first block right here.
    phraseGroups_[found->second].push_back(std::move(block));
    return STATUS_SUCCESS;
}

NTSTATUS WovConfigurationStore::ReadEntries(const uint8_t* blob, uint64_t size)
{
    const uint8_t* cursor = blob;
    uint64_t remaining = size;
    NTSTATUS status = STATUS_SUCCESS;
    // The body runs once even for a size of 0, so that ReadEntry refuses an empty or null blob. A
    // loop that tested first would report success for it.
    do {
        status = ReadEntry(cursor, remaining);
    } while (NT_SUCCESS(status) && remaining != 0);
    return status;
}

// New entries are added to those already stored; nothing is cleared beforehand. A failure drops
// the whole wake-on-voice part, including entries from earlier calls and from
// UpdateReferenceWovConfiguration.
NTSTATUS WovConfigurationStore::UpdateWovConfiguration(const uint8_t* blob, uint64_t size)
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "WovConfigurationStore::UpdateWovConfiguration: blob %p, size %llu", blob, size);
    const NTSTATUS status = ReadEntries(blob, size);
    if (!NT_SUCCESS(status)) {
        QV_TRACE(TRACE_LEVEL_ERROR, "WovConfigurationStore::UpdateWovConfiguration: failed, status 0x%08X", status);
        DropWovPart();
    }
    QV_TRACE(TRACE_LEVEL_INFORMATION, "WovConfigurationStore::UpdateWovConfiguration: status 0x%08X", status);
    return status;
}

// Fills the same phrase groups as UpdateWovConfiguration and accepts the same three entry kinds.
// It differs in what happens on failure.
NTSTATUS WovConfigurationStore::UpdateReferenceWovConfiguration(const uint8_t* blob, uint64_t size)
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "WovConfigurationStore::UpdateReferenceWovConfiguration: blob %p, size %llu",
             blob, size);
    // Entries read before a failing one stay stored.
    const NTSTATUS status = ReadEntries(blob, size);
    if (!NT_SUCCESS(status)) {
        QV_TRACE(TRACE_LEVEL_ERROR, "WovConfigurationStore::UpdateReferenceWovConfiguration: failed, status 0x%08X",
                 status);
    }
    QV_TRACE(TRACE_LEVEL_INFORMATION, "WovConfigurationStore::UpdateReferenceWovConfiguration: status 0x%08X",
             status);
    return status;
}

// Fills *out with borrowed pointers into the store's blocks, and *micGeometry with the stored
// geometry or null. The containers are rebuilt on each call that gets past the argument check.
NTSTATUS WovConfigurationStore::GetConfiguration(QvConfiguration* out, const void** micGeometry)
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "WovConfigurationStore::GetConfiguration: entry");
    if (out == nullptr || micGeometry == nullptr) {
        QV_TRACE(TRACE_LEVEL_ERROR, "WovConfigurationStore::GetConfiguration: no output, status 0x%08X",
                 STATUS_INVALID_PARAMETER);
        return STATUS_INVALID_PARAMETER;
    }
    std::vector<const QvConfigEntry*> containers;
    // Done before the outputs are touched, so a failure here leaves both as the caller passed
    // them.
    NTSTATUS status = BuildContainers(&containers);
    if (!NT_SUCCESS(status)) {
        QV_TRACE(TRACE_LEVEL_INFORMATION, "WovConfigurationStore::GetConfiguration: status 0x%08X", status);
        return status;
    }
    *micGeometry = geometry_ != nullptr ? geometry_->Data() : nullptr;
    // Without a stored descriptor, the descriptor, formats, flags, HavePp and ArmAfterBuild in
    // *out keep the values the caller gave them.
    if (descriptor_ != nullptr) {
        out->Descriptor = *descriptor_;
        status = BuildAudioFormats(descriptor_.get(), outputSampleBytes_, *micGeometry, out);
        out->HavePp = descriptor_->HavePp != 0;
        out->Flags = descriptor_->Flags;
        // Set whatever the descriptor's flags say, unlike in WovConfigurationParser, which takes
        // it from a flag bit.
        out->ArmAfterBuild = true;
        if (!NT_SUCCESS(status)) {
            QV_TRACE(TRACE_LEVEL_INFORMATION, "WovConfigurationStore::GetConfiguration: status 0x%08X", status);
            return status;
        }
    }
    out->ChunkSize10ms = chunkSize10ms_;
    out->BufferSeconds = bufferSeconds_;
    // The check is handed the whole configuration, so the chunk size and buffer seconds are set
    // before it.
    status = CheckRingCapacities(*out);
    if (!NT_SUCCESS(status)) {
        QV_TRACE(TRACE_LEVEL_INFORMATION, "WovConfigurationStore::GetConfiguration: status 0x%08X", status);
        return status;
    }

    std::vector<const QvConfigEntry*> markers;
    BuildMarkers(&markers);
    // Entries left in *out by an earlier use are removed first. The new order is preprocessing
    // entry, containers, markers, so a preprocessing entry and two phrases give 1 + 2 + 2 = 5
    // entries.
    out->Entries.clear();
    if (preprocessingEntry_ != nullptr) {
        out->Entries.push_back(reinterpret_cast<const QvConfigEntry*>(preprocessingEntry_->Data()));
    }
    out->Entries.insert(out->Entries.end(), containers.begin(), containers.end());
    out->Entries.insert(out->Entries.end(), markers.begin(), markers.end());
    QV_TRACE(TRACE_LEVEL_INFORMATION, "WovConfigurationStore::GetConfiguration: status 0x%08X, entries %llu", status,
             static_cast<uint64_t>(out->Entries.size()));
    return status;
}

// Packs each phrase group into one entry whose data is the group's complete entries, headers
// included, laid back to back. The blocks belong to containers_, and result only borrows their
// addresses. A failure empties both, so no pointer to a freed block is left in result.
NTSTATUS WovConfigurationStore::BuildContainers(std::vector<const QvConfigEntry*>* result)
{
    containers_.clear();
    result->clear();
    for (const Group& group : phraseGroups_) {
        uint64_t total = 0;
        for (const auto& block : group) {
            total += block->Size();
        }
        std::unique_ptr<MemoryBlock> container;
        NTSTATUS status = MakeMemoryBlock(kPoolTypePaged, kPoolTagWovEntry, QvConfigEntrySize(total), &container);
        if (!NT_SUCCESS(status)) {
            QV_TRACE(TRACE_LEVEL_ERROR, "WovConfigurationStore::BuildContainers: no block, status 0x%08X", status);
            result->clear();
            containers_.clear();
            return status;
        }
        // The container takes vendor and phrase from the group's first entry. The phrase is the
        // same throughout the group, but the vendors of later entries are not compared.
        const uint8_t* first = group.front()->Data();
        uint8_t* destination = container->Data();
        WriteEntryHeader(destination, SubstageGuid(Substage::WakeWordContainer),
                         ReadGuidAt(first, offsetof(QvConfigEntry, VaVendorId)),
                         ReadGuidAt(first, offsetof(QvConfigEntry, VaPhraseId)), total);
        // For entries of 100 and 200 bytes the data length is 300. The first is copied to offset
        // 56, the second to 156, and the offset ends at 356.
        uint64_t offset = kQvConfigEntryHeaderSize;
        for (const auto& block : group) {
            status = SafeMemCopy(destination + offset, container->Size() - offset, block->Data(), block->Size());
            if (!NT_SUCCESS(status)) {
                QV_TRACE(TRACE_LEVEL_ERROR,
                         "WovConfigurationStore::BuildContainers: copy of phrase %S substage %S failed, status 0x%08X",
                         GuidToWString(ReadGuidAt(block->Data(), offsetof(QvConfigEntry, VaPhraseId))),
                         GuidToWString(ReadGuidAt(block->Data(), offsetof(QvConfigEntry, SubstageId))), status);
                result->clear();
                containers_.clear();
                return status;
            }
            offset += block->Size();
        }
        // The address is noted before the container is moved. Moving the pointer object does not
        // move the block it owns, so the address also holds when containers_ grows.
        result->push_back(reinterpret_cast<const QvConfigEntry*>(destination));
        containers_.push_back(std::move(container));
    }
    return STATUS_SUCCESS;
}

// Adds one marker per phrase group, in the same order as the containers. A marker carries no data,
// just the group's phrase and the vendor of the preprocessing entry, or a null vendor when there
// is no such entry.
void WovConfigurationStore::BuildMarkers(std::vector<const QvConfigEntry*>* result)
{
    markers_.clear();
    // Room for every marker first, so that the addresses handed out stay put.
    markers_.reserve(phraseGroups_.size());
    const GUID vendor = preprocessingEntry_ != nullptr
                            ? ReadGuidAt(preprocessingEntry_->Data(), offsetof(QvConfigEntry, VaVendorId))
                            : GUID_NULL;
    for (const Group& group : phraseGroups_) {
        QvConfigEntry marker{};
        marker.SubstageId = SubstageGuid(Substage::LinkMarker);
        marker.VaVendorId = vendor;
        marker.VaPhraseId = ReadGuidAt(group.front()->Data(), offsetof(QvConfigEntry, VaPhraseId));
        marker.DataLength = 0;
        marker.Data[0] = 0;
        markers_.push_back(marker);
        result->push_back(&markers_.back());
    }
}

// Frees the memory behind the geometry and the preprocessing entry, so pointers to them from an
// earlier GetConfiguration end here.
void WovConfigurationStore::DropPreprocessingPart()
{
    descriptor_.reset();
    geometry_.reset();
    preprocessingEntry_.reset();
}

void WovConfigurationStore::DropWovPart()
{
    // Groups and index must be cleared together, because the index holds positions in the group
    // list. A leftover index would send a known phrase to a group that no longer exists.
    phraseGroups_.clear();
    phraseIndex_.clear();
    containers_.clear();
}

void WovConfigurationStore::Clear()
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "WovConfigurationStore::Clear: entry");
    DropPreprocessingPart();
    DropWovPart();
    QV_TRACE(TRACE_LEVEL_INFORMATION, "WovConfigurationStore::Clear: exit");
}
