/*
 * Turns a registry value's stored bytes into a query's answer, a counted string or a single ULONG,
 * checking type and size first so that value is written only on success.
 */
#include "tools/framework_host/registry_value_decoder.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/registry.h"

namespace framework_host {

NTSTATUS DecodeRegistryString(DWORD type, const std::vector<uint8_t>& data, USHORT* valueByteLength,
                              PUNICODE_STRING value)
{
    if (type != REG_SZ && type != REG_EXPAND_SZ) {
        return STATUS_OBJECT_TYPE_MISMATCH;
    }
    // The stored text up to its NUL; the answer carries no terminator.
    std::wstring text(data.size() / sizeof(wchar_t), L'\0');
    if (!text.empty()) {
        std::memcpy(text.data(), data.data(), text.size() * sizeof(wchar_t));
    }
    // Without a NUL, find gives npos and min keeps the whole length. With two-byte characters,
    // "ab", NUL, "cd" is cut to "ab", so bytes is 4.
    text.resize(std::min(text.size(), text.find(L'\0')));
    const size_t bytes = text.size() * sizeof(wchar_t);
    if (bytes > 0xFFFF) {
        return STATUS_BUFFER_OVERFLOW;
    }
    // The size goes out before the buffer is judged, so a caller can pass a null value, or one too
    // small, and still learn how many bytes the text takes.
    if (valueByteLength != nullptr) {
        *valueByteLength = static_cast<USHORT>(bytes);
    }
    if (value == nullptr || bytes > value->MaximumLength) {
        return STATUS_BUFFER_OVERFLOW;
    }
    if (bytes > 0) {
        std::memcpy(value->Buffer, text.data(), bytes);
    }
    value->Length = static_cast<USHORT>(bytes);
    return STATUS_SUCCESS;
}

NTSTATUS DecodeRegistryULong(DWORD type, const std::vector<uint8_t>& data, ULONG* value)
{
    if (type != REG_DWORD || data.size() != sizeof(ULONG) || value == nullptr) {
        return STATUS_OBJECT_TYPE_MISMATCH;
    }
    std::memcpy(value, data.data(), sizeof(ULONG));
    return STATUS_SUCCESS;
}

} // namespace framework_host
