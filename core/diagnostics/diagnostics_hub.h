#pragma once
// The diagnostics of the process: owns the file writers of the WAV dumps, the
// dump-writer factory and the performance loggers, counts the diagnostics
// sessions and switches dumps and timing lines as configurations are applied.
// It must outlive every dump writer and performance logger it hands out.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/diagnostics/i_diagnostics_component.h"
#include "core/diagnostics/i_diagnostics_factory.h"
#include "core/diagnostics/i_diagnostics_hub.h"
#include "core/diagnostics/performance_logger_factory.h"
#include "core/diagnostics/wav_dump_writer_factory.h"
#include "foundation/i_file_writer_factory.h"
#include "foundation/i_settings_provider.h"
#include "quorane/ozl_logger.h"

class DiagnosticsHub : public IDiagnosticsHub, public IDiagnosticsFactory {
public:
    // Longest dump folder, terminator included.
    static constexpr uint32_t kFolderCapacity = 260;

    // Dumps go to the expanded "%temp%"; timing lines are on from the start
    // when the settings enable the performance logger.
    DiagnosticsHub(OZLLogger::ILogger* logger, ISettingsProvider* settings);
    ~DiagnosticsHub() override;

    DiagnosticsHub(const DiagnosticsHub&) = delete;
    DiagnosticsHub& operator=(const DiagnosticsHub&) = delete;

    IDiagnosticsFactory* GetFactory() override;
    void OnVerifyDone() override;
    void NewSession() override;
    void SetFlags(uint8_t flags) override;

    std::unique_ptr<IDumpWriter> CreateDumpWriter(const tWAVEFORMATEX* format, const std::string& name) override;
    std::shared_ptr<PerformanceLogger> GetPerformanceLogger(const GUID& id) override;

private:
    [[maybe_unused]] OZLLogger::ILogger* logger_;
    // Declared so that they go in reverse: the components, the loggers, the
    // dump factory, and last the file writers that open dumps still use.
    std::unique_ptr<IFileWriterFactory> fileWriterFactory_;
    std::unique_ptr<WavDumpWriterFactory> wavFactory_;
    std::unique_ptr<PerformanceLoggerFactory> perfFactory_;
    std::vector<IDiagnosticsComponent*> components_;
    uint64_t session_ = 0;
    uint8_t ownFlags_ = 0;
};
