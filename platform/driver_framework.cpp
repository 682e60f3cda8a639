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
