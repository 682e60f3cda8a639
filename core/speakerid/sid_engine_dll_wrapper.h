#pragma once
// The speaker-identification engine DLL loaded through DllWrapper with all
// eight entry points of the contract mandatory: a constructed wrapper always
// holds them. Destroying it through either base unloads the DLL.
#include <string>

#include "core/speakerid/i_sid_engine_dll_wrapper.h"
#include "foundation/dll_wrapper.h"
#include "quorane/ozl_logger.h"

class SidEngineDllWrapper : public DllWrapper, public ISidEngineDllWrapper {
public:
    // Throws (as std::exception) when the DLL cannot be loaded or lacks an
    // entry point; the text names the path or the missing function.
    SidEngineDllWrapper(const std::wstring& path, OZLLogger::ILogger* logger);
    ~SidEngineDllWrapper() override = default;

    int32_t CreateEngineInstance(const ISidEngineBaseConfig& config, void*& instance) override;
    void ReleaseEngineInstance(void* instance) const override;
    int32_t UpdateConfiguration(void* instance, const tWAVEFORMATEX& format, const uint8_t* data,
                                uint64_t size) override;
    int32_t Identify(void* instance, const uint8_t* data, uint64_t size, uint64_t keyphraseBegin,
                     uint64_t keyphraseEnd, _Kalv_QV_Speaker_Identify_Status& result) override;
    int32_t Reset(void* instance) override;
    const GUID& GetVendorId() override;
    void GetApiVersion(uint32_t& first, uint32_t& second) override;
    const char* GetBuildVersion() override;
};
