#pragma once
// Collects what one verification decided and writes it as one statistics
// line through the process logger. Used by the thread of the pipeline
// operation only.
#include <cstdint>

#include "core/diagnostics/i_kpd_statistics.h"
#include "quorane/ozl_logger.h"
#include "quorane/speech_metadata.h"
#include "quorane/verify_status.h"

class KpdStatistics : public IKpdStatistics {
public:
    explicit KpdStatistics(OZLLogger::ILogger* logger);
    // Writes what is still collected.
    ~KpdStatistics() override;

    KpdStatistics(const KpdStatistics&) = delete;
    KpdStatistics& operator=(const KpdStatistics&) = delete;

    void OnMetadata(const KalvoSpeechMetadataEx& metadata) override;
    // Within one run of equal statuses the best-scoring record stays; a
    // change of status takes the newer record.
    void OnStatus(const VerifyStatusRecord& record) override;
    // One line when anything was given since the last flush; then empty.
    void Flush() override;

private:
    OZLLogger::ILogger* logger_;
    KalvoSpeechMetadataEx metadata_{};
    VerifyStatusRecord record_{};
    bool hasData_ = false;
    // Counter value of the last OnStatus; 0 while no record is kept.
    int64_t endCounter_ = 0;
};
