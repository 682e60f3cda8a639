/*
 * Guards the process's tracing registration with one flag, so that a repeated start or stop does
 * nothing, and hands out the single session.
 */
#include "host/trace_session.h"

#include "platform/software_tracing.h"

void TraceSession::Start(void* driverObject, const void* registryPath)
{
    if (started_) {
        return;
    }
    // With only one of the two given, the library form applies and no driver object is kept.
    const bool driverForm = driverObject != nullptr && registryPath != nullptr;
    driverObject_ = driverForm ? driverObject : nullptr;
    StartSoftwareTracing(kQuoraneTraceControlGuid,
                         driverForm ? kTraceApplicationNameDriver : kTraceApplicationNameLibrary);
    started_ = true;
}

void TraceSession::Stop()
{
    if (!started_) {
        return;
    }
    StopSoftwareTracing();
    // Lets a later Start register again.
    started_ = false;
}

TraceSession& GetTraceSession()
{
    static TraceSession session;
    return session;
}
