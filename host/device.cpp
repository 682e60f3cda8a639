/*
 * Brings up the driver's device object and ties the verification manager to its lifetime.
 * CreateDevice registers the callbacks, creates the device with a typed context, stores the
 * manager's address there, initialises the manager, and then publishes the interface and creates
 * the queue. The framework later calls EvtDevicePrepareHardware to choose an idle policy and
 * EvtDeviceContextCleanup to clean up the manager found through the context. The context only
 * borrows the manager, which is obtained by reference and not deleted here.
 */
#include "host/device.h"

#include <memory>

#include "host/queue.h"
#include "platform/software_tracing.h"
#include "quorane/quorane.h"

QV_TRACE_FILE();

// The framework identifies a context type by the address of this structure, hence the pointer to
// itself. Creation and lookup must both use this one object.
const WDF_OBJECT_CONTEXT_TYPE_INFO WDF_DEVICE_CONTEXT_TYPE_INFO = {
    sizeof(WDF_OBJECT_CONTEXT_TYPE_INFO), "DEVICE_CONTEXT", sizeof(DEVICE_CONTEXT), &WDF_DEVICE_CONTEXT_TYPE_INFO,
    nullptr};

namespace {

// A counted view of a constant wide text; the framework only reads it.
template <size_t N>
UNICODE_STRING CountedString(const wchar_t (&text)[N])
{
    UNICODE_STRING counted;
    // Both lengths are in bytes, and N includes the terminator. With the 2-byte wchar_t of
    // Windows, L"abc" has N = 4, giving Length 6 and MaximumLength 8.
    counted.Length = static_cast<USHORT>((N - 1) * sizeof(wchar_t));
    counted.MaximumLength = static_cast<USHORT>(N * sizeof(wchar_t));
    counted.Buffer = const_cast<wchar_t*>(text);
    return counted;
}

} // namespace

DEVICE_CONTEXT* DeviceGetContext(WDFOBJECT device)
{
    return static_cast<DEVICE_CONTEXT*>(WdfObjectGetTypedContextWorker(device, &WDF_DEVICE_CONTEXT_TYPE_INFO));
}

WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS IdleSettingsWithWake()
{
    WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS settings{};
    settings.Size = sizeof(settings);
    settings.IdleCaps = IdleCanWakeFromS0;
    settings.DxState = PowerDeviceMaximum;
    settings.IdleTimeout = 1;
    settings.UserControlOfIdleSettings = IdleAllowUserControl;
    settings.Enabled = WdfUseDefault;
    settings.PowerUpIdleDeviceOnSystemWake = WdfUseDefault;
    settings.IdleTimeoutType = SystemManagedIdleTimeout;
    settings.ExcludeD3Cold = WdfUseDefault;
    return settings;
}

WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS IdleSettingsWithoutWake()
{
    // Starts from the wake settings so that a change to the shared fields reaches both policies.
    // WdfFalse switches idle power-down off instead of leaving it to the default.
    WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS settings = IdleSettingsWithWake();
    settings.IdleCaps = IdleCannotWakeFromS0;
    settings.Enabled = WdfFalse;
    return settings;
}

