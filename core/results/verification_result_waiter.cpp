#include "core/results/verification_result_waiter.h"

#include "platform/software_tracing.h"

QV_TRACE_FILE();

VerificationResultWaiter::VerificationResultWaiter(IKeyPhraseTracker* tracker, const uint64_t& timeoutMs)
    : m_tracker(tracker), m_event(std::make_unique<Event>()), m_record(DefaultVerifyStatusRecord()),
      m_timeoutMs(timeoutMs)
{
}

VerificationResultWaiter::~VerificationResultWaiter() = default;

void VerificationResultWaiter::ReportError(const GUID& moduleId, const NTSTATUS& status, const std::string& message)
{
    std::lock_guard<std::mutex> state(m_stateLock);
    QV_TRACE(TRACE_LEVEL_ERROR, "VerificationResultWaiter::ReportError: module %!GUID!, status 0x%08X, %s", moduleId,
             status, message);
    // The tracker is not told: the reports of the current cycle stay with it.
    m_status = status;
    m_record = DefaultVerifyStatusRecord();
    m_event->Set();
}

void VerificationResultWaiter::OnVerifyStatus(const VerifyStatusRecord& record)
{
    std::lock_guard<std::mutex> state(m_stateLock);
    // A report that does not complete the cycle writes the default record,
    // replacing a verdict that no Wait has read yet.
    if (m_tracker->OnResult(record, &m_record)) {
        m_event->Set();
    }
}

void VerificationResultWaiter::AddKeyPhrase(const GUID& phraseId)
{
    std::lock_guard<std::mutex> state(m_stateLock);
    m_tracker->AddKeyPhrase(phraseId);
}

void VerificationResultWaiter::RemoveKeyPhrase(const GUID& phraseId)
{
    std::lock_guard<std::mutex> state(m_stateLock);
    m_tracker->RemoveKeyPhrase(phraseId);
}

NTSTATUS VerificationResultWaiter::Wait(VerifyStatusRecord* out)
{
    std::lock_guard<std::mutex> wait(m_waitLock);
    *out = DefaultVerifyStatusRecord();

    const bool woken = m_event->Wait(m_timeoutMs);

    std::lock_guard<std::mutex> state(m_stateLock);
    if (!woken) {
        QV_TRACE(TRACE_LEVEL_ERROR, "VerificationResultWaiter::Wait: no result within %llu ms",
                 static_cast<unsigned long long>(m_timeoutMs));
        // A verdict or error that arrived since the time-out is left for
        // the next Wait.
        return STATUS_UNSUCCESSFUL;
    }
    // Read and clear in one step, so that a signal given in between cannot
    // be erased unseen.
    *out = m_record;
    const NTSTATUS result = m_status;
    ClearStateLocked();
    return result;
}

void VerificationResultWaiter::Reset()
{
    std::lock_guard<std::mutex> wait(m_waitLock);
    std::lock_guard<std::mutex> state(m_stateLock);
    ClearStateLocked();
    m_tracker->Reset();
}

const GUID& VerificationResultWaiter::GetModuleId() const
{
    return kVerificationResultWaiterId;
}

void VerificationResultWaiter::ClearStateLocked()
{
    m_event->Reset();
    m_record = DefaultVerifyStatusRecord();
    m_status = STATUS_SUCCESS;
}
