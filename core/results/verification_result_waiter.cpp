#include "core/results/verification_result_waiter.h"

#include <algorithm>

#include "platform/software_tracing.h"

QV_TRACE_FILE();

VerificationResultWaiter::VerificationResultWaiter(IKeyPhraseTracker* tracker, const uint64_t& timeoutMs)
    : tracker_(tracker), event_(std::make_unique<Event>()), record_(DefaultVerifyStatusRecord()),
      timeoutMs_(timeoutMs)
{
}

VerificationResultWaiter::~VerificationResultWaiter() = default;

void VerificationResultWaiter::ReportError(const GUID& moduleId, const NTSTATUS& status, const std::string& message)
{
    std::lock_guard<std::mutex> state(stateLock_);
    QV_TRACE(TRACE_LEVEL_ERROR, "VerificationResultWaiter::ReportError: module %!GUID!, status 0x%08X, %s", moduleId,
             status, message);
    // The tracker is not told: the reports of the current cycle stay with it.
    status_ = status;
    record_ = DefaultVerifyStatusRecord();
    event_->Set();
}

void VerificationResultWaiter::OnVerifyStatus(const VerifyStatusRecord& record)
{
    std::lock_guard<std::mutex> state(stateLock_);
    // A report that does not complete the cycle writes the default record,
    // replacing a verdict that no Wait has read yet.
    if (tracker_->OnResult(record, &record_)) {
        event_->Set();
    }
}

void VerificationResultWaiter::AddKeyPhrase(const GUID& phraseId)
{
    std::lock_guard<std::mutex> state(stateLock_);
    tracker_->AddKeyPhrase(phraseId);
}

void VerificationResultWaiter::RemoveKeyPhrase(const GUID& phraseId)
{
    std::lock_guard<std::mutex> state(stateLock_);
    tracker_->RemoveKeyPhrase(phraseId);
}

NTSTATUS VerificationResultWaiter::Wait(VerifyStatusRecord* out)
{
    return WaitFor(out, timeoutMs_);
}

NTSTATUS VerificationResultWaiter::Wait(VerifyStatusRecord* out,
                                        const std::optional<std::chrono::steady_clock::time_point>& deadline)
{
    if (!deadline) {
        return WaitFor(out, 0);
    }
    // Whole milliseconds, rounded up, and at least one: 0 would wait without
    // limit.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    return WaitFor(out, static_cast<uint64_t>(std::max<std::chrono::milliseconds::rep>(left.count(), 1)));
}

NTSTATUS VerificationResultWaiter::WaitFor(VerifyStatusRecord* out, uint64_t timeoutMs)
{
    std::lock_guard<std::mutex> wait(waitLock_);
    *out = DefaultVerifyStatusRecord();

    const bool woken = event_->Wait(timeoutMs);

    std::lock_guard<std::mutex> state(stateLock_);
    if (!woken) {
        // The request's whole time-out, of which this wait was the last part.
        QV_TRACE(TRACE_LEVEL_ERROR, "VerificationResultWaiter::Wait: no result within %llu ms",
                 static_cast<unsigned long long>(timeoutMs_));
        // A verdict or error that arrived since the time-out is left for
        // the next Wait.
        return STATUS_UNSUCCESSFUL;
    }
    // Read and clear in one step, so that a signal given in between cannot
    // be erased unseen.
    *out = record_;
    const NTSTATUS result = status_;
    ClearStateLocked();
    return result;
}

void VerificationResultWaiter::Reset()
{
    std::lock_guard<std::mutex> wait(waitLock_);
    std::lock_guard<std::mutex> state(stateLock_);
    ClearStateLocked();
    tracker_->Reset();
}

const GUID& VerificationResultWaiter::GetModuleId() const
{
    return kVerificationResultWaiterId;
}

void VerificationResultWaiter::ClearStateLocked()
{
    event_->Reset();
    record_ = DefaultVerifyStatusRecord();
    status_ = STATUS_SUCCESS;
}
