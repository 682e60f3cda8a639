/*
 * Turns one whole-configuration blob into a QvConfiguration. Parse copies the fixed fields out of
 * the blob, derives the audio formats from them, and then hands the record area behind the fixed
 * part to SplitRecords. SplitRecords walks the records one after another and lets the validator
 * decide which of them become entries. The order matters: the header fields must be set before the
 * formats are built and checked, and the record area must be known to fit before it is walked.
 */
#include "core/config/wov_configuration_parser.h"

#include <cstring>
#include <utility>

#include "core/config/audio_formats.h"
#include "core/config/config_entry_size.h"
#include "core/config/config_text.h"
#include "foundation/text_conversion.h"
#include "platform/software_tracing.h"

QV_TRACE_FILE();

WovConfigurationParser::WovConfigurationParser(std::unique_ptr<IConfigRecordValidator>&& validator,
                                               uint8_t outputSampleBytes, uint8_t chunkSize10ms,
                                               uint8_t bufferSeconds)
    : validator_(std::move(validator)),
      outputSampleBytes_(outputSampleBytes),
      chunkSize10ms_(chunkSize10ms),
      bufferSeconds_(bufferSeconds)
{
}

NTSTATUS WovConfigurationParser::Parse(const uint8_t* blob, const uint64_t* size, const void* micGeometry,
                                       QvConfiguration* out)
{
    // The trace runs ahead of the argument check, so a null size has to be handled here as well.
    QV_TRACE(TRACE_LEVEL_INFORMATION, "WovConfigurationParser::Parse: blob %p, size %llu", blob,
             size != nullptr ? *size : 0);
    // The minimum length also keeps the later subtraction of the fixed part from *size from
    // wrapping below zero.
    if (blob == nullptr || size == nullptr || out == nullptr || *size < sizeof(QvConfigurationBlob)) {
        QV_TRACE(TRACE_LEVEL_ERROR, "WovConfigurationParser::Parse: no blob or blob too short, status 0x%08X",
                 STATUS_INVALID_PARAMETER);
        return STATUS_INVALID_PARAMETER;
    }

    std::memcpy(&out->Descriptor, blob + offsetof(QvConfigurationBlob, Descriptor), sizeof(WovFormatDescriptor));
    // The blob gives the container size in bits and the configuration keeps it in bytes, so 32
    // becomes 4. This has to happen before BuildAudioFormats is given the descriptor.
    out->Descriptor.ContainerSize >>= 3;
    std::memcpy(&out->ConfigurationTag, blob + offsetof(QvConfigurationBlob, ConfigurationTag),
                sizeof(out->ConfigurationTag));
    // A nonzero value of any size becomes plain true, while Flags below keeps its bits as they
    // came.
    out->HavePp = out->Descriptor.HavePp != 0;
    out->Flags = out->Descriptor.Flags;
    out->ArmAfterBuild = (out->Descriptor.Flags & kWovFlagArmAfterBuild) != 0;
    out->ChunkSize10ms = chunkSize10ms_;
    out->BufferSeconds = bufferSeconds_;

    NTSTATUS status = BuildAudioFormats(&out->Descriptor, outputSampleBytes_, micGeometry, out);
    if (NT_SUCCESS(status)) {
        status = CheckRingCapacities(*out);
    }
    // On this path the header fields of *out are already written, but no record has been looked
    // at.
    if (!NT_SUCCESS(status)) {
        return status;
    }

    uint32_t recordAreaLength = 0;
    std::memcpy(&recordAreaLength, blob + offsetof(QvConfigurationBlob, RecordAreaLength), sizeof(recordAreaLength));
    // Widened to 64 bits to match the size it is compared with. An area shorter than the rest of
    // the blob is accepted, and the bytes behind it are ignored.
    const uint64_t areaLength = recordAreaLength;
    QV_TRACE(TRACE_LEVEL_INFORMATION, "WovConfigurationParser::Parse: record area length %llu", areaLength);
    // The walk may not rely on the caller's length alone: it must stay inside
    // the blob.
    if (areaLength > *size - sizeof(QvConfigurationBlob)) {
        QV_TRACE(TRACE_LEVEL_ERROR,
                 "WovConfigurationParser::Parse: record area length %llu exceeds the %llu bytes after the header, "
                 "status 0x%08X",
                 areaLength, *size - sizeof(QvConfigurationBlob), STATUS_INVALID_PARAMETER);
        return STATUS_INVALID_PARAMETER;
    }

    // An area of length 0 succeeds and adds no entries.
    status = SplitRecords(blob + sizeof(QvConfigurationBlob), areaLength, out);
    if (NT_SUCCESS(status)) {
        QV_TRACE(TRACE_LEVEL_INFORMATION,
                 "WovConfigurationParser::Parse: tag %u, buffer seconds %u, chunk size %u, flags %u, have pp %u, "
                 "entries %llu",
                 out->ConfigurationTag, out->BufferSeconds, out->ChunkSize10ms, out->Flags,
                 static_cast<unsigned>(out->HavePp), static_cast<uint64_t>(out->Entries.size()));
        QV_TRACE(TRACE_LEVEL_INFORMATION, "WovConfigurationParser::Parse: %s", WovFormatToString(out->Descriptor));
        for (size_t i = 0; i < kQvFormatCount; ++i) {
            QV_TRACE(TRACE_LEVEL_INFORMATION, "WovConfigurationParser::Parse: format %llu: %s",
                     static_cast<uint64_t>(i), WaveFormatToString(out->Formats[i]));
        }
    }
    QV_TRACE(TRACE_LEVEL_INFORMATION, "WovConfigurationParser::Parse: status 0x%08X", status);
    return status;
}

