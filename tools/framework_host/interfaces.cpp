// Plays the device interfaces: each one the device creates is in the process's table while it exists.
#include "platform/registry.h"
#include "tools/framework_host/framework_objects.h"

namespace framework_host {

namespace {

const wchar_t kDeviceInterfaceLink[] = L"\\\\?\\ROOT#QUORANE#0000";

} // namespace

NTSTATUS FrameworkHost::Callbacks::DeviceCreateDeviceInterface(WDFDEVICE handle, const GUID* interfaceClass,
                                                               PCUNICODE_STRING referenceString)
{
    FrameworkHost& host = Host();
    const NTSTATUS status = host.Scripted(WdfCall::DeviceCreateDeviceInterface);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (FindDevice(handle) == nullptr || interfaceClass == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // Registered present in the device-interface table, with an empty key.
    const std::wstring reference = FromCounted(referenceString);
    const std::wstring path = platform::RegisterDeviceInterface(*interfaceClass, kDeviceInterfaceLink, reference);
    std::lock_guard<std::mutex> guard(host.lock_);
    host.interfaces_.push_back(DeviceInterface{*interfaceClass, reference, path});
    return STATUS_SUCCESS;
}

std::vector<DeviceInterface> FrameworkHost::DeviceInterfaces() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return interfaces_;
}

} // namespace framework_host
