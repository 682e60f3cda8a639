#pragma once
// The user-mode driver framework calls the system makes. The library never
// links against a framework: the calls go through a table of functions that
// the framework host binds, and fail with 0xC0000001 while none is bound (the
// library host).
#include <cstddef>
#include <cstdint>

#include "platform/types.h"

// Pool types of the framework's memory objects.
enum POOL_TYPE : uint32_t {
    NonPagedPool = 0,
    PagedPool = 1,
    NonPagedPoolNx = 512,
};

// Opaque framework handles. WDFOBJECT takes any of them.
struct WDFMEMORY__;
using WDFMEMORY = WDFMEMORY__*;
struct WDFDRIVER__;
using WDFDRIVER = WDFDRIVER__*;
struct WDFKEY__;
using WDFKEY = WDFKEY__*;
using WDFOBJECT = void*;

struct WDFDEVICE__;
using WDFDEVICE = WDFDEVICE__*;
struct WDFQUEUE__;
using WDFQUEUE = WDFQUEUE__*;
struct WDFREQUEST__;
using WDFREQUEST = WDFREQUEST__*;
struct WDFCMRESLIST__;
using WDFCMRESLIST = WDFCMRESLIST__*;
// The device-init record the framework hands to device add.
struct WDFDEVICE_INIT;
using PWDFDEVICE_INIT = WDFDEVICE_INIT*;
// The driver object the framework's loader hands to the driver entry.
struct DRIVER_OBJECT;
using PDRIVER_OBJECT = DRIVER_OBJECT*;

using ULONG_PTR = uintptr_t;
using BOOLEAN = uint8_t;

// A context type: the framework allocates ContextSize zeroed bytes per object.
struct WDF_OBJECT_CONTEXT_TYPE_INFO {
    ULONG Size;
    const char* ContextName;
    size_t ContextSize;
    const WDF_OBJECT_CONTEXT_TYPE_INFO* UniqueType;
    void* EvtDriverGetUniqueContextType;
};
using PCWDF_OBJECT_CONTEXT_TYPE_INFO = const WDF_OBJECT_CONTEXT_TYPE_INFO*;

enum WDF_EXECUTION_LEVEL : uint32_t {
    WdfExecutionLevelInvalid = 0,
    WdfExecutionLevelInheritFromParent = 1,
    WdfExecutionLevelPassive = 2,
    WdfExecutionLevelDispatch = 3,
};

enum WDF_SYNCHRONIZATION_SCOPE : uint32_t {
    WdfSynchronizationScopeInvalid = 0,
    WdfSynchronizationScopeInheritFromParent = 1,
    WdfSynchronizationScopeDevice = 2,
    WdfSynchronizationScopeQueue = 3,
    WdfSynchronizationScopeNone = 4,
};

enum WDF_TRI_STATE : uint32_t {
    WdfFalse = 0,
    WdfTrue = 1,
    WdfUseDefault = 2,
};

using PFN_WDF_OBJECT_CONTEXT_CLEANUP = void (*)(WDFOBJECT object);
using PFN_WDF_OBJECT_CONTEXT_DESTROY = void (*)(WDFOBJECT object);

// Object attributes. The memory objects pass none.
struct WDF_OBJECT_ATTRIBUTES {
    ULONG Size;
    PFN_WDF_OBJECT_CONTEXT_CLEANUP EvtCleanupCallback;
    PFN_WDF_OBJECT_CONTEXT_DESTROY EvtDestroyCallback;
    WDF_EXECUTION_LEVEL ExecutionLevel;
    WDF_SYNCHRONIZATION_SCOPE SynchronizationScope;
    WDFOBJECT ParentObject;
    size_t ContextSizeOverride;
    PCWDF_OBJECT_CONTEXT_TYPE_INFO ContextTypeInfo;
};
using PWDF_OBJECT_ATTRIBUTES = WDF_OBJECT_ATTRIBUTES*;

