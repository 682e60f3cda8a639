#pragma once
// Decides, for one record of a whole-configuration blob, whether the parser
// keeps it, skips it, or must stop because it does not fit.
#include <cstdint>

#include "quorane/configuration_blobs.h"

class IConfigRecordValidator {
public:
    // Validate's answers.
    static constexpr int kKeep = 0;
    static constexpr int kTooSmall = 1;
    static constexpr int kSkip = 2;

    virtual ~IConfigRecordValidator() = default;
    virtual int Validate(const QvConfigEntry* record, const uint64_t* remaining) = 0;
};
