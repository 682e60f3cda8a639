#pragma once
// The driver object's glue in the driver host: the framework's entry stub,
// the driver entry and the driver's callbacks.
#include "platform/driver_framework.h"
#include "platform/types.h"
#include "quorane/quorane.h"

// The framework's standard entry stub: binds the framework functions its host
// hands over (the table must outlive the driver), then runs DriverEntry.
QUORANE_API NTSTATUS FxDriverEntryUm(const platform::WdfFunctions* functions, PDRIVER_OBJECT driverObject,
                                     PCUNICODE_STRING registryPath);

using PFN_FX_DRIVER_ENTRY_UM = NTSTATUS (*)(const platform::WdfFunctions* functions, PDRIVER_OBJECT driverObject,
                                            PCUNICODE_STRING registryPath);

inline constexpr char kDriverVersion[] = "01.00.2726.00";

// Starts the driver form of the trace session and creates the driver object.
NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PCUNICODE_STRING registryPath);
NTSTATUS EvtDriverDeviceAdd(WDFDRIVER driver, PWDFDEVICE_INIT deviceInit);
// Stops the trace session.
void EvtDriverContextCleanup(WDFOBJECT driverObject);