// Zeroes the attributes, then inherits execution level and synchronisation
// scope from the parent.
void WDF_OBJECT_ATTRIBUTES_INIT(PWDF_OBJECT_ATTRIBUTES attributes);

using PFN_WDF_DRIVER_DEVICE_ADD = NTSTATUS (*)(WDFDRIVER driver, PWDFDEVICE_INIT deviceInit);
using PFN_WDF_DRIVER_UNLOAD = void (*)(WDFDRIVER driver);

struct WDF_DRIVER_CONFIG {
    ULONG Size;
    PFN_WDF_DRIVER_DEVICE_ADD EvtDriverDeviceAdd;
    PFN_WDF_DRIVER_UNLOAD EvtDriverUnload;
    ULONG DriverInitFlags;
    ULONG DriverPoolTag;
};

using PFN_WDF_DEVICE_PREPARE_HARDWARE = NTSTATUS (*)(WDFDEVICE device, WDFCMRESLIST resourcesRaw,
                                                     WDFCMRESLIST resourcesTranslated);

// The PnP and power callbacks the system registers (prepare-hardware only).
struct WDF_PNPPOWER_EVENT_CALLBACKS {
    ULONG Size;
    PFN_WDF_DEVICE_PREPARE_HARDWARE EvtDevicePrepareHardware;
};

enum WDF_POWER_POLICY_S0_IDLE_CAPABILITIES : uint32_t {
    IdleCapsInvalid = 0,
    IdleCannotWakeFromS0 = 1,
    IdleCanWakeFromS0 = 2,
    IdleUsbSelectiveSuspend = 3,
};

enum DEVICE_POWER_STATE : uint32_t {
    PowerDeviceUnspecified = 0,
    PowerDeviceD0 = 1,
    PowerDeviceD1 = 2,
    PowerDeviceD2 = 3,
    PowerDeviceD3 = 4,
    PowerDeviceMaximum = 5,
};

enum WDF_POWER_POLICY_S0_IDLE_USER_CONTROL : uint32_t {
    IdleUserControlInvalid = 0,
    IdleDoNotAllowUserControl = 1,
    IdleAllowUserControl = 2,
};

enum WDF_POWER_POLICY_IDLE_TIMEOUT_TYPE : uint32_t {
    DriverManagedIdleTimeout = 0,
    SystemManagedIdleTimeout = 1,
    SystemManagedIdleTimeoutWithHint = 2,
};

struct WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS {
    ULONG Size;
    WDF_POWER_POLICY_S0_IDLE_CAPABILITIES IdleCaps;
    DEVICE_POWER_STATE DxState;
    ULONG IdleTimeout;
    WDF_POWER_POLICY_S0_IDLE_USER_CONTROL UserControlOfIdleSettings;
    WDF_TRI_STATE Enabled;
    WDF_TRI_STATE PowerUpIdleDeviceOnSystemWake;
    WDF_POWER_POLICY_IDLE_TIMEOUT_TYPE IdleTimeoutType;
    WDF_TRI_STATE ExcludeD3Cold;
};

enum WDF_IO_QUEUE_DISPATCH_TYPE : uint32_t {
    WdfIoQueueDispatchInvalid = 0,
    WdfIoQueueDispatchSequential = 1,
    WdfIoQueueDispatchParallel = 2,
    WdfIoQueueDispatchManual = 3,
};

using PFN_WDF_IO_QUEUE_IO_DEVICE_CONTROL = void (*)(WDFQUEUE queue, WDFREQUEST request, size_t outputBufferLength,
                                                    size_t inputBufferLength, ULONG ioControlCode);
using PFN_WDF_IO_QUEUE_IO_STOP = void (*)(WDFQUEUE queue, WDFREQUEST request, ULONG actionFlags);

// The queue configuration; only the device-control and stop callbacks.
struct WDF_IO_QUEUE_CONFIG {
    ULONG Size;
    WDF_IO_QUEUE_DISPATCH_TYPE DispatchType;
    WDF_TRI_STATE PowerManaged;
    BOOLEAN AllowZeroLengthRequests;
    BOOLEAN DefaultQueue;
    PFN_WDF_IO_QUEUE_IO_DEVICE_CONTROL EvtIoDeviceControl;
    PFN_WDF_IO_QUEUE_IO_STOP EvtIoStop;
    ULONG NumberOfPresentedRequests;
};

