#pragma once
// Loads the default vendor's engine "WakeWordEngine.dll" from the folder of
// the system's own module at construction, and every other vendor's engine on
// first use from the path the settings give for it. A vendor whose DLL failed
// to load gets no entry, so a later Get tries again. Used from one thread at
// a time; takes no lock.
#include <filesystem>
#include <map>
#include <memory>

#include "core/wakeword/i_wwe_dll_table.h"
#include "foundation/i_settings_provider.h"
#include "quorane/ozl_logger.h"

// The default vendor of the wake-word engine (and of preprocessing and
// speaker identification).
inline constexpr GUID kDefaultEngineVendorId = {0x70FC3A9A, 0xD1BE, 0x43F6,
                                                {0x97, 0x2C, 0x62, 0xC9, 0x06, 0x2E, 0x26, 0x07}};

class WweDllTable : public IWweDllTable {
public:
    // Throws std::runtime_error when the system's own module cannot be found.
    WweDllTable(ISettingsProvider* settings, OZLLogger::ILogger* logger);
    ~WweDllTable() override = default;

    WweDllTable(const WweDllTable&) = delete;
    WweDllTable& operator=(const WweDllTable&) = delete;

    NTSTATUS Get(const QvConfigEntry& entry, IWoVEngineDllWrapper** wrapper) override;
    // Loads one DLL under vendorId, replacing (and unloading) what was there.
    // 0, or 0xC0000001 when it cannot be loaded.
    NTSTATUS Add(const GUID& vendorId, const std::filesystem::path& path);

private:
    std::map<GUID, std::unique_ptr<IWoVEngineDllWrapper>, GuidByteLess> wrappers_;
    ISettingsProvider* settings_;
    OZLLogger::ILogger* logger_;
};
