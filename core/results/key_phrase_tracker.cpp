#include "core/results/key_phrase_tracker.h"

#include <algorithm>
#include <map>

#include "core/results/verify_status_to_string.h"
#include "platform/software_tracing.h"

QV_TRACE_FILE();

namespace {

// Removes the first entry equal to id; false when there is none.
bool RemoveFirst(std::vector<GUID>& list, const GUID& id)
{
    const auto it = std::find(list.begin(), list.end(), id);
    if (it == list.end()) {
        return false;
    }
    list.erase(it);
    return true;
}

} // namespace

bool KeyPhraseTracker::OnResult(const VerifyStatusRecord& report, VerifyStatusRecord* final)
{
    // Record fields may sit at unaligned addresses: read them by value.
    const uint32_t status = report.VerifyStatus.Status;
    const GUID phraseId = report.DetetedVaPhraseId;
    QV_TRACE(TRACE_LEVEL_INFORMATION, "KeyPhraseTracker::OnResult: status %u of phrase %!GUID!", status, phraseId);

    // Only the end-of-stream report ends a phrase's part in the cycle.
    if (status == kVerifyStatusStreamEnd) {
        RemoveFirst(pending_, phraseId);
    }
    reports_.push_back(report);

    if (!pending_.empty()) {
        *final = DefaultVerifyStatusRecord();
        QV_TRACE(TRACE_LEVEL_INFORMATION, "KeyPhraseTracker::OnResult: %llu phrases pending",
                 static_cast<unsigned long long>(pending_.size()));
        return false;
    }

    std::vector<GUID> nextPending(registered_);
    *final = SelectBest();
    reports_.clear();
    pending_.swap(nextPending);
    QV_TRACE(TRACE_LEVEL_INFORMATION, "KeyPhraseTracker::OnResult: cycle complete, %S",
             VerifyStatusToString(*final));
    return true;
}

void KeyPhraseTracker::AddKeyPhrase(const GUID& phraseId)
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "KeyPhraseTracker::AddKeyPhrase: %!GUID!", phraseId);
    if (std::find(registered_.begin(), registered_.end(), phraseId) != registered_.end()) {
        return;
    }
    registered_.push_back(phraseId);
    // A phrase armed during a cycle is waited for in that cycle.
    pending_.push_back(phraseId);
}

void KeyPhraseTracker::RemoveKeyPhrase(const GUID& phraseId)
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "KeyPhraseTracker::RemoveKeyPhrase: %!GUID!", phraseId);
    RemoveFirst(registered_, phraseId);
    RemoveFirst(pending_, phraseId);
}

void KeyPhraseTracker::Reset()
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "KeyPhraseTracker::Reset: enter");
    pending_ = registered_;
    reports_.clear();
    QV_TRACE(TRACE_LEVEL_INFORMATION, "KeyPhraseTracker::Reset: %llu phrases pending",
             static_cast<unsigned long long>(pending_.size()));
    status4Count_ = 0;
}

int32_t KeyPhraseTracker::Decide(const uint32_t& status)
{
    switch (status) {
    case 7:
        return 1;
    case 6:
    case 8:
        return 2;
    case 5:
        return 3;
    case 4:
        // A status 4 is a weak answer until it has been seen as often as
        // there are registered phrases; from then on it is preferred.
        ++status4Count_;
        return static_cast<uint64_t>(status4Count_) < static_cast<uint64_t>(registered_.size()) ? 4 : 0;
    default:
        QV_TRACE(TRACE_LEVEL_ERROR, "KeyPhraseTracker::Decide: unknown status %u", status);
        return -1;
    }
}

VerifyStatusRecord KeyPhraseTracker::SelectBest()
{
    VerifyStatusRecord result = DefaultVerifyStatusRecord();

    std::map<GUID, VerifyStatusRecord, GuidByteLess> bestPerPhrase;
    for (const VerifyStatusRecord& report : reports_) {
        const GUID phraseId = report.DetetedVaPhraseId;
        const auto [it, inserted] = bestPerPhrase.try_emplace(phraseId, report);
        if (!inserted) {
            it->second = Better(it->second, report);
        }
    }

    auto it = bestPerPhrase.begin();
    if (it == bestPerPhrase.end()) {
        return result;
    }
    result = it->second;
    for (++it; it != bestPerPhrase.end(); ++it) {
        result = Better(result, it->second);
    }
    return result;
}

VerifyStatusRecord KeyPhraseTracker::Better(const VerifyStatusRecord& a, const VerifyStatusRecord& b)
{
    // Both ranks are asked, a first: each evaluation of a status 4 counts.
    const uint32_t statusA = a.VerifyStatus.Status;
    const uint32_t statusB = b.VerifyStatus.Status;
    const int32_t ra = Decide(statusA);
    const int32_t rb = Decide(statusB);
    if (ra < rb) {
        return a;
    }
    if (ra > rb) {
        return b;
    }
    const uint32_t startA = a.VerifyStatus.KeyphraseStart;
    const uint32_t startB = b.VerifyStatus.KeyphraseStart;
    return startA > startB ? b : a;
}
