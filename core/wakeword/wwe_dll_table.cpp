/*
 * Maps vendor GUIDs to loaded wake-word engines and owns them. Construction tries the default
 * engine; Get answers from the map or, for a vendor it lacks, asks the settings for a path and
 * loads the DLL through Add. Add is the one place that changes the map, and it turns load failures
 * into a status. Callers receive bare pointers, which stay valid until the entry is replaced or
 * the table is destroyed.
 */
#include "core/wakeword/wwe_dll_table.h"

#include <exception>
#include <string>

#include "core/results/error_status.h"
#include "core/wakeword/wov_engine_dll_wrapper.h"
#include "foundation/module_folder.h"
#include "platform/software_tracing.h"

QV_TRACE_FILE();

namespace {

const wchar_t kSystemModuleName[] = L"QuoraneDrv.dll";
const wchar_t kDefaultEngineFileName[] = L"WakeWordEngine.dll";

} // namespace

WweDllTable::WweDllTable(ISettingsProvider* settings, OZLLogger::ILogger* logger)
    : settings_(settings), logger_(logger)
{
    // Finding the folder happens outside Add's try block, so a failure here leaves the constructor
    // as an exception, while a failed engine load does not.
    const std::filesystem::path path =
        std::filesystem::path(GetModuleFolder(kSystemModuleName)) / kDefaultEngineFileName;
    // A default engine that cannot be loaded has been traced; the table starts
    // empty and later Gets ask the settings.
    Add(kDefaultEngineVendorId, path);
}

NTSTATUS WweDllTable::Get(const QvConfigEntry& entry, IWoVEngineDllWrapper** wrapper)
{
    const GUID vendor = entry.VaVendorId; // a copy: the entry is packed
    auto found = wrappers_.find(vendor);
    if (found == wrappers_.end()) {
        std::string narrowPath;
        const NTSTATUS answer = settings_->GetWweDllPathForVendor(vendor, narrowPath);
        // Success, information and warning statuses all count as an answer.
        if (IsError(answer)) {
            QV_TRACE(TRACE_LEVEL_ERROR, "WweDllTable::Get: no engine path for vendor %!GUID!, status 0x%08X", vendor,
                     answer);
            // The settings' own status goes only to the trace; the caller gets this general
            // failure instead.
            return STATUS_UNSUCCESSFUL;
        }
        const NTSTATUS added = Add(vendor, std::filesystem::path(narrowPath));
        if (!NT_SUCCESS(added)) {
            return added;
        }
        // Add returns a status rather than the wrapper, so the new entry is looked up again; the
        // earlier iterator still means "not found".
        found = wrappers_.find(vendor);
        if (found == wrappers_.end()) {
            return STATUS_UNSUCCESSFUL;
        }
    }
    *wrapper = found->second.get();
    return STATUS_SUCCESS;
}

NTSTATUS WweDllTable::Add(const GUID& vendorId, const std::filesystem::path& path)
{
    try {
        // The new DLL is fully loaded before the map is touched, so a failed load leaves an engine
        // already held for this vendor in place.
        auto wrapper = std::make_unique<WoVEngineDllWrapper>(path.wstring(), logger_);
        // Replacing an entry destroys the old wrapper, and pointers that Get gave out for it
        // dangle from then on. Destroy the instances using it first.
        wrappers_[vendorId] = std::move(wrapper);
        QV_TRACE(TRACE_LEVEL_INFORMATION, "WweDllTable::Add: loaded %S for vendor %!GUID!", path.wstring(), vendorId);
        return STATUS_SUCCESS;
    } catch (const std::exception& failure) {
        QV_TRACE(TRACE_LEVEL_ERROR, "WweDllTable::Add: cannot load the engine of vendor %!GUID!: %s", vendorId,
                 failure.what());
    } catch (...) {
        // Catches what does not derive from std::exception, so that a failed default engine cannot
        // abort the table's construction.
        QV_TRACE(TRACE_LEVEL_ERROR, "WweDllTable::Add: cannot load the engine of vendor %!GUID!", vendorId);
    }
    return STATUS_UNSUCCESSFUL;
}
