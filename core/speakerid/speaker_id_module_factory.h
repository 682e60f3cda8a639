#pragma once
// Makes the speaker-identification module of a phrase. Loads the engine DLL
// "SpeakerIdentificationEngine.dll" from the system's own folder on the first
// Create of the engine's vendor, and keeps it until the factory is destroyed;
// every module it made must be destroyed before. Used from the configuration
// thread only.
#include <memory>

#include "core/diagnostics/i_diagnostics_factory.h"
#include "core/results/i_verify_status_sink.h"
#include "core/speakerid/i_sid_engine_dll_wrapper.h"
#include "core/speakerid/sid_module.h"
#include "foundation/i_module_logger_factory.h"
#include "platform/types.h"
#include "quorane/configuration_blobs.h"
#include "quorane/ozl_logger.h"

class SpeakerIdModuleFactory {
public:
    // None of the three is owned; logger is the process logger, given to the
    // DLL loading.
    SpeakerIdModuleFactory(OZLLogger::ILogger* logger, SharedSrc::IModuleLoggerFactory* moduleLoggers,
                           IDiagnosticsFactory* diagnostics);
    virtual ~SpeakerIdModuleFactory() = default;

    SpeakerIdModuleFactory(const SpeakerIdModuleFactory&) = delete;
    SpeakerIdModuleFactory& operator=(const SpeakerIdModuleFactory&) = delete;

    // entry: a speaker-identification entry; sink: the result waiter; formats:
    // the configuration's four formats. 0 with the configured module in
    // *module; 0xC000000D for another vendor, 0xC0000142 when the engine DLL
    // cannot be loaded, 0xC0000001 when the module cannot be made or
    // configured (a module that was made stays in *module).
    virtual NTSTATUS Create(const QvConfigEntry& entry, IVerifyStatusSink* sink, const tWAVEFORMATEX (&formats)[4],
                            std::unique_ptr<SidModule>* module);

private:
    OZLLogger::ILogger* logger_;
    SharedSrc::IModuleLoggerFactory* moduleLoggers_;
    IDiagnosticsFactory* diagnostics_;
    std::unique_ptr<ISidEngineDllWrapper> wrapper_;
};
