#pragma once
// Keeps one PerformanceLogger per GUID for its whole life. New loggers write
// to the process logger while timing lines are on and to a null logger
// otherwise; a logger keeps the target it was made with.
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/diagnostics/i_diagnostics_component.h"
#include "core/diagnostics/null_logger.h"
#include "core/diagnostics/performance_logger.h"
#include "platform/types.h"
#include "quorane/ozl_logger.h"

class PerformanceLoggerFactory : public IDiagnosticsComponent {
public:
    explicit PerformanceLoggerFactory(OZLLogger::ILogger* logger);

    PerformanceLoggerFactory(const PerformanceLoggerFactory&) = delete;
    PerformanceLoggerFactory& operator=(const PerformanceLoggerFactory&) = delete;

    void OnVerifyDone() override;
    void OnNewSession() override;
    // Every logger made so far carries the new number in its later lines.
    void SetSessionId(uint64_t session) override;
    // Timing lines of loggers made from now on: on exactly when bit 2 is set.
    void SetFlags(uint8_t flags) override;
    // The logger of id, made on first request.
    virtual std::shared_ptr<PerformanceLogger> GetLogger(const GUID& id);

private:
    OZLLogger::ILogger* const logger_;
    NullLogger nullLogger_;
    OZLLogger::ILogger* current_;
    std::vector<std::shared_ptr<PerformanceLogger>> loggers_;
    int64_t frequency_ = 0;
    uint64_t session_ = 0;
    std::mutex lock_;
};
