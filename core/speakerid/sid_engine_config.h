#pragma once
// The creation configuration lent to one speaker-identification engine
// instance. It owns the phrase's module logger, so it must outlive the engine
// instance it was lent to.
#include <cstdint>
#include <memory>

#include "quorane/ozl_logger.h"
#include "quorane/speaker_identification_engine.h"

class SidEngineConfig : public ISidEngineBaseConfig {
public:
    explicit SidEngineConfig(std::unique_ptr<OZLLogger::ILogger>&& logger);
    ~SidEngineConfig() override = default;

    SidEngineConfig(const SidEngineConfig&) = delete;
    SidEngineConfig& operator=(const SidEngineConfig&) = delete;

    uint32_t GetVersion() const override;
    OZLLogger::ILogger* GetLogger() const override;

private:
    uint32_t version_;
    std::unique_ptr<OZLLogger::ILogger> logger_;
};