// Walks records that lie back to back, each starting where the previous one ends. The caller must
// have checked that length bytes are readable at area.
NTSTATUS WovConfigurationParser::SplitRecords(const uint8_t* area, uint64_t length, QvConfiguration* out)
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "WovConfigurationParser::SplitRecords: length %llu", length);
    uint64_t offset = 0;
    while (offset < length) {
        const uint8_t* record = area + offset;
        QV_TRACE(TRACE_LEVEL_INFORMATION, "WovConfigurationParser::SplitRecords: offset %llu, record %p", offset,
                 record);
        // Both the validator and the size reader get the bytes left from this record on, not the
        // length of the whole area.
        const uint64_t remaining = length - offset;
        const int answer = validator_->Validate(reinterpret_cast<const QvConfigEntry*>(record), &remaining);
        // The walk steps by a size it checks itself, whatever the validator says.
        uint64_t entrySize = 0;
        // The size is not read at all once the validator has found the record too small.
        if (answer == IConfigRecordValidator::kTooSmall || !ReadQvConfigEntrySize(record, remaining, &entrySize)) {
            QV_TRACE(TRACE_LEVEL_ERROR,
                     "WovConfigurationParser::SplitRecords: record at offset %llu does not fit %llu bytes, "
                     "status 0x%08X",
                     offset, remaining, STATUS_UNSUCCESSFUL);
            // One bad record voids the whole list, so the caller is not left with the records in
            // front of it.
            out->Entries.clear();
            return STATUS_UNSUCCESSFUL;
        }
        // A record with some other answer is passed over without an error, and the walk still
        // steps across it.
        if (answer == IConfigRecordValidator::kKeep) {
            const auto* entry = reinterpret_cast<const QvConfigEntry*>(record);
            QV_TRACE(TRACE_LEVEL_INFORMATION,
                     "WovConfigurationParser::SplitRecords: keep %S, data length %llu, offset %llu, record %p",
                     GuidToWString(ReadQvConfigEntrySubstage(record)), ReadQvConfigEntryDataLength(record), offset,
                     record);
            out->Entries.push_back(entry);
        }
        // Two records of 100 and 60 bytes move the offset from 0 to 100 and then 160, which ends
        // the loop when length is 160.
        offset += entrySize;
    }
    QV_TRACE(TRACE_LEVEL_INFORMATION, "WovConfigurationParser::SplitRecords: status 0x%08X, entries %llu",
             STATUS_SUCCESS, static_cast<uint64_t>(out->Entries.size()));
    return STATUS_SUCCESS;
}
