#include "core/speakerid/sid_engine_config.h"

#include <utility>

SidEngineConfig::SidEngineConfig(std::unique_ptr<OZLLogger::ILogger>&& logger)
    : m_version(1), m_logger(std::move(logger))
{
}

uint32_t SidEngineConfig::GetVersion() const
{
    return m_version;
}

OZLLogger::ILogger* SidEngineConfig::GetLogger() const
{
    return m_logger.get();
}
