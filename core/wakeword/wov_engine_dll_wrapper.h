#pragma once
// The wake-word engine DLL loaded through DllWrapper with all ten entry points
// of the contract mandatory: a constructed wrapper always holds them.
// Destroying it through either base unloads the DLL.
#include <string>

#include "core/wakeword/i_wov_engine_dll_wrapper.h"
#include "foundation/dll_wrapper.h"
#include "quorane/ozl_logger.h"

class WoVEngineDllWrapper : public DllWrapper, public IWoVEngineDllWrapper {
public:
    // Throws (as std::exception) when the DLL cannot be loaded or lacks an
    // entry point; the text names the path or the missing function.
    WoVEngineDllWrapper(const std::wstring& path, OZLLogger::ILogger* logger);
    ~WoVEngineDllWrapper() override = default;

    const GUID& GetVendorId() override;
    void GetApiVersion(uint32_t& first, uint32_t& second) override;
    const char* GetBuildVersion() override;
    int32_t CreateWoVEngineInstance(void*& instance, const IWoVEngineBaseConfig& config) override;
    void ReleaseWoVEngineInstance(const void* instance) const override;
    const uint64_t& GetChunkSizeIn10Ms() override;
    int32_t UpdateConfiguration(void* instance, const tWAVEFORMATEX& primary, const tWAVEFORMATEX& reference,
                                const void* data, const uint64_t& size) override;
    int32_t Verify(void* instance, const uint8_t* primary, const uint64_t& primarySize, const uint8_t* reference,
                   const uint64_t& referenceSize, _Kalv_QV_Verify_Status& status) override;
    int32_t Reset(void* instance) override;
    int32_t OnReferenceSignalLevelChanged(void* instance, const SignalLevel& level, const uint64_t& position) override;

private:
    // The entry points, resolved once at load: Verify runs per chunk, so no
    // call looks a name up.
    struct Entries {
        WoVEngine::GetVendorIdFunction getVendorId = nullptr;
        WoVEngine::GetApiVersionFunction getApiVersion = nullptr;
        WoVEngine::GetBuildVersionFunction getBuildVersion = nullptr;
        WoVEngine::CreateWoVEngineInstanceFunction createWoVEngineInstance = nullptr;
        WoVEngine::ReleaseWoVEngineInstanceFunction releaseWoVEngineInstance = nullptr;
        WoVEngine::GetChunkSizeIn10MsFunction getChunkSizeIn10Ms = nullptr;
        WoVEngine::UpdateConfigurationFunction updateConfiguration = nullptr;
        WoVEngine::VerifyFunction verify = nullptr;
        WoVEngine::ResetFunction reset = nullptr;
        WoVEngine::OnReferenceSignalLevelChangedFunction onReferenceSignalLevelChanged = nullptr;
    };
    const Entries entries_;
};
