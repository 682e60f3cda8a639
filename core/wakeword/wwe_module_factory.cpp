/*
 * Builds the module for one configuration entry: it gets the engine wrapper from the table,
 * creates the instance, the tracker and the module in that order, and configures the module with
 * the entry's data. The instance and the tracker are moved into the module, while the sink and the
 * diagnostics are passed as plain pointers and have to outlive it. Failures come back as a status,
 * and standard exceptions from construction or configuration are turned into one.
 */
#include "core/wakeword/wwe_module_factory.h"

#include <cstddef>
#include <exception>
#include <utility>

#include "core/config/qv_configuration.h"
#include "core/wakeword/verify_result_tracker.h"
#include "core/wakeword/wwe_instance.h"
#include "core/wakeword/wwe_module.h"
#include "platform/software_tracing.h"

QV_TRACE_FILE();

WweModuleFactory::WweModuleFactory(std::unique_ptr<IWweDllTable>&& table, SharedSrc::IModuleLoggerFactory* loggers,
                                   const uint32_t& selfTriggerTimeoutMs, IDiagnosticsFactory* diagnostics)
    : table_(std::move(table)),
      diagnostics_(diagnostics),
      loggers_(loggers),
      selfTriggerTimeoutMs_(selfTriggerTimeoutMs)
{
}

// When no engine is found or construction throws, *module is left as it was. When only the
// configuration fails, it holds a module that Arm refuses.
NTSTATUS WweModuleFactory::Create(const QvConfigEntry& entry, IVerifyStatusSink* sink,
                                  const tWAVEFORMATEX (&formats)[4], std::unique_ptr<IWweModule>* module)
{
    // Copies: the entry is packed and may sit at any address.
    const GUID phraseId = entry.VaPhraseId;
    const GUID vendorId = entry.VaVendorId;
    const uint64_t dataLength = entry.DataLength;
    // Points into the caller's entry without a copy, so the entry has to stay in place until the
    // configuration call below has returned.
    const auto* data = reinterpret_cast<const uint8_t*>(&entry) + offsetof(QvConfigEntry, Data);
    QV_TRACE(TRACE_LEVEL_INFORMATION, "WweModuleFactory::Create: phrase %!GUID!", phraseId);

    IWoVEngineDllWrapper* wrapper = nullptr;
    NTSTATUS status = table_->Get(entry, &wrapper);
    if (!NT_SUCCESS(status)) {
        QV_TRACE(TRACE_LEVEL_ERROR, "WweModuleFactory::Create: no engine for vendor %!GUID!, status 0x%08X", vendorId,
                 status);
    } else {
        try {
            auto instance = std::make_unique<WweInstance>(wrapper, loggers_->CreateLogger(phraseId),
                                                          selfTriggerTimeoutMs_);
            auto tracker = std::make_unique<VerifyResultTracker>(phraseId, vendorId, sink);
            *module = std::make_unique<WweModule>(phraseId, sink, std::move(tracker), std::move(instance),
                                                  diagnostics_);
            // The module's worker already runs here, but it gets no notices until the module is
            // armed, so configuring does not compete with a chunk pair.
            status = (*module)->UpdateConfiguration(formats[kPreprocessedFormat], formats[kReferenceOutputFormat],
                                                    data, dataLength);
            if (!NT_SUCCESS(status)) {
                // The module stays in *module; the caller destroys it.
                QV_TRACE(TRACE_LEVEL_ERROR, "WweModuleFactory::Create: phrase %!GUID! not configured, status 0x%08X",
                         phraseId, status);
            }
        } catch (const std::exception& failure) {
            QV_TRACE(TRACE_LEVEL_ERROR, "WweModuleFactory::Create: %s", failure.what());
            status = STATUS_UNSUCCESSFUL;
        }
    }
    QV_TRACE(TRACE_LEVEL_INFORMATION, "WweModuleFactory::Create: status 0x%08X", status);
    return status;
}
