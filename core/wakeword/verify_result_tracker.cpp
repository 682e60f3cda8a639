/*
 * Passes other statuses straight to the sink and holds the stream-end candidate in the same record
 * until Finalize sends it.
 */
#include "core/wakeword/verify_result_tracker.h"

VerifyResultTracker::VerifyResultTracker(const GUID& phraseId, const GUID& vendorId, IVerifyStatusSink* sink)
    : sink_(sink), record_{DefaultVerifyStatus(), vendorId, phraseId}
{
}

bool VerifyResultTracker::OnResult(const _Kalv_QV_Verify_Status& status)
{
    const uint32_t code = status.Status;
    if (code != kVerifyStatusStreamEnd) {
        record_.VerifyStatus = status;
        sink_->OnVerifyStatus(record_);
    } else {
        // A NaN never compares greater, so it is never kept.
        const float score = status.KpScoreResult;
        const float kept = record_.VerifyStatus.KpScoreResult;
        // A tie keeps the earlier status: after 0.7, a second 0.7 changes nothing.
        if (score > kept) {
            record_.VerifyStatus = status;
        }
    }
    return code == kVerifyStatusDetected || code == kVerifyStatusDefault;
}

void VerifyResultTracker::Finalize()
{
    // The record may still hold a status already reported, or the default, so the code is set
    // here.
    record_.VerifyStatus.Status = kVerifyStatusStreamEnd;
    sink_->OnVerifyStatus(record_);
    // Cleared after sending, so this stream's score does not compete with the next one's.
    record_.VerifyStatus = DefaultVerifyStatus();
}
