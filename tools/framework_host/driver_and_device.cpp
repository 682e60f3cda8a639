// Plays the driver and device objects: creation, device add and start, context, links, removal.
#include <algorithm>

#include "platform/registry.h"
#include "tools/framework_host/framework_objects.h"

namespace framework_host {

// A scripted failure is answered before the arguments are looked at and leaves no driver object
// behind.
NTSTATUS FrameworkHost::Callbacks::DriverCreate(PDRIVER_OBJECT, PCUNICODE_STRING, PWDF_OBJECT_ATTRIBUTES attributes,
                                                const WDF_DRIVER_CONFIG* config, WDFDRIVER* driver)
{
    FrameworkHost& host = Host();
    const NTSTATUS status = host.Scripted(WdfCall::DriverCreate);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // One driver object per host: a second create is refused until UnloadDriver has reset the
    // first.
    if (config == nullptr || host.driver_) {
        return STATUS_INVALID_PARAMETER;
    }
    host.driver_ = std::make_unique<DriverObject>();
    // The configuration is copied because AddDevice calls its EvtDriverDeviceAdd later, when the
    // caller's structure may be gone.
    host.driver_->config = *config;
    host.driver_->cleanup = attributes != nullptr ? attributes->EvtCleanupCallback : nullptr;
    if (driver != nullptr) {
        *driver = reinterpret_cast<WDFDRIVER>(host.driver_.get());
    }
    return STATUS_SUCCESS;
}

// Asks Current() and checks it, where Host() would dereference it, so a call made while no host
// exists gets null.
WDFDRIVER FrameworkHost::Callbacks::GetDriver()
{
    FrameworkHost* host = Current();
    return host != nullptr && host->driver_ ? reinterpret_cast<WDFDRIVER>(host->driver_.get()) : nullptr;
}

void FrameworkHost::Callbacks::DeviceInitSetPnpPowerEventCallbacks(PWDFDEVICE_INIT deviceInit,
                                                                   const WDF_PNPPOWER_EVENT_CALLBACKS* callbacks)
{
    if (deviceInit == nullptr || callbacks == nullptr) {
        Host().Defect("WdfDeviceInitSetPnpPowerEventCallbacks without its arguments");
        return;
    }
    // The opaque handle is the record that AddDevice keeps on its stack. The callbacks wait there
    // until DeviceCreate copies them into the device.
    reinterpret_cast<WDFDEVICE_INIT_RECORD*>(deviceInit)->pnpPower = *callbacks;
}

// Builds the device from the init record and the attributes, and publishes it only when it is
// complete. Success also clears the caller's init pointer, so a second create through that pointer
// fails the null check.
NTSTATUS FrameworkHost::Callbacks::DeviceCreate(PWDFDEVICE_INIT* deviceInit, PWDF_OBJECT_ATTRIBUTES attributes,
                                                WDFDEVICE* device)
{
    FrameworkHost& host = Host();
    const NTSTATUS status = host.Scripted(WdfCall::DeviceCreate);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (deviceInit == nullptr || *deviceInit == nullptr || device == nullptr || host.HasDevice()) {
        return STATUS_INVALID_PARAMETER;
    }
    auto created = std::make_unique<DeviceObject>();
    created->pnpPower = reinterpret_cast<WDFDEVICE_INIT_RECORD*>(*deviceInit)->pnpPower;
    if (attributes != nullptr) {
        created->cleanup = attributes->EvtCleanupCallback;
        created->contextType = attributes->ContextTypeInfo;
        if (created->contextType != nullptr) {
            // At least one byte is allocated, so a context type of size 0 still has a non-null
            // context. make_unique zeroes the bytes.
            created->context = std::make_unique<uint8_t[]>(std::max<size_t>(created->contextType->ContextSize, 1));
        }
    }
    *deviceInit = nullptr;
    *device = reinterpret_cast<WDFDEVICE>(created.get());
    // The lock is taken only now because HasDevice() above locks the same non-recursive mutex.
    std::lock_guard<std::mutex> guard(host.lock_);
    host.device_ = std::move(created);
    return STATUS_SUCCESS;
}

// A device handle is the address of the DeviceObject, so a lookup is one comparison with the
// current device. A null or stale handle is recorded as a defect and answered with null. Callers
// must not hold lock_, which is taken here and again in Defect.
FrameworkHost::DeviceObject* FrameworkHost::Callbacks::FindDevice(WDFOBJECT handle)
{
    FrameworkHost& host = Host();
    {
        std::lock_guard<std::mutex> guard(host.lock_);
        if (host.device_ && handle == host.device_.get()) {
            return host.device_.get();
        }
    }
    host.Defect("a call on an unknown device");
    return nullptr;
}

NTSTATUS FrameworkHost::Callbacks::DeviceCreateSymbolicLink(WDFDEVICE handle, PCUNICODE_STRING name)
{
    FrameworkHost& host = Host();
    const NTSTATUS status = host.Scripted(WdfCall::DeviceCreateSymbolicLink);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The lookup comes before the guard below, since it takes the same lock itself.
    DeviceObject* device = FindDevice(handle);
    if (device == nullptr || name == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    const std::wstring link = FromCounted(name);
    std::lock_guard<std::mutex> guard(host.lock_);
    // Link names are unique across the host. A collision leaves both lists as they were.
    if (std::find(host.symbolicLinks_.begin(), host.symbolicLinks_.end(), link) != host.symbolicLinks_.end()) {
        return kStatusObjectNameCollision;
    }
    host.symbolicLinks_.push_back(link);
    // The name is kept twice: the host's list finds collisions, and the device's list tells
    // DeleteDevice which names to take out again.
    device->symbolicLinks.push_back(link);
    return STATUS_SUCCESS;
}

// The context is handed out only when the type's UniqueType matches the one given at DeviceCreate.
// The memory stays owned by the device and goes with it.
PVOID FrameworkHost::Callbacks::ObjectGetTypedContextWorker(WDFOBJECT handle, PCWDF_OBJECT_CONTEXT_TYPE_INFO typeInfo)
{
    DeviceObject* device = FindDevice(handle);
    if (device == nullptr || typeInfo == nullptr || device->contextType == nullptr ||
        device->contextType->UniqueType != typeInfo->UniqueType) {
        return nullptr;
    }
    return device->context.get();
}

NTSTATUS FrameworkHost::Callbacks::DeviceAssignS0IdleSettings(WDFDEVICE handle,
                                                              const WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS* settings)
{
    FrameworkHost& host = Host();
    // Recorded before the scripted status and the checks, so IdleSettingsCalls() also lists calls
    // that were refused.
    if (settings != nullptr) {
        std::lock_guard<std::mutex> guard(host.lock_);
        host.idleSettings_.push_back(*settings);
    }
    const NTSTATUS status = host.Scripted(WdfCall::DeviceAssignS0IdleSettings);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (FindDevice(handle) == nullptr || settings == nullptr || settings->Size != sizeof(*settings)) {
        return STATUS_INVALID_PARAMETER;
    }
    return STATUS_SUCCESS;
}

// The lock covers reading the pointer, not its later use: the result is good only until
// DeleteDevice runs.
FrameworkHost::DeviceObject* FrameworkHost::CurrentDevice() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return device_.get();
}

// Returns the status of the driver's device add only. A failing prepare-hardware callback leaves
// the device in place and shows up in PrepareHardwareStatus(), not in the result here.
NTSTATUS FrameworkHost::AddDevice()
{
    if (!driver_ || driver_->config.EvtDriverDeviceAdd == nullptr || HasDevice()) {
        return STATUS_INVALID_PARAMETER;
    }
    // Lives only for the callback below, which is enough because DeviceCreate copies what it needs
    // from it.
    WDFDEVICE_INIT_RECORD init;
    const NTSTATUS status = driver_->config.EvtDriverDeviceAdd(reinterpret_cast<WDFDRIVER>(driver_.get()),
                                                               reinterpret_cast<PWDFDEVICE_INIT>(&init));
    if (!NT_SUCCESS(status)) {
        // A device made before the failure is deleted; its cleanup runs.
        DeleteDevice();
        return status;
    }
    DeviceObject* device = CurrentDevice();
    if (device == nullptr) {
        Defect("device add succeeded without creating a device");
        return status;
    }
    // A driver without a prepare-hardware callback counts as started successfully.
    prepareHardwareStatus_ = STATUS_SUCCESS;
    if (device->pnpPower.EvtDevicePrepareHardware != nullptr) {
        prepareHardwareStatus_ =
            device->pnpPower.EvtDevicePrepareHardware(reinterpret_cast<WDFDEVICE>(device), nullptr, nullptr);
    }
    return status;
}

// Runs the cleanup callback first, without the lock, because framework calls made from it go
// through FindDevice, which locks. Only then is the device unhooked from the host. With no device
// this does nothing, so AddDevice can call it after any failed add.
void FrameworkHost::DeleteDevice()
{
    DeviceObject* device = CurrentDevice();
    if (device == nullptr) {
        return;
    }
    // The cleanup callback still reaches the device and its context.
    if (device->cleanup != nullptr) {
        device->cleanup(device);
    }
    // Declared outside the locked block, so the device and its context are freed after the lock is
    // released.
    std::unique_ptr<DeviceObject> removed;
    std::vector<DeviceInterface> interfaces;
    {
        std::lock_guard<std::mutex> guard(lock_);
        removed = std::move(device_);
        for (const auto& link : removed->symbolicLinks) {
            symbolicLinks_.erase(std::remove(symbolicLinks_.begin(), symbolicLinks_.end(), link),
                                 symbolicLinks_.end());
        }
        // Swapped out under the lock, so that the platform's table is updated below without
        // holding it.
        interfaces.swap(interfaces_);
    }
    for (const auto& registered : interfaces) {
        platform::RemoveDeviceInterface(registered.path);
    }
}

void FrameworkHost::RemoveDevice()
{
    // The queue must be stopped first: the requests in flight still use the device that the next
    // call frees.
    StopQueue();
    DeleteDevice();
}

// Goes from device to driver, so the driver's cleanup runs when its device is already gone. The
// driver object is reset only after its callback, which can therefore still get it from GetDriver.
// The destructor may call this again after an explicit unload, as an empty driver_ is skipped.
void FrameworkHost::UnloadDriver()
{
    RemoveDevice();
    if (driver_) {
        if (driver_->cleanup != nullptr) {
            driver_->cleanup(driver_.get());
        }
        driver_.reset();
    }
}

bool FrameworkHost::HasDevice() const
{
    return CurrentDevice() != nullptr;
}

// STATUS_UNSUCCESSFUL until a device add first reaches the start step. An add that fails earlier
// leaves the previous value.
NTSTATUS FrameworkHost::PrepareHardwareStatus() const
{
    return prepareHardwareStatus_;
}

// Returns a copy made under the lock, so the caller can walk it while other threads change the
// list.
std::vector<std::wstring> FrameworkHost::SymbolicLinks() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return symbolicLinks_;
}

std::vector<WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS> FrameworkHost::IdleSettingsCalls() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return idleSettings_;
}

} // namespace framework_host
