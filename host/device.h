#pragma once
// The device object's glue in the driver host: its creation, its context and
// its PnP, power and cleanup callbacks.
#include "host/verification_manager.h"
#include "platform/driver_framework.h"
#include "platform/types.h"

// The framework context of the device.
struct DEVICE_CONTEXT {
    VerificationManager* Manager;
};

// The context type the device is created with.
extern const WDF_OBJECT_CONTEXT_TYPE_INFO WDF_DEVICE_CONTEXT_TYPE_INFO;

// The device's context, or null when it has none.
DEVICE_CONTEXT* DeviceGetContext(WDFOBJECT device);

// Creates the device, its symbolic link and interface, initialises the
// manager and creates the default queue.
NTSTATUS CreateDevice(PWDFDEVICE_INIT deviceInit);
// Sets the idle power policy; always 0.
NTSTATUS EvtDevicePrepareHardware(WDFDEVICE device, WDFCMRESLIST resourcesRaw, WDFCMRESLIST resourcesTranslated);
// Releases the manager's graph.
void EvtDeviceContextCleanup(WDFOBJECT device);

// The idle settings of the first attempt, and those after the framework
// answers 0xC00002D3 (the device cannot wake from S0, idle power-down off).
WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS IdleSettingsWithWake();
WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS IdleSettingsWithoutWake();
