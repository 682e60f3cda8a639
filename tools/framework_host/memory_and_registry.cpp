// Plays the memory objects and the driver's parameters key over the process's registry.
#include <algorithm>

#include "platform/registry.h"
#include "tools/framework_host/framework_objects.h"
#include "tools/framework_host/registry_value_decoder.h"

namespace framework_host {

// Hands the driver buffers and registry handles that the host itself owns or opens. A memory
// object is a heap array stored in memory_ under its own address, so one pointer serves as both
// handle and data, and deletion finds it by that address under lock_. Registry reads go from an
// opened parameters key through QueryValue, which fetches type and raw bytes, to a decoder for the
// wanted form. Creating memory and opening the key first ask Scripted for a status, and a failure
// there ends the call before anything is allocated or opened.
NTSTATUS FrameworkHost::Callbacks::MemoryCreate(PWDF_OBJECT_ATTRIBUTES, POOL_TYPE, ULONG, size_t bufferSize,
                                                WDFMEMORY* memory, PVOID* buffer)
{
    if (Current() == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    FrameworkHost& host = Host();
    const NTSTATUS status = host.Scripted(WdfCall::MemoryCreate);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // A size of 0 still allocates one byte, and make_unique fills the array with zeros.
    auto bytes = std::make_unique<uint8_t[]>(std::max<size_t>(bufferSize, 1));
    // The address is taken before the move below leaves bytes empty.
    uint8_t* data = bytes.get();
    {
        std::lock_guard<std::mutex> guard(host.lock_);
        host.memory_.emplace(data, std::move(bytes));
    }
    *memory = reinterpret_cast<WDFMEMORY>(data);
    if (buffer != nullptr) {
        *buffer = data;
    }
    return STATUS_SUCCESS;
}

void FrameworkHost::Callbacks::ObjectDelete(WDFOBJECT object)
{
    if (Current() == nullptr) {
        return;
    }
    FrameworkHost& host = Host();
    // Declared before the guard's scope, so the buffer is freed only after lock_ has been
    // released.
    std::unique_ptr<uint8_t[]> released;
    bool isDevice = false;
    {
        std::lock_guard<std::mutex> guard(host.lock_);
        auto found = host.memory_.find(object);
        if (found != host.memory_.end()) {
            released = std::move(found->second);
            host.memory_.erase(found);
            return;
        }
        // Without the device_ test, a null object would equal the pointer of an absent device.
        isDevice = host.device_ && object == host.device_.get();
    }
    if (isDevice) {
        host.DeleteDevice();
        return;
    }
    host.Defect("WdfObjectDelete of an unknown object");
}

size_t FrameworkHost::LiveMemoryObjects() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return memory_.size();
}

NTSTATUS FrameworkHost::Callbacks::DriverOpenParametersRegistryKey(WDFDRIVER driver, ACCESS_MASK,
                                                                   PWDF_OBJECT_ATTRIBUTES, WDFKEY* key)
{
    FrameworkHost& host = Host();
    const NTSTATUS status = host.Scripted(WdfCall::DriverOpenParametersRegistryKey);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (key == nullptr || !host.driver_ || driver != reinterpret_cast<WDFDRIVER>(host.driver_.get())) {
        return STATUS_INVALID_PARAMETER;
    }
    // The opened HKEY is passed on as the WDFKEY itself, for the driver to give back through
    // RegistryClose; every open error is reported as a missing name.
    HKEY opened = nullptr;
    if (platform::OpenRegistryKeyByPath(kParametersKeyPath, &opened) != ERROR_SUCCESS) {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    *key = reinterpret_cast<WDFKEY>(opened);
    return STATUS_SUCCESS;
}

// A null key and a failed lookup give the same status, so callers cannot tell a missing value from
// a bad key.
NTSTATUS FrameworkHost::Callbacks::QueryValue(WDFKEY key, PCUNICODE_STRING name, DWORD& type,
                                              std::vector<uint8_t>& data)
{
    if (key == nullptr || platform::QueryRegistryValue(reinterpret_cast<HKEY>(key), L"", FromCounted(name), &type,
                                                       &data) != ERROR_SUCCESS) {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    return STATUS_SUCCESS;
}

NTSTATUS FrameworkHost::Callbacks::RegistryQueryUnicodeString(WDFKEY key, PCUNICODE_STRING name,
                                                              USHORT* valueByteLength, PUNICODE_STRING value)
{
    DWORD type = REG_NONE;
    std::vector<uint8_t> data;
    const NTSTATUS status = QueryValue(key, name, type, data);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    return DecodeRegistryString(type, data, valueByteLength, value);
}

NTSTATUS FrameworkHost::Callbacks::RegistryQueryULong(WDFKEY key, PCUNICODE_STRING name, ULONG* value)
{
    DWORD type = REG_NONE;
    std::vector<uint8_t> data;
    const NTSTATUS status = QueryValue(key, name, type, data);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    return DecodeRegistryULong(type, data, value);
}

void FrameworkHost::Callbacks::RegistryClose(WDFKEY key)
{
    // A failed close is recorded as a defect because the driver gets no status back from this
    // call.
    if (RegCloseKey(reinterpret_cast<HKEY>(key)) != ERROR_SUCCESS) {
        Host().Defect("WdfRegistryClose of a key that is not open");
    }
}

} // namespace framework_host
