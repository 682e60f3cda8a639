#pragma once
#include <cstdint>

#include "core/config/i_config_record_validator.h"

// Keeps the records a whole configuration is made of (containers,
// preprocessing, link markers, speaker identification) and skips the others.
class ConfigRecordValidator final : public IConfigRecordValidator {
public:
    int Validate(const QvConfigEntry* record, const uint64_t* remaining) override;
};
