/*
 * Builds the speaker-identification module of one configuration entry in stages: check the vendor,
 * load the engine DLL unless an earlier call has, then create an engine instance, hand it to a new
 * module and configure that module. One status variable carries the outcome, and a later stage
 * runs only while it is still a success. The loaded DLL is shared between calls, and each instance
 * gets a bare pointer to it.
 */
#include "core/speakerid/speaker_id_module_factory.h"

#include <cstddef>
#include <exception>
#include <filesystem>
#include <utility>

#include "core/config/qv_configuration.h"
#include "core/speakerid/sid_engine_dll_wrapper.h"
#include "core/speakerid/sid_instance.h"
#include "core/wakeword/wwe_dll_table.h"
#include "foundation/module_folder.h"
#include "platform/software_tracing.h"

QV_TRACE_FILE();

namespace {

const wchar_t kSystemModuleName[] = L"QuoraneDrv.dll";
const char kEngineFileName[] = "SpeakerIdentificationEngine.dll";

// The one speaker-identification vendor: the default engine vendor.
constexpr const GUID& kSpeakerIdVendorId = kDefaultEngineVendorId;

} // namespace

SpeakerIdModuleFactory::SpeakerIdModuleFactory(OZLLogger::ILogger* logger,
                                               SharedSrc::IModuleLoggerFactory* moduleLoggers,
                                               IDiagnosticsFactory* diagnostics)
    : logger_(logger), moduleLoggers_(moduleLoggers), diagnostics_(diagnostics)
{
}

NTSTATUS SpeakerIdModuleFactory::Create(const QvConfigEntry& entry, IVerifyStatusSink* sink,
                                        const tWAVEFORMATEX (&formats)[4], std::unique_ptr<SidModule>* module)
{
    // Copies: the entry is packed and may sit at any address.
    const GUID phraseId = entry.VaPhraseId;
    const GUID vendorId = entry.VaVendorId;
    const uint64_t dataLength = entry.DataLength;
    // Unlike the GUIDs and the length, the payload is not copied. The pointer aims into the
    // caller's entry, which must stay in place while the module is configured from it.
    const auto* data = reinterpret_cast<const uint8_t*>(&entry) + offsetof(QvConfigEntry, Data);
    QV_TRACE(TRACE_LEVEL_INFORMATION, "SpeakerIdModuleFactory::Create: phrase %!GUID!", phraseId);

    NTSTATUS status = STATUS_SUCCESS;
    // Checked before any loading, so an entry of another vendor neither brings the DLL in nor
    // touches *module.
    if (vendorId != kSpeakerIdVendorId) {
        QV_TRACE(TRACE_LEVEL_ERROR, "SpeakerIdModuleFactory::Create: unknown vendor %!GUID!", vendorId);
        status = STATUS_INVALID_PARAMETER;
    }
    if (NT_SUCCESS(status) && !wrapper_) {
        try {
            const std::filesystem::path path =
                std::filesystem::path(GetModuleFolder(kSystemModuleName)) / kEngineFileName;
            // Assigned only once construction has succeeded. After a failed load wrapper_ stays
            // null, so the next Create tries the DLL again.
            wrapper_ = std::make_unique<SidEngineDllWrapper>(path.wstring(), logger_);
            QV_TRACE(TRACE_LEVEL_INFORMATION, "SpeakerIdModuleFactory::Create: loaded %s from %S", kEngineFileName,
                     path.wstring());
        } catch (const std::exception& failure) {
            QV_TRACE(TRACE_LEVEL_ERROR, "SpeakerIdModuleFactory::Create: cannot load %s: %s", kEngineFileName,
                     failure.what());
            status = STATUS_DLL_INIT_FAILED;
        }
    }
    if (NT_SUCCESS(status)) {
        try {
            // The instance is complete before *module is assigned, so a throw while making it
            // leaves *module as it was. The assignment then destroys a module held before.
            auto instance = std::make_unique<SidInstance>(wrapper_.get(), moduleLoggers_->CreateLogger(phraseId));
            *module = std::make_unique<SidModule>(phraseId, sink, std::move(instance), diagnostics_);
            status = (*module)->UpdateConfiguration(formats[kPreprocessedFormat], data, dataLength);
            if (!NT_SUCCESS(status)) {
                // The module stays in *module; the caller destroys it.
                QV_TRACE(TRACE_LEVEL_ERROR,
                         "SpeakerIdModuleFactory::Create: phrase %!GUID! not configured, status 0x%08X", phraseId,
                         status);
            }
        } catch (const std::exception& failure) {
            QV_TRACE(TRACE_LEVEL_ERROR, "SpeakerIdModuleFactory::Create: %s", failure.what());
            // An exception can also come from the configuring step, after the assignment, so this
            // status does not mean that *module is unchanged.
            status = STATUS_UNSUCCESSFUL;
        }
    }
    QV_TRACE(TRACE_LEVEL_INFORMATION, "SpeakerIdModuleFactory::Create: status 0x%08X", status);
    return status;
}
