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
struct WDFDRIVER__;
using WDFDRIVER = WDFDRIVER__*;
struct WDFKEY__;
using WDFKEY = WDFKEY__*;
using WDFOBJECT = void*;

// Object attributes; the system passes none.
struct WDF_OBJECT_ATTRIBUTES;
using PWDF_OBJECT_ATTRIBUTES = WDF_OBJECT_ATTRIBUTES*;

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
};

// Binds the table (not copied; it must outlive its use), or unbinds with null.
void BindWdfFunctions(const WdfFunctions* functions) noexcept;
const WdfFunctions* BoundWdfFunctions() noexcept;

} // namespace platform
