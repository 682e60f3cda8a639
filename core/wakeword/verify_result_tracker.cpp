#include "core/wakeword/verify_result_tracker.h"

VerifyResultTracker::VerifyResultTracker(const GUID& phraseId, const GUID& vendorId, IVerifyStatusSink* sink)
    : m_sink(sink), m_record{DefaultVerifyStatus(), vendorId, phraseId}
{
}

bool VerifyResultTracker::OnResult(const _Kalv_QV_Verify_Status& status)
{
    const uint32_t code = status.Status;
    if (code != kVerifyStatusStreamEnd) {
        m_record.VerifyStatus = status;
        m_sink->OnVerifyStatus(m_record);
    } else {
        // A NaN never compares greater, so it is never kept.
        const float score = status.KpScoreResult;
        const float kept = m_record.VerifyStatus.KpScoreResult;
        if (score > kept) {
            m_record.VerifyStatus = status;
        }
    }
    return code == kVerifyStatusDetected || code == kVerifyStatusDefault;
}

void VerifyResultTracker::Finalize()
{
    m_record.VerifyStatus.Status = kVerifyStatusStreamEnd;
    m_sink->OnVerifyStatus(m_record);
    m_record.VerifyStatus = DefaultVerifyStatus();
}
