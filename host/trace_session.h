#pragma once
// The process's trace provider registration, in the driver form (started by
// the driver entry with the framework's driver object) or the library form
// (started by the exported Initialize).
#include "platform/event_tracing.h"
#include "platform/types.h"

// The control GUID under which the system registers as a trace provider; a
// trace consumer enables the system's messages with it.
// {6C8B1D4E-2F37-4A9B-9E51-3D7A0C42B8F6}
inline constexpr GUID kQuoraneTraceControlGuid = {
    0x6C8B1D4E, 0x2F37, 0x4A9B, {0x9E, 0x51, 0x3D, 0x7A, 0x0C, 0x42, 0xB8, 0xF6}};

inline constexpr wchar_t kTraceApplicationNameDriver[] = L"UMDF Driver";
inline constexpr wchar_t kTraceApplicationNameLibrary[] = L"Quorane";

class TraceSession {
public:
    // When not started: registers the provider (driver form when both
    // arguments are non-null, else library form) and lets trace sites send.
    // When started: nothing, whatever the form asked for.
    // driverObject is the framework's driver object; registryPath the
    // driver's registry path (a UNICODE_STRING).
    void Start(void* driverObject, const void* registryPath);
    // When started: unregisters the provider and silences every trace site.
    void Stop();

    bool IsStarted() const noexcept
    {
        return started_;
    }
    // The driver object of the driver form; null in the library form.
    void* DriverObject() const noexcept
    {
        return driverObject_;
    }

private:
    bool started_ = false;
    void* driverObject_ = nullptr;
};

// The session of this process, created on first use.
TraceSession& GetTraceSession();
