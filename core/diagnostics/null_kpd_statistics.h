#pragma once
// The statistics recorder used while statistics are off: ignores everything.
#include "core/diagnostics/i_kpd_statistics.h"

class NullKpdStatistics final : public IKpdStatistics {
public:
    void OnMetadata(const KalvoSpeechMetadataEx& /*metadata*/) override {}
    void OnStatus(const VerifyStatusRecord& /*record*/) override {}
    void Flush() override {}
};
