#pragma once
// Makes wake-word modules over the engine DLLs of its table, which it owns:
// destroying the factory unloads the engines. Used from the configuration
// thread only.
#include <cstdint>
#include <memory>

#include "core/diagnostics/i_diagnostics_factory.h"
#include "core/wakeword/i_wwe_dll_table.h"
#include "core/wakeword/i_wwe_module_factory.h"
#include "foundation/i_module_logger_factory.h"

class WweModuleFactory : public IWweModuleFactory {
public:
    WweModuleFactory(std::unique_ptr<IWweDllTable>&& table, SharedSrc::IModuleLoggerFactory* loggers,
                     const uint32_t& selfTriggerTimeoutMs, IDiagnosticsFactory* diagnostics);
    ~WweModuleFactory() override = default;

    WweModuleFactory(const WweModuleFactory&) = delete;
    WweModuleFactory& operator=(const WweModuleFactory&) = delete;

    NTSTATUS Create(const QvConfigEntry& entry, IVerifyStatusSink* sink, const tWAVEFORMATEX (&formats)[4],
                    std::unique_ptr<IWweModule>* module) override;

private:
    std::unique_ptr<IWweDllTable> table_;
    IDiagnosticsFactory* diagnostics_;
    SharedSrc::IModuleLoggerFactory* loggers_;
    uint32_t selfTriggerTimeoutMs_;
};
