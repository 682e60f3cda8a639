#pragma once
// The user-mode driver framework calls the system makes. The library never
// links against a framework: the calls go through a table of functions that
// the framework host binds, and fail with 0xC0000001 while none is bound (the
// library host).
#include <cstddef>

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
using WDFOBJECT = void*;

// Object attributes; the system passes none.
struct WDF_OBJECT_ATTRIBUTES;
using PWDF_OBJECT_ATTRIBUTES = WDF_OBJECT_ATTRIBUTES*;

NTSTATUS WdfMemoryCreate(PWDF_OBJECT_ATTRIBUTES attributes, POOL_TYPE poolType, ULONG poolTag, size_t bufferSize,
                         WDFMEMORY* memory, PVOID* buffer);
void WdfObjectDelete(WDFOBJECT object);

namespace platform {

// The framework's functions as its host hands them over.
struct WdfFunctions {
    NTSTATUS (*MemoryCreate)(PWDF_OBJECT_ATTRIBUTES attributes, POOL_TYPE poolType, ULONG poolTag,
                             size_t bufferSize, WDFMEMORY* memory, PVOID* buffer);
    void (*ObjectDelete)(WDFOBJECT object);
};

// Binds the table (not copied; it must outlive its use), or unbinds with null.
void BindWdfFunctions(const WdfFunctions* functions) noexcept;
const WdfFunctions* BoundWdfFunctions() noexcept;

} // namespace platform
