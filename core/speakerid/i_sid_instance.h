/*
 * Hides the engine handle and the way calls reach the engine from the code that uses it.
 */
#pragma once
// One speaker-identification engine instance; answers the engine's statuses.
#include <cstdint>

#include "platform/types.h"
#include "quorane/speaker_identification_engine.h"

class ISidInstance {
public:
    virtual ~ISidInstance() = default;
    virtual int32_t UpdateConfiguration(const tWAVEFORMATEX& format, const uint8_t* data, uint64_t size) = 0;
    // keyphraseBegin and keyphraseEnd are byte offsets into data; a negative return value means
    // failure.
    virtual int32_t Identify(const uint8_t* data, uint64_t size, uint64_t keyphraseBegin, uint64_t keyphraseEnd,
                             _Kalv_QV_Speaker_Identify_Status& result) = 0;
    virtual int32_t Reset() = 0;
    virtual const GUID& GetVendorId() = 0;
};