NTSTATUS WdfMemoryCreate(PWDF_OBJECT_ATTRIBUTES attributes, POOL_TYPE poolType, ULONG poolTag, size_t bufferSize,
                         WDFMEMORY* memory, PVOID* buffer);
void WdfObjectDelete(WDFOBJECT object);

// The driver object, or null while the framework has made none (or none is bound).
WDFDRIVER WdfGetDriver();
// The driver's parameters key, opened for reading; close it with WdfRegistryClose.
NTSTATUS WdfDriverOpenParametersRegistryKey(WDFDRIVER driver, ACCESS_MASK desiredAccess,
                                            PWDF_OBJECT_ATTRIBUTES keyAttributes, WDFKEY* key);
// A string value: its text is copied into value->Buffer (at most
// value->MaximumLength bytes, not NUL-terminated), value->Length and
// *valueByteLength receive its length in bytes; 0x80000005 when it does not
// fit. A missing value or one of another type fails.
NTSTATUS WdfRegistryQueryUnicodeString(WDFKEY key, PCUNICODE_STRING valueName, USHORT* valueByteLength,
                                       PUNICODE_STRING value);
// A 32-bit number value; a missing value or one of another type fails.
NTSTATUS WdfRegistryQueryULong(WDFKEY key, PCUNICODE_STRING valueName, ULONG* value);
void WdfRegistryClose(WDFKEY key);

// Driver, device and I/O queue calls. Unbound, those with a status fail with
// 0xC0000001, those with a handle or pointer answer null, the others do nothing.
NTSTATUS WdfDriverCreate(PDRIVER_OBJECT driverObject, PCUNICODE_STRING registryPath,
                         PWDF_OBJECT_ATTRIBUTES driverAttributes, const WDF_DRIVER_CONFIG* driverConfig,
                         WDFDRIVER* driver);
void WdfDeviceInitSetPnpPowerEventCallbacks(PWDFDEVICE_INIT deviceInit,
                                            const WDF_PNPPOWER_EVENT_CALLBACKS* pnpPowerEventCallbacks);
// On success the framework takes the device-init record and nulls *deviceInit.
NTSTATUS WdfDeviceCreate(PWDFDEVICE_INIT* deviceInit, PWDF_OBJECT_ATTRIBUTES deviceAttributes, WDFDEVICE* device);
NTSTATUS WdfDeviceCreateSymbolicLink(WDFDEVICE device, PCUNICODE_STRING symbolicLinkName);
// The object's context of that type, or null when it has none.
PVOID WdfObjectGetTypedContextWorker(WDFOBJECT handle, PCWDF_OBJECT_CONTEXT_TYPE_INFO typeInfo);
NTSTATUS WdfDeviceCreateDeviceInterface(WDFDEVICE device, const GUID* interfaceClassGuid,
                                        PCUNICODE_STRING referenceString);
NTSTATUS WdfDeviceAssignS0IdleSettings(WDFDEVICE device, const WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS* settings);
NTSTATUS WdfIoQueueCreate(WDFDEVICE device, const WDF_IO_QUEUE_CONFIG* config, PWDF_OBJECT_ATTRIBUTES queueAttributes,
                          WDFQUEUE* queue);
WDFDEVICE WdfIoQueueGetDevice(WDFQUEUE queue);
// The request's buffer when it holds at least minimumRequiredLength bytes;
// length (optional) receives its whole length.
NTSTATUS WdfRequestRetrieveInputBuffer(WDFREQUEST request, size_t minimumRequiredLength, PVOID* buffer,
                                       size_t* length);
NTSTATUS WdfRequestRetrieveOutputBuffer(WDFREQUEST request, size_t minimumRequiredLength, PVOID* buffer,
                                        size_t* length);
