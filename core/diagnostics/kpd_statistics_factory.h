#pragma once
// Makes one statistics recorder per pipeline; reads the setting at every
// Create, so a change takes effect with the next pipeline.
#include <memory>

#include "core/diagnostics/i_kpd_statistics_factory.h"
#include "foundation/i_settings_provider.h"
#include "quorane/ozl_logger.h"

class KpdStatisticsFactory : public IKpdStatisticsFactory {
public:
    KpdStatisticsFactory(OZLLogger::ILogger* logger, ISettingsProvider* settings);

    // A KpdStatistics while "LogKpdStatistics" is on, else a NullKpdStatistics.
    std::unique_ptr<IKpdStatistics> Create() override;

private:
    OZLLogger::ILogger* logger_;
    ISettingsProvider* settings_;
};
