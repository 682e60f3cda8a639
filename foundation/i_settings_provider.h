#pragma once
// Every tunable value of the system, typed. The registry-backed provider
// serves the driver host; the built-in defaults serve the library host.
// Buffer capacities are in bytes, sizeof(wchar_t) per character.
#include <cstdint>
#include <string>

#include "platform/types.h"

class ISettingsProvider {
public:
    virtual ~ISettingsProvider() = default;
    virtual NTSTATUS GetBaseDriverPath(wchar_t* buffer, uint16_t* capacity) = 0;
    virtual uint32_t GetProcessingTimeout() = 0;
    virtual uint32_t GetSelfTriggerTimeout() = 0;
    virtual NTSTATUS GetWweDllPath(wchar_t* buffer, uint16_t* capacity) = 0;
    virtual uint32_t GetBurstProcessingMask() = 0;
    virtual GUID GetWweDllVaPhraseId() = 0;
    virtual NTSTATUS GetWweDllPathForVendor(const GUID& vendor, std::string& path) = 0;
    virtual bool GetLogKpdStatistics() = 0;
    virtual uint32_t GetSilenceStability10ms() = 0;
    virtual uint32_t GetNonSilenceStability10ms() = 0;
    virtual bool GetEnablePerformanceLogger() = 0;
};
