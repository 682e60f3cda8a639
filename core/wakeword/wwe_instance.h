#pragma once
// An engine instance created through the vendor's DLL wrapper, with the
// creation configuration it was lent. Exists only with a handle; destroying
// it releases the engine instance first and the configuration (and its
// logger) after. Takes no lock: its module keeps Verify, UpdateConfiguration
// and Reset apart.
#include <cstdint>
#include <memory>

#include "core/wakeword/i_wov_engine_dll_wrapper.h"
#include "core/wakeword/i_wwe_instance.h"
#include "core/wakeword/wov_engine_config.h"
#include "quorane/ozl_logger.h"

class WweInstance : public IWweInstance {
public:
    // Throws std::runtime_error when the engine does not create an instance.
    WweInstance(IWoVEngineDllWrapper* wrapper, std::unique_ptr<OZLLogger::ILogger>&& logger,
                const uint32_t& selfTriggerTimeoutMs);
    ~WweInstance() override = default;

    WweInstance(const WweInstance&) = delete;
    WweInstance& operator=(const WweInstance&) = delete;

    const GUID& GetVendorId() override;
    const uint64_t& GetChunkSizeIn10Ms() override;
    _Kalv_QV_Verify_Status Verify(const uint8_t* primary, const uint64_t& primarySize, const uint8_t* reference,
                                  const uint64_t& referenceSize) override;
    void Reset() override;
    int32_t UpdateConfiguration(const tWAVEFORMATEX& primary, const tWAVEFORMATEX& reference, const void* data,
                                const uint64_t& size) override;
    int32_t OnReferenceSignalLevelChanged(const SignalLevel& level, const uint64_t& position) override;

private:
    // Releases a handle through the wrapper it came from.
    struct Release {
        IWoVEngineDllWrapper* wrapper;
        void operator()(void* handle) const { wrapper->ReleaseWoVEngineInstance(handle); }
    };

    WoVEngineConfig configuration_;
    IWoVEngineDllWrapper* wrapper_;
    std::unique_ptr<void, Release> instance_;
};
