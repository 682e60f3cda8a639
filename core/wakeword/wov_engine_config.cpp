#include "core/wakeword/wov_engine_config.h"

#include <utility>

WoVEngineConfig::WoVEngineConfig(std::unique_ptr<OZLLogger::ILogger>&& logger, const uint32_t& selfTriggerTimeout10ms)
    : m_version(1), m_selfTriggerTimeout10ms(selfTriggerTimeout10ms), m_logger(std::move(logger))
{
}

uint32_t WoVEngineConfig::GetVersion() const
{
    return m_version;
}

OZLLogger::ILogger* WoVEngineConfig::GetLogger() const
{
    return m_logger.get();
}

uint32_t WoVEngineConfig::GetSelfTriggerTimeout10ms() const
{
    return m_selfTriggerTimeout10ms;
}
