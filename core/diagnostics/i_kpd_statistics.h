#pragma once
// Records one key-phrase-detection statistics line per decided verification.
#include "quorane/verify_status.h"

struct KalvoSpeechMetadataEx;

class IKpdStatistics {
public:
    virtual ~IKpdStatistics() = default;
    virtual void OnMetadata(const KalvoSpeechMetadataEx& metadata) = 0;
    virtual void OnStatus(const VerifyStatusRecord& record) = 0;
    virtual void Flush() = 0;
};
