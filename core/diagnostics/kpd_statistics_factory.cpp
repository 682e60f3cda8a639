#include "core/diagnostics/kpd_statistics_factory.h"

#include "core/diagnostics/kpd_statistics.h"
#include "core/diagnostics/null_kpd_statistics.h"

KpdStatisticsFactory::KpdStatisticsFactory(OZLLogger::ILogger* logger, ISettingsProvider* settings)
    : m_logger(logger), m_settings(settings)
{
}

std::unique_ptr<IKpdStatistics> KpdStatisticsFactory::Create()
{
    if (m_settings->GetLogKpdStatistics()) {
        return std::make_unique<KpdStatistics>(m_logger);
    }
    return std::make_unique<NullKpdStatistics>();
}
