#pragma once
// The one result sink of a processing graph: feeds every status report to the
// key-phrase tracker and wakes the waiting Verify when the tracker has a
// verdict or a module reported an error. A signal given while nobody waits is
// kept for the next Wait, unless a Reset comes first.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/results/i_key_phrase_tracker.h"
#include "core/results/i_module_id_provider.h"
#include "core/results/i_verify_status_sink.h"
#include "foundation/event.h"
#include "platform/types.h"
#include "quorane/verify_status.h"

// {938B3F94-622F-435A-8CD8-CDF6E5EDACF9}
inline constexpr GUID kVerificationResultWaiterId = {
    0x938B3F94, 0x622F, 0x435A, {0x8C, 0xD8, 0xCD, 0xF6, 0xE5, 0xED, 0xAC, 0xF9}};

class VerificationResultWaiter : public IVerifyStatusSink, public IModuleIdProvider {
public:
    // tracker is not owned and must outlive the waiter; timeoutMs 0 waits
    // without limit.
    VerificationResultWaiter(IKeyPhraseTracker* tracker, const uint64_t& timeoutMs);
    ~VerificationResultWaiter() override;

    VerificationResultWaiter(const VerificationResultWaiter&) = delete;
    VerificationResultWaiter& operator=(const VerificationResultWaiter&) = delete;

    void ReportError(const GUID& moduleId, const NTSTATUS& status, const std::string& message) override;
    void OnVerifyStatus(const VerifyStatusRecord& record) override;
    void AddKeyPhrase(const GUID& phraseId) override;
    void RemoveKeyPhrase(const GUID& phraseId) override;

    // Waits for a verdict or an error: 0 with the verdict, the module's status
    // on an error, 0xC0000001 on time-out. *out always receives a record.
    virtual NTSTATUS Wait(VerifyStatusRecord* out);
    // The same, giving up at deadline instead of after the time-out from now,
    // so that a request's earlier waits count against its one time-out.
    // Without a deadline it waits without limit.
    virtual NTSTATUS Wait(VerifyStatusRecord* out,
                          const std::optional<std::chrono::steady_clock::time_point>& deadline);
    // Discards any pending signal and starts the tracker's cycle over.
    virtual void Reset();
    // How long Wait waits; 0 means without limit.
    uint64_t GetTimeoutMs() const { return timeoutMs_; }

    const GUID& GetModuleId() const override;

private:
    // Caller holds stateLock_.
    void ClearStateLocked();
    // timeoutMs as Event::Wait takes it: 0 waits without limit.
    NTSTATUS WaitFor(VerifyStatusRecord* out, uint64_t timeoutMs);

    std::mutex stateLock_;
    std::mutex waitLock_;
    IKeyPhraseTracker* const tracker_;
    std::unique_ptr<Event> event_;
    VerifyStatusRecord record_;
    NTSTATUS status_ = STATUS_SUCCESS;
    const uint64_t timeoutMs_;
};
