#pragma once
// Turns a phrase's per-chunk engine statuses into status reports.
#include "quorane/verify_status.h"

class IVerifyResultTracker {
public:
    virtual ~IVerifyResultTracker() = default;
    // True when the status is 7 or 4 (worth a timing line).
    virtual bool OnResult(const _Kalv_QV_Verify_Status& status) = 0;
    // The stream has ended.
    virtual void Finalize() = 0;
};
