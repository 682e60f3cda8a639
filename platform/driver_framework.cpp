#include "platform/driver_framework.h"

#include <atomic>

namespace {

std::atomic<const platform::WdfFunctions*> g_wdfFunctions{nullptr};

} // namespace

namespace platform {

void BindWdfFunctions(const WdfFunctions* functions) noexcept
{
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
    const platform::WdfFunctions* functions = platform::BoundWdfFunctions();
    if (functions == nullptr || functions->MemoryCreate == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    return functions->MemoryCreate(attributes, poolType, poolTag, bufferSize, memory, buffer);
}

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
