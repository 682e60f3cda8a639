#pragma once
// Makes the statistics recorder of each pipeline.
#include <memory>

#include "core/diagnostics/i_kpd_statistics.h"

class IKpdStatisticsFactory {
public:
    virtual ~IKpdStatisticsFactory() = default;
    // Never empty.
    virtual std::unique_ptr<IKpdStatistics> Create() = 0;
};
