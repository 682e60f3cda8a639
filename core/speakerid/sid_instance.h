#pragma once
// A speaker-identification engine instance created through the DLL wrapper,
// with the creation configuration it was lent. Exists only with a handle;
// destroying it releases the engine instance first and the configuration (and
// its logger) after. Takes no lock: its module keeps the calls apart.
#include <cstdint>
#include <memory>

#include "core/speakerid/i_sid_engine_dll_wrapper.h"
#include "core/speakerid/i_sid_instance.h"
#include "core/speakerid/sid_engine_config.h"
#include "quorane/ozl_logger.h"

class SidInstance : public ISidInstance {
public:
    // wrapper is not owned and must outlive the instance. Throws
    // std::runtime_error when the engine does not create an instance.
    SidInstance(ISidEngineDllWrapper* wrapper, std::unique_ptr<OZLLogger::ILogger>&& logger);
    ~SidInstance() override = default;

    SidInstance(const SidInstance&) = delete;
    SidInstance& operator=(const SidInstance&) = delete;

    int32_t UpdateConfiguration(const tWAVEFORMATEX& format, const uint8_t* data, uint64_t size) override;
    int32_t Identify(const uint8_t* data, uint64_t size, uint64_t keyphraseBegin, uint64_t keyphraseEnd,
                     _Kalv_QV_Speaker_Identify_Status& result) override;
    int32_t Reset() override;
    const GUID& GetVendorId() override;

private:
    // Releases a handle through the wrapper it came from.
    struct Release {
        ISidEngineDllWrapper* wrapper;
        void operator()(void* handle) const { wrapper->ReleaseEngineInstance(handle); }
    };

    // Declared first so that it is destroyed last, after the engine instance.
    SidEngineConfig configuration_;
    ISidEngineDllWrapper* wrapper_;
    std::unique_ptr<void, Release> instance_;
};
