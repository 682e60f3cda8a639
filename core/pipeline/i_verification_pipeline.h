#pragma once
// The processing graph of one applied configuration, as the controller holds it.
#include <cstdint>

#include "platform/types.h"

class IVerificationPipeline {
public:
    virtual ~IVerificationPipeline() = default;
    // GUID_NULL arms every wake-word module.
    virtual NTSTATUS Arm(const GUID& phraseId) = 0;
    // GUID_NULL disarms every wake-word module.
    virtual NTSTATUS Disarm(const GUID& phraseId) = 0;
    virtual NTSTATUS Verify(const uint8_t* data, const uint64_t* size, uint8_t* out, const uint64_t* outSize,
                            uint64_t* bytesReturned) = 0;
    // Forgets the current capture and prepares for a new one.
    virtual NTSTATUS Reset() = 0;
};
