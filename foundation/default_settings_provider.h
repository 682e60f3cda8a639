#pragma once
// The library host's settings: every value is its built-in default.
#include "foundation/i_settings_provider.h"

// Built-in defaults, shared with the registry provider's fallbacks.
inline constexpr uint32_t kDefaultProcessingTimeoutMs = 2000;
inline constexpr uint32_t kDefaultSelfTriggerTimeoutMs = 200;
inline constexpr uint32_t kDefaultBurstProcessingMask = 0;
inline constexpr bool kDefaultLogKpdStatistics = false;
inline constexpr uint32_t kDefaultSilenceStability10ms = 100;
inline constexpr uint32_t kDefaultNonSilenceStability10ms = 5;
inline constexpr bool kDefaultEnablePerformanceLogger = false;

class DefaultSettingsProvider : public ISettingsProvider {
public:
    // The process's current directory. A failure of the platform to report
    // it throws its file-system error.
    NTSTATUS GetBaseDriverPath(wchar_t* buffer, uint16_t* capacity) override;
    uint32_t GetProcessingTimeout() override;
    uint32_t GetSelfTriggerTimeout() override;
    // Not supported here: 0xC00000BB, outputs untouched.
    NTSTATUS GetWweDllPath(wchar_t* buffer, uint16_t* capacity) override;
    uint32_t GetBurstProcessingMask() override;
    GUID GetWweDllVaPhraseId() override;
    // Not supported here: 0xC00000BB, path untouched.
    NTSTATUS GetWweDllPathForVendor(const GUID& vendor, std::string& path) override;
    bool GetLogKpdStatistics() override;
    uint32_t GetSilenceStability10ms() override;
    uint32_t GetNonSilenceStability10ms() override;
    bool GetEnablePerformanceLogger() override;
};
