#pragma once
// The size of a configuration record inside a byte area, computed so that a
// lying DataLength can neither wrap the sum nor reach past the area.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "quorane/configuration_blobs.h"

// The record's DataLength, read without assuming alignment; the caller has
// made sure a whole minimal record is readable.
inline uint64_t ReadQvConfigEntryDataLength(const void* record) noexcept
{
    uint64_t dataLength = 0;
    std::memcpy(&dataLength, static_cast<const uint8_t*>(record) + offsetof(QvConfigEntry, DataLength),
                sizeof(dataLength));
    return dataLength;
}

// True, with *entrySize set, when the record at `record` fits the `remaining`
// bytes that start there. Reads DataLength only when a whole minimal record
// (57 bytes) is available; the record may sit at any alignment.
inline bool ReadQvConfigEntrySize(const void* record, uint64_t remaining, uint64_t* entrySize) noexcept
{
    if (record == nullptr || remaining < kQvConfigEntryMinSize) {
        return false;
    }
    const uint64_t dataLength = ReadQvConfigEntryDataLength(record);
    if (dataLength > remaining - kQvConfigEntryHeaderSize) {
        return false;
    }
    *entrySize = QvConfigEntrySize(dataLength);
    return true;
}

// The record's SubstageId, read without assuming alignment.
inline GUID ReadQvConfigEntrySubstage(const void* record) noexcept
{
    GUID id{};
    std::memcpy(&id, static_cast<const uint8_t*>(record) + offsetof(QvConfigEntry, SubstageId), sizeof(id));
    return id;
}
