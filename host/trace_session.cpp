#include "host/trace_session.h"

#include <atomic>

#include "platform/software_tracing.h"

namespace {

// Trace sites read these without a lock and may see the old or the new
// setting; the logger handle is set before the flags that let messages out,
// and the flags are cleared before the handle.
void StoreEnableState(TraceControlBlock& control, TRACEHANDLE loggerHandle, UCHAR level, ULONG flags) noexcept
{
    if (flags != 0) {
        control.loggerHandle.store(loggerHandle, std::memory_order_relaxed);
        control.enableLevel.store(level, std::memory_order_relaxed);
        control.enableFlags.store(flags, std::memory_order_relaxed);
    } else {
        control.enableFlags.store(flags, std::memory_order_relaxed);
        control.enableLevel.store(level, std::memory_order_relaxed);
        control.loggerHandle.store(loggerHandle, std::memory_order_relaxed);
    }
}

} // namespace

ULONG TraceSessionControlCallback(WMIDPREQUESTCODE requestCode, PVOID requestContext, ULONG* /*bufferSize*/,
                                  PVOID buffer)
{
    TraceControlBlock& control =
        requestContext != nullptr ? *static_cast<TraceControlBlock*>(requestContext) : GetTraceControlBlock();
    switch (requestCode) {
    case WMI_ENABLE_EVENTS: {
        const TRACEHANDLE loggerHandle = GetTraceLoggerHandle(buffer);
        StoreEnableState(control, loggerHandle, GetTraceEnableLevel(loggerHandle), GetTraceEnableFlags(loggerHandle));
        return ERROR_SUCCESS;
    }
    case WMI_DISABLE_EVENTS:
        StoreEnableState(control, 0, 0, 0);
        return ERROR_SUCCESS;
    default:
        return ERROR_INVALID_PARAMETER;
    }
}

const wchar_t* TraceSession::ApplicationNameFor(const void* driverObject, const void* registryPath) noexcept
{
    return driverObject != nullptr && registryPath != nullptr ? kTraceApplicationNameDriver
                                                              : kTraceApplicationNameLibrary;
}

void TraceSession::Start(void* driverObject, const void* registryPath)
{
    if (started_) {
        return;
    }
    const bool driverForm = driverObject != nullptr && registryPath != nullptr;
    driverObject_ = driverForm ? driverObject : nullptr;

    TraceControlBlock& control = GetTraceControlBlock();
    control.controlGuid = kQuoraneTraceControlGuid;
    // A consumer that already enables the provider calls back before this
    // returns. A failed registration only leaves the session silent.
    TRACEHANDLE registrationHandle = 0;
    RegisterTraceGuidsW(&TraceSessionControlCallback, &control, &control.controlGuid,
                        ApplicationNameFor(driverObject, registryPath), &registrationHandle);
    control.registrationHandle = registrationHandle;

    g_traceControl.store(&control, std::memory_order_release);
    started_ = true;
}

void TraceSession::Stop()
{
    if (!started_) {
        return;
    }
    TraceControlBlock& control = GetTraceControlBlock();
    UnregisterTraceGuids(control.registrationHandle);
    control.registrationHandle = 0;
    // No consumer can disable an unregistered provider: forget its setting,
    // or a later Start would send to a session that has gone.
    StoreEnableState(control, 0, 0, 0);
    g_traceControl.store(TraceNotStartedMarker(), std::memory_order_release);
    started_ = false;
}

TraceSession& GetTraceSession()
{
    static TraceSession session;
    return session;
}
