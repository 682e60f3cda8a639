/*
 * Keeps the process's one trace control block and switches it between enabled and silent.
 * StartSoftwareTracing registers the provider with the block as context, then points
 * g_traceControl at it; the callback fills in the enabling session's handle, level and flags,
 * possibly before the registration call returns. StopSoftwareTracing undoes this and points
 * g_traceControl back at the marker. Both blocks are static, so a trace site still holding a
 * pointer can go on reading it.
 */
#include "platform/software_tracing.h"

namespace {
// Never enabled: trace sites compare against its address.
constinit TraceControlBlock g_notStartedMarker;
constinit TraceControlBlock g_providerControlBlock;

void StoreEnableState(TraceControlBlock& control, TRACEHANDLE loggerHandle, UCHAR level, ULONG flags) noexcept
{
    // The flags choose the order, not the request: an enable with flags 0 lets no site through, so
    // it takes the same path as a disable.
    if (flags != 0) {
        control.loggerHandle.store(loggerHandle, std::memory_order_relaxed);
        control.enableLevel.store(level, std::memory_order_relaxed);
        control.enableFlags.store(flags, std::memory_order_release);
    } else {
        control.enableFlags.store(flags, std::memory_order_release);
        control.enableLevel.store(level, std::memory_order_relaxed);
        control.loggerHandle.store(loggerHandle, std::memory_order_relaxed);
    }
}

} // namespace

constinit std::atomic<TraceControlBlock*> g_traceControl{&g_notStartedMarker};

TraceControlBlock& GetTraceControlBlock() noexcept
{
    return g_providerControlBlock;
}

TraceControlBlock* TraceNotStartedMarker() noexcept
{
    return &g_notStartedMarker;
}

ULONG TraceSessionControlCallback(WMIDPREQUESTCODE requestCode, PVOID requestContext, ULONG* /*bufferSize*/,
                                  PVOID buffer)
{
    // StartSoftwareTracing passes the block as context; without one, the process's own block is
    // used.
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

void StartSoftwareTracing(const GUID& controlGuid, const wchar_t* applicationName) noexcept
{
    TraceControlBlock& control = g_providerControlBlock;
    control.controlGuid = controlGuid;
    // A consumer that already enables the provider calls back before this returns.
    TRACEHANDLE registrationHandle = 0;
    RegisterTraceGuidsW(&TraceSessionControlCallback, &control, &control.controlGuid, applicationName,
                        &registrationHandle);
    control.registrationHandle = registrationHandle;
    // Published last, so a site that gets past the marker finds the GUID and registration handle
    // already stored.
    g_traceControl.store(&control, std::memory_order_release);
}

void StopSoftwareTracing() noexcept
{
    TraceControlBlock& control = g_providerControlBlock;
    // Unregistering comes before the clearing below, so that a late enable cannot refill what was
    // just cleared.
    UnregisterTraceGuids(control.registrationHandle);
    control.registrationHandle = 0;
    // No consumer can disable an unregistered provider: forget its setting,
    // or a later start would send to a session that has gone.
    StoreEnableState(control, 0, 0, 0);
    g_traceControl.store(TraceNotStartedMarker(), std::memory_order_release);
}
