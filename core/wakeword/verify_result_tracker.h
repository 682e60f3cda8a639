#pragma once
// Keeps the phrase's 58-byte record: every status other than 5 is reported to
// the sink at once; the best-scoring status 5 since then is kept and reported,
// as status 5, when the stream ends. Used by the module's worker only; takes
// no lock.
#include "core/results/i_verify_status_sink.h"
#include "core/wakeword/i_verify_result_tracker.h"
#include "platform/types.h"

class VerifyResultTracker : public IVerifyResultTracker {
public:
    VerifyResultTracker(const GUID& phraseId, const GUID& vendorId, IVerifyStatusSink* sink);
    ~VerifyResultTracker() override = default;

    bool OnResult(const _Kalv_QV_Verify_Status& status) override;
    void Finalize() override;

private:
    IVerifyStatusSink* sink_;
    VerifyStatusRecord record_;
};