void WdfRequestCompleteWithInformation(WDFREQUEST request, NTSTATUS status, ULONG_PTR information);

namespace platform {

// The framework's functions as its host hands them over.
struct WdfFunctions {
    NTSTATUS (*MemoryCreate)(PWDF_OBJECT_ATTRIBUTES attributes, POOL_TYPE poolType, ULONG poolTag,
                             size_t bufferSize, WDFMEMORY* memory, PVOID* buffer);
    void (*ObjectDelete)(WDFOBJECT object);
    // Entries a host leaves out (tables written before them) stay null and
    // fail like an unbound table.
    WDFDRIVER (*GetDriver)() = nullptr;
    NTSTATUS (*DriverOpenParametersRegistryKey)(WDFDRIVER driver, ACCESS_MASK desiredAccess,
                                                PWDF_OBJECT_ATTRIBUTES keyAttributes, WDFKEY* key) = nullptr;
    NTSTATUS (*RegistryQueryUnicodeString)(WDFKEY key, PCUNICODE_STRING valueName, USHORT* valueByteLength,
                                           PUNICODE_STRING value) = nullptr;
    NTSTATUS (*RegistryQueryULong)(WDFKEY key, PCUNICODE_STRING valueName, ULONG* value) = nullptr;
    void (*RegistryClose)(WDFKEY key) = nullptr;
    // Driver, device and I/O queue entries; a host that leaves one null makes
    // its call fail like an unbound table.
    NTSTATUS (*DriverCreate)(PDRIVER_OBJECT driverObject, PCUNICODE_STRING registryPath,
                             PWDF_OBJECT_ATTRIBUTES driverAttributes, const WDF_DRIVER_CONFIG* driverConfig,
                             WDFDRIVER* driver) = nullptr;
    void (*DeviceInitSetPnpPowerEventCallbacks)(PWDFDEVICE_INIT deviceInit,
                                                const WDF_PNPPOWER_EVENT_CALLBACKS* pnpPowerEventCallbacks) = nullptr;
    NTSTATUS (*DeviceCreate)(PWDFDEVICE_INIT* deviceInit, PWDF_OBJECT_ATTRIBUTES deviceAttributes,
                             WDFDEVICE* device) = nullptr;
    NTSTATUS (*DeviceCreateSymbolicLink)(WDFDEVICE device, PCUNICODE_STRING symbolicLinkName) = nullptr;
    PVOID (*ObjectGetTypedContextWorker)(WDFOBJECT handle, PCWDF_OBJECT_CONTEXT_TYPE_INFO typeInfo) = nullptr;
    NTSTATUS (*DeviceCreateDeviceInterface)(WDFDEVICE device, const GUID* interfaceClassGuid,
                                            PCUNICODE_STRING referenceString) = nullptr;
    NTSTATUS (*DeviceAssignS0IdleSettings)(WDFDEVICE device,
                                           const WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS* settings) = nullptr;
    NTSTATUS (*IoQueueCreate)(WDFDEVICE device, const WDF_IO_QUEUE_CONFIG* config,
                              PWDF_OBJECT_ATTRIBUTES queueAttributes, WDFQUEUE* queue) = nullptr;
    WDFDEVICE (*IoQueueGetDevice)(WDFQUEUE queue) = nullptr;
    NTSTATUS (*RequestRetrieveInputBuffer)(WDFREQUEST request, size_t minimumRequiredLength, PVOID* buffer,
                                           size_t* length) = nullptr;
    NTSTATUS (*RequestRetrieveOutputBuffer)(WDFREQUEST request, size_t minimumRequiredLength, PVOID* buffer,
                                            size_t* length) = nullptr;
    void (*RequestCompleteWithInformation)(WDFREQUEST request, NTSTATUS status, ULONG_PTR information) = nullptr;
};

// Binds the table (not copied; it must outlive its use), or unbinds with null.
void BindWdfFunctions(const WdfFunctions* functions) noexcept;
const WdfFunctions* BoundWdfFunctions() noexcept;

} // namespace platform
