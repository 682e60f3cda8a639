#pragma once
// A loaded speaker-identification engine DLL: each operation forwards to the
// entry point of the same name. Read-only, so any thread may use it.
#include <cstdint>

#include "platform/types.h"
#include "quorane/speaker_identification_engine.h"

class ISidEngineDllWrapper {
public:
    virtual ~ISidEngineDllWrapper() = default;
    virtual int32_t CreateEngineInstance(const ISidEngineBaseConfig& config, void*& instance) = 0;
    virtual void ReleaseEngineInstance(void* instance) const = 0;
    virtual int32_t UpdateConfiguration(void* instance, const tWAVEFORMATEX& format, const uint8_t* data,
                                        uint64_t size) = 0;
    virtual int32_t Identify(void* instance, const uint8_t* data, uint64_t size, uint64_t keyphraseBegin,
                             uint64_t keyphraseEnd, _Kalv_QV_Speaker_Identify_Status& result) = 0;
    virtual int32_t Reset(void* instance) = 0;
    virtual const GUID& GetVendorId() = 0;
    virtual void GetApiVersion(uint32_t& first, uint32_t& second) = 0;
    virtual const char* GetBuildVersion() = 0;
};
