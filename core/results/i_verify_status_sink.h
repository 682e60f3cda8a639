#pragma once
// Where a phrase's status records go, and the registration of the phrases
// whose verdict a verification waits for.
#include "core/results/i_error_sink.h"
#include "platform/types.h"
#include "quorane/verify_status.h"

class IVerifyStatusSink : public IErrorSink {
public:
    ~IVerifyStatusSink() override = default;
    virtual void OnVerifyStatus(const VerifyStatusRecord& record) = 0;
    virtual void AddKeyPhrase(const GUID& phraseId) = 0;
    virtual void RemoveKeyPhrase(const GUID& phraseId) = 0;
};
