/*
 * Stores the logger beside a fixed version of 1 and hands both out.
 */
#include "core/speakerid/sid_engine_config.h"

#include <utility>

SidEngineConfig::SidEngineConfig(std::unique_ptr<OZLLogger::ILogger>&& logger)
    : version_(1), logger_(std::move(logger))
{
}

uint32_t SidEngineConfig::GetVersion() const
{
    return version_;
}

OZLLogger::ILogger* SidEngineConfig::GetLogger() const
{
    // Ownership stays here; callers must not delete the pointer.
    return logger_.get();
}
