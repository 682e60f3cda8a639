/*
 * Binds typed engine operations to functions exported by a DLL. The constructor gives the base
 * class the table of names to resolve; afterwards each method picks its function by name and
 * passes its arguments on unchanged, and the engine's answer returns untranslated.
 */
#include "core/speakerid/sid_engine_dll_wrapper.h"

namespace {

// The flag true marks an entry point as mandatory. GetVendorId and GetBuildVersion call theirs
// with no fallback, so they depend on it.
const DllWrapper::FunctionRequest kEntryPoints = {
    {SidEngine::kCreateEngineInstance, true},
    {SidEngine::kReleaseEngineInstance, true},
    {SidEngine::kUpdateConfiguration, true},
    {SidEngine::kIdentify, true},
    {SidEngine::kReset, true},
    {SidEngine::kGetVendorId, true},
    {SidEngine::kGetApiVersion, true},
    {SidEngine::kGetBuildVersion, true},
};

} // namespace

SidEngineDllWrapper::SidEngineDllWrapper(const std::wstring& path, OZLLogger::ILogger* logger)
    : DllWrapper(logger, path, kEntryPoints)
{
}

int32_t SidEngineDllWrapper::CreateEngineInstance(const ISidEngineBaseConfig& config, void*& instance)
{
    // E_NOTIMPL is the fallback result given to Call. It is negative, so callers that test for
    // result < 0 treat it as a failure.
    return Call<SidEngine::CreateEngineInstanceFunction>(SidEngine::kCreateEngineInstance, E_NOTIMPL, config,
                                                         instance);
}

void SidEngineDllWrapper::ReleaseEngineInstance(void* instance) const
{
    Call<SidEngine::ReleaseEngineInstanceFunction>(SidEngine::kReleaseEngineInstance, instance);
}

int32_t SidEngineDllWrapper::UpdateConfiguration(void* instance, const tWAVEFORMATEX& format, const uint8_t* data,
                                                 uint64_t size)
{
    return Call<SidEngine::UpdateConfigurationFunction>(SidEngine::kUpdateConfiguration, E_NOTIMPL, instance, format,
                                                        data, size);
}

int32_t SidEngineDllWrapper::Identify(void* instance, const uint8_t* data, uint64_t size, uint64_t keyphraseBegin,
                                      uint64_t keyphraseEnd, _Kalv_QV_Speaker_Identify_Status& result)
{
    return Call<SidEngine::IdentifyFunction>(SidEngine::kIdentify, E_NOTIMPL, instance, data, size, keyphraseBegin,
                                             keyphraseEnd, result);
}

int32_t SidEngineDllWrapper::Reset(void* instance)
{
    return Call<SidEngine::ResetFunction>(SidEngine::kReset, E_NOTIMPL, instance);
}

const GUID& SidEngineDllWrapper::GetVendorId()
{
    // A reference has no fallback value, hence Entry instead of Call. The GUID may live inside the
    // DLL, so don't use the reference after this wrapper is destroyed.
    return Entry<SidEngine::GetVendorIdFunction>(SidEngine::kGetVendorId)();
}

void SidEngineDllWrapper::GetApiVersion(uint32_t& first, uint32_t& second)
{
    Call<SidEngine::GetApiVersionFunction>(SidEngine::kGetApiVersion, first, second);
}

const char* SidEngineDllWrapper::GetBuildVersion()
{
    // The text may live inside the DLL as well: copy it if it must outlast the wrapper.
    return Entry<SidEngine::GetBuildVersionFunction>(SidEngine::kGetBuildVersion)();
}
