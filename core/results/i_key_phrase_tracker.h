#pragma once
// Collects the status reports of one verification cycle and picks the verdict
// once every registered phrase has finished its stream. Takes no lock: its
// owner serialises every call.
#include "platform/types.h"
#include "quorane/verify_status.h"

class IKeyPhraseTracker {
public:
    virtual ~IKeyPhraseTracker() = default;
    // True when the cycle is complete and *final holds the verdict; otherwise
    // *final is the default record.
    virtual bool OnResult(const VerifyStatusRecord& report, VerifyStatusRecord* final) = 0;
    virtual void AddKeyPhrase(const GUID& phraseId) = 0;
    virtual void RemoveKeyPhrase(const GUID& phraseId) = 0;
    virtual void Reset() = 0;
};
