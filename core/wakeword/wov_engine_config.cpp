/*
 * Answers the engine's configuration queries from values fixed at construction; the logger is
 * moved in and lent out as a raw pointer, so ownership stays here.
 */
#include "core/wakeword/wov_engine_config.h"

#include <utility>

WoVEngineConfig::WoVEngineConfig(std::unique_ptr<OZLLogger::ILogger>&& logger, const uint32_t& selfTriggerTimeout10ms)
    : version_(1), selfTriggerTimeout10ms_(selfTriggerTimeout10ms), logger_(std::move(logger))
{
}

uint32_t WoVEngineConfig::GetVersion() const
{
    return version_;
}

OZLLogger::ILogger* WoVEngineConfig::GetLogger() const
{
    return logger_.get();
}

uint32_t WoVEngineConfig::GetSelfTriggerTimeout10ms() const
{
    return selfTriggerTimeout10ms_;
}
