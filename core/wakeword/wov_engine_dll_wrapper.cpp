#include "core/wakeword/wov_engine_dll_wrapper.h"

namespace {

const DllWrapper::FunctionRequest kEntryPoints = {
    {WoVEngine::kGetVendorId, true},
    {WoVEngine::kGetApiVersion, true},
    {WoVEngine::kGetBuildVersion, true},
    {WoVEngine::kCreateWoVEngineInstance, true},
    {WoVEngine::kReleaseWoVEngineInstance, true},
    {WoVEngine::kGetChunkSizeIn10Ms, true},
    {WoVEngine::kUpdateConfiguration, true},
    {WoVEngine::kVerify, true},
    {WoVEngine::kOnReferenceSignalLevelChanged, true},
    {WoVEngine::kReset, true},
};

} // namespace

WoVEngineDllWrapper::WoVEngineDllWrapper(const std::wstring& path, OZLLogger::ILogger* logger)
    : DllWrapper(logger, path, kEntryPoints)
{
}

const GUID& WoVEngineDllWrapper::GetVendorId()
{
    return Entry<WoVEngine::GetVendorIdFunction>(WoVEngine::kGetVendorId)();
}

void WoVEngineDllWrapper::GetApiVersion(uint32_t& first, uint32_t& second)
{
    Call<WoVEngine::GetApiVersionFunction>(WoVEngine::kGetApiVersion, first, second);
}

const char* WoVEngineDllWrapper::GetBuildVersion()
{
    return Entry<WoVEngine::GetBuildVersionFunction>(WoVEngine::kGetBuildVersion)();
}

int32_t WoVEngineDllWrapper::CreateWoVEngineInstance(void*& instance, const IWoVEngineBaseConfig& config)
{
    return Call<WoVEngine::CreateWoVEngineInstanceFunction>(WoVEngine::kCreateWoVEngineInstance, E_NOTIMPL, instance,
                                                            config);
}

void WoVEngineDllWrapper::ReleaseWoVEngineInstance(const void* instance) const
{
    Call<WoVEngine::ReleaseWoVEngineInstanceFunction>(WoVEngine::kReleaseWoVEngineInstance, instance);
}

const uint64_t& WoVEngineDllWrapper::GetChunkSizeIn10Ms()
{
    return Entry<WoVEngine::GetChunkSizeIn10MsFunction>(WoVEngine::kGetChunkSizeIn10Ms)();
}

int32_t WoVEngineDllWrapper::UpdateConfiguration(void* instance, const tWAVEFORMATEX& primary,
                                                 const tWAVEFORMATEX& reference, const void* data,
                                                 const uint64_t& size)
{
    return Call<WoVEngine::UpdateConfigurationFunction>(WoVEngine::kUpdateConfiguration, E_NOTIMPL, instance, primary,
                                                        reference, data, size);
}

int32_t WoVEngineDllWrapper::Verify(void* instance, const uint8_t* primary, const uint64_t& primarySize,
                                    const uint8_t* reference, const uint64_t& referenceSize,
                                    _Kalv_QV_Verify_Status& status)
{
    return Call<WoVEngine::VerifyFunction>(WoVEngine::kVerify, E_NOTIMPL, instance, primary, primarySize, reference,
                                           referenceSize, status);
}

int32_t WoVEngineDllWrapper::Reset(void* instance)
{
    return Call<WoVEngine::ResetFunction>(WoVEngine::kReset, E_NOTIMPL, instance);
}

int32_t WoVEngineDllWrapper::OnReferenceSignalLevelChanged(void* instance, const SignalLevel& level,
                                                           const uint64_t& position)
{
    return Call<WoVEngine::OnReferenceSignalLevelChangedFunction>(WoVEngine::kOnReferenceSignalLevelChanged,
                                                                  E_NOTIMPL, instance, level, position);
}
