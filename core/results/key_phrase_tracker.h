#pragma once
// The one key-phrase tracker of the system: waits for the end-of-stream
// report of every registered phrase, then picks the best report of the cycle.
#include <cstdint>
#include <vector>

#include "core/results/i_key_phrase_tracker.h"

class KeyPhraseTracker : public IKeyPhraseTracker {
public:
    KeyPhraseTracker() = default;
    ~KeyPhraseTracker() override = default;

    bool OnResult(const VerifyStatusRecord& report, VerifyStatusRecord* final) override;
    void AddKeyPhrase(const GUID& phraseId) override;
    void RemoveKeyPhrase(const GUID& phraseId) override;
    void Reset() override;

    // The rank of a status, lower preferred. Ranking a status 4 advances the
    // status-4 counter, so the result depends on how often it was asked.
    virtual int32_t Decide(const uint32_t& status);

private:
    VerifyStatusRecord SelectBest();
    VerifyStatusRecord Better(const VerifyStatusRecord& a, const VerifyStatusRecord& b);

    std::vector<GUID> registered_;
    std::vector<GUID> pending_;
    std::vector<VerifyStatusRecord> reports_;
    uint32_t status4Count_ = 0;
};
