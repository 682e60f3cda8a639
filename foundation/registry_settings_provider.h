#pragma once
// The driver host's settings: every value from the driver's parameters key,
// read anew at each call (a number that cannot be read gives its built-in
// default), and the wake-word engine map from the audio DSP driver's
// device-interface key through the reader.
#include <memory>

#include "foundation/i_registry_reader.h"
#include "foundation/i_settings_provider.h"
#include "platform/driver_framework.h"
#include "platform/types.h"

class RegistrySettingsProvider : public ISettingsProvider {
public:
    explicit RegistrySettingsProvider(std::unique_ptr<IRegistryReader> reader);

    // A missing or unreadable value is a failure, not a default.
    NTSTATUS GetBaseDriverPath(wchar_t* buffer, uint16_t* capacity) override;
    uint32_t GetProcessingTimeout() override;
    uint32_t GetSelfTriggerTimeout() override;
    NTSTATUS GetWweDllPath(wchar_t* buffer, uint16_t* capacity) override;
    uint32_t GetBurstProcessingMask() override;
    GUID GetWweDllVaPhraseId() override;
    // 0xC0000001 when the map has no (or an empty) entry for the vendor.
    NTSTATUS GetWweDllPathForVendor(const GUID& vendor, std::string& path) override;
    bool GetLogKpdStatistics() override;
    uint32_t GetSilenceStability10ms() override;
    uint32_t GetNonSilenceStability10ms() override;
    bool GetEnablePerformanceLogger() override;

    NTSTATUS OpenParametersKey(WDFKEY* key);
    // Reads a string into buffer (capacity in bytes, updated to the value's
    // length in bytes); the text comes back NUL-terminated or is refused.
    NTSTATUS QueryStringValue(const wchar_t* valueName, wchar_t* buffer, uint16_t* capacity);
    NTSTATUS QueryULongValue(const wchar_t* valueName, uint32_t* value);
    // The number read, or defaultValue with a trace of traceLevel when it
    // cannot be read (missing, of another type, no key).
    uint32_t QueryULongValueOr(const wchar_t* valueName, uint32_t defaultValue, UCHAR traceLevel);

private:
    std::unique_ptr<IRegistryReader> reader_;
};