NTSTATUS CreateDevice(PWDFDEVICE_INIT deviceInit)
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "CreateDevice: entry");

    WDF_PNPPOWER_EVENT_CALLBACKS pnpPowerCallbacks{};
    pnpPowerCallbacks.Size = sizeof(pnpPowerCallbacks);
    pnpPowerCallbacks.EvtDevicePrepareHardware = EvtDevicePrepareHardware;
    // This has to precede WdfDeviceCreate, which takes over deviceInit and clears the pointer when
    // it succeeds.
    WdfDeviceInitSetPnpPowerEventCallbacks(deviceInit, &pnpPowerCallbacks);

    WDF_OBJECT_ATTRIBUTES attributes;
    WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
    attributes.EvtCleanupCallback = EvtDeviceContextCleanup;
    attributes.ContextTypeInfo = &WDF_DEVICE_CONTEXT_TYPE_INFO;

    WDFDEVICE device = nullptr;
    NTSTATUS status = WdfDeviceCreate(&deviceInit, &attributes, &device);
    if (NT_SUCCESS(status)) {
        const UNICODE_STRING symbolicLink = CountedString(kQuoraneSymbolicLinkName);
        if (!NT_SUCCESS(WdfDeviceCreateSymbolicLink(device, &symbolicLink))) {
            // The device still comes up, reachable through its interface.
            QV_TRACE(TRACE_LEVEL_ERROR, "CreateDevice: the symbolic link could not be created");
        }

        DEVICE_CONTEXT* context = DeviceGetContext(device);
        VerificationManager& manager = GetVerificationManager();
        if (context != nullptr) {
            // Context memory starts zeroed, so Manager stays null until this line; the cleanup
            // callback relies on that to recognise a device that never got its manager.
            context->Manager = &manager;
        }
        // Its outcome shows later as the requests' statuses.
        manager.Initialize(std::unique_ptr<PreprocessingWrapperFactory>(), std::unique_ptr<WweDllTable>());
        QV_TRACE(TRACE_LEVEL_INFORMATION, "CreateDevice: manager initialised: %s",
                 manager.IsInitialized() ? "true" : "false");

        const UNICODE_STRING referenceString = CountedString(kQuoraneInterfaceReferenceString);
        status = WdfDeviceCreateDeviceInterface(device, &GUID_DEVINTERFACE_QUORANE, &referenceString);
        if (!NT_SUCCESS(status)) {
            QV_TRACE(TRACE_LEVEL_ERROR, "CreateDevice: WdfDeviceCreateDeviceInterface failed with status 0x%08X",
                     status);
        } else {
            QV_TRACE(TRACE_LEVEL_INFORMATION, "CreateDevice: device interface created for device %p", device);
            // The queue's status becomes the result, so a failure here or at the interface fails
            // the whole creation. The symbolic link and the manager do not influence it.
            status = CreateDefaultQueue(device);
        }
    }

    QV_TRACE(TRACE_LEVEL_INFORMATION, "CreateDevice: exit status 0x%08X", status);
    return status;
}

NTSTATUS EvtDevicePrepareHardware(WDFDEVICE device, WDFCMRESLIST /*resourcesRaw*/,
                                  WDFCMRESLIST /*resourcesTranslated*/)
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "EvtDevicePrepareHardware: entry");
    const WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS withWake = IdleSettingsWithWake();
    NTSTATUS status = WdfDeviceAssignS0IdleSettings(device, &withWake);
    if (NT_SUCCESS(status)) {
        return STATUS_SUCCESS;
    }
    QV_TRACE(TRACE_LEVEL_ERROR, "EvtDevicePrepareHardware: idle settings failed with status 0x%08X", status);
    // Only STATUS_POWER_STATE_INVALID earns a second attempt. After any other failure the device
    // starts without these idle settings, since an error returned from this callback would stop it
    // from starting.
    if (status != STATUS_POWER_STATE_INVALID) {
        return STATUS_SUCCESS;
    }
    // The device cannot wake the system from idle: idle without wake.
    const WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS withoutWake = IdleSettingsWithoutWake();
    status = WdfDeviceAssignS0IdleSettings(device, &withoutWake);
    if (!NT_SUCCESS(status)) {
        QV_TRACE(TRACE_LEVEL_ERROR, "EvtDevicePrepareHardware: idle settings without wake failed with status 0x%08X",
                 status);
    }
    return STATUS_SUCCESS;
}

void EvtDeviceContextCleanup(WDFOBJECT device)
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "EvtDeviceContextCleanup: entry");
    DEVICE_CONTEXT* context = DeviceGetContext(device);
    // Both pointers are tested because a context can exist while its Manager is still null.
    if (context == nullptr || context->Manager == nullptr) {
        QV_TRACE(TRACE_LEVEL_ERROR, "EvtDeviceContextCleanup: the device has no context");
    } else {
        context->Manager->Cleanup();
    }
    QV_TRACE(TRACE_LEVEL_INFORMATION, "EvtDeviceContextCleanup: exit");
}
