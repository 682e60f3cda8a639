#pragma once
// A verify request's input buffer, parsed in place.
#include <cstdint>

#include "quorane/speech_metadata.h"

class IVerifyData {
public:
    virtual ~IVerifyData() = default;
    virtual const uint32_t* GetVersion() = 0;
    virtual void GetSpeechData(const uint8_t** data, uint64_t* size) = 0;
    // Null when the buffer carries no metadata.
    virtual const KalvoSpeechMetadataEx* GetMetadata() = 0;
};
