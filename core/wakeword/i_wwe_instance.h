#pragma once
// One engine instance of a phrase; forwards the module's calls to the engine.
#include <cstdint>

#include "platform/types.h"
#include "quorane/signal_level.h"
#include "quorane/verify_status.h"

class IWweInstance {
public:
    virtual ~IWweInstance() = default;
    virtual const GUID& GetVendorId() = 0;
    virtual const uint64_t& GetChunkSizeIn10Ms() = 0;
    // The engine's status for one chunk pair; the default status head when
    // the engine fails.
    virtual _Kalv_QV_Verify_Status Verify(const uint8_t* primary, const uint64_t& primarySize,
                                          const uint8_t* reference, const uint64_t& referenceSize) = 0;
    virtual void Reset() = 0;
    virtual int32_t UpdateConfiguration(const tWAVEFORMATEX& primary, const tWAVEFORMATEX& reference,
                                        const void* data, const uint64_t& size) = 0;
    virtual int32_t OnReferenceSignalLevelChanged(const SignalLevel& level, const uint64_t& position) = 0;
};
