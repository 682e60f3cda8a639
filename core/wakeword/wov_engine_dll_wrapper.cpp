/*
 * Binds the wake-word engine's exported functions to typed pointers once, at construction, and
 * then forwards each call through them. The base class loads the DLL against the request table
 * first, and the pointers are filled from the loaded module after that. Calls that answer a status
 * go through CallEntry with E_NOTIMPL, while those that answer a reference or a string call the
 * pointer directly. The wrapper keeps no engine instances; callers hold the handle and pass it
 * back.
 */
#include "core/wakeword/wov_engine_dll_wrapper.h"

namespace {

// The flag marks an entry point as mandatory. The order here is free because functions are looked
// up by name: kReset is tenth in this table but ninth in entries_.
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

// The base class is initialized before entries_, so the DLL is loaded when the lookups run. The
// initializers are positional and must follow the member order of Entries; a new entry point needs
// a line in the table, in the struct and here.
WoVEngineDllWrapper::WoVEngineDllWrapper(const std::wstring& path, OZLLogger::ILogger* logger)
    : DllWrapper(logger, path, kEntryPoints),
      entries_{
          Entry<WoVEngine::GetVendorIdFunction>(WoVEngine::kGetVendorId),
          Find<WoVEngine::GetApiVersionFunction>(WoVEngine::kGetApiVersion),
          Entry<WoVEngine::GetBuildVersionFunction>(WoVEngine::kGetBuildVersion),
          Find<WoVEngine::CreateWoVEngineInstanceFunction>(WoVEngine::kCreateWoVEngineInstance),
          Find<WoVEngine::ReleaseWoVEngineInstanceFunction>(WoVEngine::kReleaseWoVEngineInstance),
          Entry<WoVEngine::GetChunkSizeIn10MsFunction>(WoVEngine::kGetChunkSizeIn10Ms),
          Find<WoVEngine::UpdateConfigurationFunction>(WoVEngine::kUpdateConfiguration),
          Find<WoVEngine::VerifyFunction>(WoVEngine::kVerify),
          Find<WoVEngine::ResetFunction>(WoVEngine::kReset),
          Find<WoVEngine::OnReferenceSignalLevelChangedFunction>(WoVEngine::kOnReferenceSignalLevelChanged),
      }
{
}

const GUID& WoVEngineDllWrapper::GetVendorId()
{
    // Called without a fallback, relying on the constructor having resolved it. The reference
    // comes from the engine, so do not use it after this wrapper is destroyed.
    return entries_.getVendorId();
}

void WoVEngineDllWrapper::GetApiVersion(uint32_t& first, uint32_t& second)
{
    CallEntry(entries_.getApiVersion, first, second);
}

const char* WoVEngineDllWrapper::GetBuildVersion()
{
    return entries_.getBuildVersion();
}

int32_t WoVEngineDllWrapper::CreateWoVEngineInstance(void*& instance, const IWoVEngineBaseConfig& config)
{
    // The engine writes its handle through the reference to the pointer. That handle is what the
    // other instance calls expect, and ReleaseWoVEngineInstance ends its use.
    return CallEntry(entries_.createWoVEngineInstance, E_NOTIMPL, instance, config);
}

void WoVEngineDllWrapper::ReleaseWoVEngineInstance(const void* instance) const
{
    // There is no result to return, so a caller learns nothing about how the release went.
    CallEntry(entries_.releaseWoVEngineInstance, instance);
}

const uint64_t& WoVEngineDllWrapper::GetChunkSizeIn10Ms()
{
    return entries_.getChunkSizeIn10Ms();
}

int32_t WoVEngineDllWrapper::UpdateConfiguration(void* instance, const tWAVEFORMATEX& primary,
                                                 const tWAVEFORMATEX& reference, const void* data,
                                                 const uint64_t& size)
{
    return CallEntry(entries_.updateConfiguration, E_NOTIMPL, instance, primary, reference, data, size);
}

int32_t WoVEngineDllWrapper::Verify(void* instance, const uint8_t* primary, const uint64_t& primarySize,
                                    const uint8_t* reference, const uint64_t& referenceSize,
                                    _Kalv_QV_Verify_Status& status)
{
    // The engine's verdict arrives in status, separately from the returned code, so callers need
    // to look at both.
    return CallEntry(entries_.verify, E_NOTIMPL, instance, primary, primarySize, reference, referenceSize, status);
}

int32_t WoVEngineDllWrapper::Reset(void* instance)
{
    return CallEntry(entries_.reset, E_NOTIMPL, instance);
}

int32_t WoVEngineDllWrapper::OnReferenceSignalLevelChanged(void* instance, const SignalLevel& level,
                                                           const uint64_t& position)
{
    return CallEntry(entries_.onReferenceSignalLevelChanged, E_NOTIMPL, instance, level, position);
}
