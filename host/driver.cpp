/*
 * Carries the driver from the framework's entry stub to its end. The stub binds the framework
 * functions, then the driver entry starts the trace session and creates the driver object, whose
 * callbacks take over: each added device goes to CreateDevice, and the object's cleanup stops the
 * session.
 */
#include "host/driver.h"

#include "host/device.h"
#include "host/trace_session.h"
#include "platform/software_tracing.h"

QV_TRACE_FILE();

NTSTATUS FxDriverEntryUm(const platform::WdfFunctions* functions, PDRIVER_OBJECT driverObject,
                         PCUNICODE_STRING registryPath)
{
    if (functions == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // DriverEntry calls WdfDriverCreate, so the functions must be bound before it runs.
    platform::BindWdfFunctions(functions);
    return DriverEntry(driverObject, registryPath);
}

NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PCUNICODE_STRING registryPath)
{
    // Started ahead of the first trace line, which would otherwise not be sent.
    GetTraceSession().Start(driverObject, registryPath);
    QV_TRACE(TRACE_LEVEL_INFORMATION, "DriverEntry: driver object %p, version %s", driverObject, kDriverVersion);

    WDF_OBJECT_ATTRIBUTES attributes;
    WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
    attributes.EvtCleanupCallback = EvtDriverContextCleanup;

    WDF_DRIVER_CONFIG config{};
    config.Size = sizeof(config);
    config.EvtDriverDeviceAdd = EvtDriverDeviceAdd;

    const NTSTATUS status = WdfDriverCreate(driverObject, registryPath, &attributes, &config, nullptr);
    if (!NT_SUCCESS(status)) {
        QV_TRACE(TRACE_LEVEL_ERROR, "DriverEntry: WdfDriverCreate failed with status 0x%08X", status);
        // No driver object exists to run the cleanup callback, so the session is stopped here,
        // after the error has been traced.
        GetTraceSession().Stop();
        return status;
    }
    QV_TRACE(TRACE_LEVEL_INFORMATION, "DriverEntry: driver created, status 0x%08X", status);
    return status;
}

NTSTATUS EvtDriverDeviceAdd(WDFDRIVER /*driver*/, PWDFDEVICE_INIT deviceInit)
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "EvtDriverDeviceAdd: entry");
    const NTSTATUS status = CreateDevice(deviceInit);
    QV_TRACE(TRACE_LEVEL_INFORMATION, "EvtDriverDeviceAdd: exit status 0x%08X", status);
    return status;
}

void EvtDriverContextCleanup(WDFOBJECT driverObject)
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "EvtDriverContextCleanup: driver object %p", driverObject);
    // Stopping silences the trace sites, so the line above has to come first.
    GetTraceSession().Stop();
}
