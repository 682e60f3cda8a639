/*
 * Sorts a configuration record by its substage: the listed ones are kept, others skipped.
 */
#include "core/config/config_record_validator.h"

#include "core/config/config_entry_size.h"

int ConfigRecordValidator::Validate(const QvConfigEntry* record, const uint64_t* remaining)
{
    uint64_t entrySize = 0;
    // The size check comes first because it guarantees that a whole minimal record, including the
    // substage read next, is readable.
    if (remaining == nullptr || !ReadQvConfigEntrySize(record, *remaining, &entrySize)) {
        return kTooSmall;
    }
    const GUID substage = ReadQvConfigEntrySubstage(record);
    for (Substage kept : {Substage::WakeWordContainer, Substage::Preprocessing, Substage::LinkMarker,
                          Substage::SpeakerId}) {
        if (substage == SubstageGuid(kept)) {
            return kKeep;
        }
    }
    return kSkip;
}
