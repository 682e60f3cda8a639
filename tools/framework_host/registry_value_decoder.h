#pragma once
// How the framework's registry queries answer from a value as the process's
// registry stores it (see RegistryFileValue): a string as counted wide text
// without its terminator, a number as one ULONG. The framework host answers
// the driver with these, and so does every stand-in of the framework.
#include <cstdint>
#include <vector>

#include "platform/types.h"

namespace framework_host {

// REG_SZ or REG_EXPAND_SZ, else STATUS_OBJECT_TYPE_MISMATCH. The text ends at
// its first NUL. *valueByteLength (when given) receives its size in bytes;
// STATUS_BUFFER_OVERFLOW when value is null, the text does not fit its
// MaximumLength, or it is longer than a counted string holds.
NTSTATUS DecodeRegistryString(DWORD type, const std::vector<uint8_t>& data, USHORT* valueByteLength,
                              PUNICODE_STRING value);

// REG_DWORD of four bytes into *value, else STATUS_OBJECT_TYPE_MISMATCH (also
// for a null value).
NTSTATUS DecodeRegistryULong(DWORD type, const std::vector<uint8_t>& data, ULONG* value);

} // namespace framework_host
