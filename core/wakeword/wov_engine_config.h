#pragma once
// The creation configuration lent to one engine instance. It owns the phrase's
// module logger, so it must outlive the engine instance it was lent to.
#include <cstdint>
#include <memory>

#include "quorane/ozl_logger.h"
#include "quorane/wake_word_engine.h"

class WoVEngineConfig : public IWoVEngineBaseConfig {
public:
    WoVEngineConfig(std::unique_ptr<OZLLogger::ILogger>&& logger, const uint32_t& selfTriggerTimeout10ms);
    ~WoVEngineConfig() override = default;

    WoVEngineConfig(const WoVEngineConfig&) = delete;
    WoVEngineConfig& operator=(const WoVEngineConfig&) = delete;

    uint32_t GetVersion() const override;
    OZLLogger::ILogger* GetLogger() const override;
    uint32_t GetSelfTriggerTimeout10ms() const override;

private:
    uint32_t version_;
    uint32_t selfTriggerTimeout10ms_;
    std::unique_ptr<OZLLogger::ILogger> logger_;
};
