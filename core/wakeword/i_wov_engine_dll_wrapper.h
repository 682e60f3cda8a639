#pragma once
// A loaded wake-word engine DLL: each operation forwards to the entry point of
// the same name. Shared by every instance of the vendor, from any thread.
#include <cstdint>

#include "platform/types.h"
#include "quorane/signal_level.h"
#include "quorane/verify_status.h"
#include "quorane/wake_word_engine.h"

class IWoVEngineDllWrapper {
public:
    virtual ~IWoVEngineDllWrapper() = default;
    virtual const GUID& GetVendorId() = 0;
    virtual void GetApiVersion(uint32_t& first, uint32_t& second) = 0;
    virtual const char* GetBuildVersion() = 0;
    virtual int32_t CreateWoVEngineInstance(void*& instance, const IWoVEngineBaseConfig& config) = 0;
    virtual void ReleaseWoVEngineInstance(const void* instance) const = 0;
    virtual const uint64_t& GetChunkSizeIn10Ms() = 0;
    virtual int32_t UpdateConfiguration(void* instance, const tWAVEFORMATEX& primary, const tWAVEFORMATEX& reference,
                                        const void* data, const uint64_t& size) = 0;
    virtual int32_t Verify(void* instance, const uint8_t* primary, const uint64_t& primarySize,
                           const uint8_t* reference, const uint64_t& referenceSize,
                           _Kalv_QV_Verify_Status& status) = 0;
    virtual int32_t Reset(void* instance) = 0;
    virtual int32_t OnReferenceSignalLevelChanged(void* instance, const SignalLevel& level,
                                                  const uint64_t& position) = 0;
};
