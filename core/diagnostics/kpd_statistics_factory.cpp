/*
 * Chooses between a recorder that logs and one that stands in for it, so callers can use the
 * result without checking the setting themselves.
 */
#include "core/diagnostics/kpd_statistics_factory.h"

#include "core/diagnostics/kpd_statistics.h"
#include "core/diagnostics/null_kpd_statistics.h"

KpdStatisticsFactory::KpdStatisticsFactory(OZLLogger::ILogger* logger, ISettingsProvider* settings)
    : logger_(logger), settings_(settings)
{
}

std::unique_ptr<IKpdStatistics> KpdStatisticsFactory::Create()
{
    if (settings_->GetLogKpdStatistics()) {
        return std::make_unique<KpdStatistics>(logger_);
    }
    return std::make_unique<NullKpdStatistics>();
}
