/*
 * Forwards the framework calls through one process-wide table of function pointers that the host
 * binds. Each wrapper fetches the current table, checks it and the entry it needs, and passes its
 * arguments on unchanged, returning the host's answer where there is one. The memory, registry and
 * driver-lookup wrappers spell these checks out, while the later ones share two templates. The
 * host must bind the table before the first call that matters, because calls made earlier fail or
 * do nothing and are not repeated.
 */
#include "platform/driver_framework.h"

#include <atomic>

namespace {

// Holds only the address of the host's table. Wrappers load it anew on each call, so a new binding
// takes effect from the next call on.
std::atomic<const platform::WdfFunctions*> g_wdfFunctions{nullptr};

} // namespace

namespace platform {

void BindWdfFunctions(const WdfFunctions* functions) noexcept
{
    // The release store pairs with the acquire load in BoundWdfFunctions: a thread that sees the
    // new pointer also sees the table contents written before the binding.
    g_wdfFunctions.store(functions, std::memory_order_release);
}

const WdfFunctions* BoundWdfFunctions() noexcept
{
    return g_wdfFunctions.load(std::memory_order_acquire);
}

} // namespace platform

NTSTATUS WdfMemoryCreate(PWDF_OBJECT_ATTRIBUTES attributes, POOL_TYPE poolType, ULONG poolTag, size_t bufferSize,
                         WDFMEMORY* memory, PVOID* buffer)
{
    // The pointer is loaded once into a local, so the checks and the call use the same table even
    // if another thread rebinds in between. The other wrappers keep to this as well.
    const platform::WdfFunctions* functions = platform::BoundWdfFunctions();
    if (functions == nullptr || functions->MemoryCreate == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    return functions->MemoryCreate(attributes, poolType, poolTag, bufferSize, memory, buffer);
}

// There is no status to return, so a missing entry means the object is not deleted and the caller
// is not told.
void WdfObjectDelete(WDFOBJECT object)
{
    const platform::WdfFunctions* functions = platform::BoundWdfFunctions();
    if (functions != nullptr && functions->ObjectDelete != nullptr) {
        functions->ObjectDelete(object);
    }
}

WDFDRIVER WdfGetDriver()
{
    const platform::WdfFunctions* functions = platform::BoundWdfFunctions();
    if (functions == nullptr || functions->GetDriver == nullptr) {
        return nullptr;
    }
    return functions->GetDriver();
}

// Without an entry, *key is left unwritten; pass it to WdfRegistryClose only after a success
// status.
NTSTATUS WdfDriverOpenParametersRegistryKey(WDFDRIVER driver, ACCESS_MASK desiredAccess,
                                            PWDF_OBJECT_ATTRIBUTES keyAttributes, WDFKEY* key)
{
    const platform::WdfFunctions* functions = platform::BoundWdfFunctions();
    if (functions == nullptr || functions->DriverOpenParametersRegistryKey == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    return functions->DriverOpenParametersRegistryKey(driver, desiredAccess, keyAttributes, key);
}

NTSTATUS WdfRegistryQueryUnicodeString(WDFKEY key, PCUNICODE_STRING valueName, USHORT* valueByteLength,
                                       PUNICODE_STRING value)
{
    const platform::WdfFunctions* functions = platform::BoundWdfFunctions();
    if (functions == nullptr || functions->RegistryQueryUnicodeString == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    return functions->RegistryQueryUnicodeString(key, valueName, valueByteLength, value);
}

// Without an entry, *value is not touched, so a default the caller stored there beforehand
// survives.
NTSTATUS WdfRegistryQueryULong(WDFKEY key, PCUNICODE_STRING valueName, ULONG* value)
{
    const platform::WdfFunctions* functions = platform::BoundWdfFunctions();
    if (functions == nullptr || functions->RegistryQueryULong == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    return functions->RegistryQueryULong(key, valueName, value);
}

void WdfRegistryClose(WDFKEY key)
{
    const platform::WdfFunctions* functions = platform::BoundWdfFunctions();
    if (functions != nullptr && functions->RegistryClose != nullptr) {
        functions->RegistryClose(key);
    }
}

void WDF_OBJECT_ATTRIBUTES_INIT(PWDF_OBJECT_ATTRIBUTES attributes)
{
    *attributes = WDF_OBJECT_ATTRIBUTES{};
    // The value initialisation has to come first, as it would wipe these fields. It leaves both
    // enumerations at 0, which is their Invalid value, so inheriting from the parent must be set
    // explicitly.
    attributes->Size = sizeof(WDF_OBJECT_ATTRIBUTES);
    attributes->ExecutionLevel = WdfExecutionLevelInheritFromParent;
    attributes->SynchronizationScope = WdfSynchronizationScopeInheritFromParent;
}

namespace {

// Calls a bound entry, or answers `unbound` when the table or the entry is missing.
template <typename Result, typename Entry, typename... Args>
Result CallBound(Entry platform::WdfFunctions::*entry, Result unbound, Args... args)
{
    // The member pointer selects the slot: &WdfFunctions::DeviceCreate reads
    // functions->DeviceCreate. Result is deduced from `unbound` alone, so that argument must have
    // the wrapper's return type. Arguments are copied, but output pointers still lead to the
    // caller's variables.
    const platform::WdfFunctions* functions = platform::BoundWdfFunctions();
    if (functions == nullptr || functions->*entry == nullptr) {
        return unbound;
    }
    return (functions->*entry)(args...);
}

// The counterpart for entries without a result: with no fallback value to return, a missing table
// or entry is passed over silently.
template <typename Entry, typename... Args>
void CallBoundVoid(Entry platform::WdfFunctions::*entry, Args... args)
{
    const platform::WdfFunctions* functions = platform::BoundWdfFunctions();
    if (functions != nullptr && functions->*entry != nullptr) {
        (functions->*entry)(args...);
    }
}

} // namespace

NTSTATUS WdfDriverCreate(PDRIVER_OBJECT driverObject, PCUNICODE_STRING registryPath,
                         PWDF_OBJECT_ATTRIBUTES driverAttributes, const WDF_DRIVER_CONFIG* driverConfig,
                         WDFDRIVER* driver)
{
    return CallBound(&platform::WdfFunctions::DriverCreate, STATUS_UNSUCCESSFUL, driverObject, registryPath,
                     driverAttributes, driverConfig, driver);
}

void WdfDeviceInitSetPnpPowerEventCallbacks(PWDFDEVICE_INIT deviceInit,
                                            const WDF_PNPPOWER_EVENT_CALLBACKS* pnpPowerEventCallbacks)
{
    CallBoundVoid(&platform::WdfFunctions::DeviceInitSetPnpPowerEventCallbacks, deviceInit, pnpPowerEventCallbacks);
}

// When no entry is bound, *deviceInit is not nulled, so the caller still holds the device-init
// record.
NTSTATUS WdfDeviceCreate(PWDFDEVICE_INIT* deviceInit, PWDF_OBJECT_ATTRIBUTES deviceAttributes, WDFDEVICE* device)
{
    return CallBound(&platform::WdfFunctions::DeviceCreate, STATUS_UNSUCCESSFUL, deviceInit, deviceAttributes,
                     device);
}

NTSTATUS WdfDeviceCreateSymbolicLink(WDFDEVICE device, PCUNICODE_STRING symbolicLinkName)
{
    return CallBound(&platform::WdfFunctions::DeviceCreateSymbolicLink, STATUS_UNSUCCESSFUL, device,
                     symbolicLinkName);
}

PVOID WdfObjectGetTypedContextWorker(WDFOBJECT handle, PCWDF_OBJECT_CONTEXT_TYPE_INFO typeInfo)
{
    // The cast makes Result a PVOID; a bare nullptr would deduce std::nullptr_t, which cannot hold
    // the host's pointer. WdfIoQueueGetDevice casts for the same reason.
    return CallBound(&platform::WdfFunctions::ObjectGetTypedContextWorker, static_cast<PVOID>(nullptr), handle,
                     typeInfo);
}

NTSTATUS WdfDeviceCreateDeviceInterface(WDFDEVICE device, const GUID* interfaceClassGuid,
                                        PCUNICODE_STRING referenceString)
{
    return CallBound(&platform::WdfFunctions::DeviceCreateDeviceInterface, STATUS_UNSUCCESSFUL, device,
                     interfaceClassGuid, referenceString);
}

NTSTATUS WdfDeviceAssignS0IdleSettings(WDFDEVICE device, const WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS* settings)
{
    return CallBound(&platform::WdfFunctions::DeviceAssignS0IdleSettings, STATUS_UNSUCCESSFUL, device, settings);
}

NTSTATUS WdfIoQueueCreate(WDFDEVICE device, const WDF_IO_QUEUE_CONFIG* config, PWDF_OBJECT_ATTRIBUTES queueAttributes,
                          WDFQUEUE* queue)
{
    return CallBound(&platform::WdfFunctions::IoQueueCreate, STATUS_UNSUCCESSFUL, device, config, queueAttributes,
                     queue);
}

WDFDEVICE WdfIoQueueGetDevice(WDFQUEUE queue)
{
    return CallBound(&platform::WdfFunctions::IoQueueGetDevice, static_cast<WDFDEVICE>(nullptr), queue);
}

// `length` may be null and is handed on unchecked. Without an entry neither output is written, so
// read them only after a success status; the output-buffer call below behaves alike.
NTSTATUS WdfRequestRetrieveInputBuffer(WDFREQUEST request, size_t minimumRequiredLength, PVOID* buffer,
                                       size_t* length)
{
    return CallBound(&platform::WdfFunctions::RequestRetrieveInputBuffer, STATUS_UNSUCCESSFUL, request,
                     minimumRequiredLength, buffer, length);
}

NTSTATUS WdfRequestRetrieveOutputBuffer(WDFREQUEST request, size_t minimumRequiredLength, PVOID* buffer,
                                        size_t* length)
{
    return CallBound(&platform::WdfFunctions::RequestRetrieveOutputBuffer, STATUS_UNSUCCESSFUL, request,
                     minimumRequiredLength, buffer, length);
}

// Without an entry the request is not completed, and the caller gets no sign of it.
void WdfRequestCompleteWithInformation(WDFREQUEST request, NTSTATUS status, ULONG_PTR information)
{
    CallBoundVoid(&platform::WdfFunctions::RequestCompleteWithInformation, request, status, information);
}
