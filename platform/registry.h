#pragma once
// The registry and the configuration manager's device-interface table, held
// in this process. Keys are paths of backslash-separated names; key and value
// names match case-insensitively. String values are stored as wide text (with
// their NUL) and read through the ANSI calls as UTF-8. The framework host and
// tests fill both through the platform namespace below.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/types.h"

using LSTATUS = LONG;
using CONFIGRET = DWORD;
using DEVINSTID_W = wchar_t*;
using PZZWSTR = wchar_t*;
using REGDISPOSITION = ULONG;

// Value types.
inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;

// Type restrictions of RegGetValueA. An expandable string is expanded and
// then counts as REG_SZ.
inline constexpr DWORD RRF_RT_REG_NONE = 0x00000001;
inline constexpr DWORD RRF_RT_REG_SZ = 0x00000002;
inline constexpr DWORD RRF_RT_REG_EXPAND_SZ = 0x00000004;
inline constexpr DWORD RRF_RT_REG_BINARY = 0x00000008;
inline constexpr DWORD RRF_RT_REG_DWORD = 0x00000010;
inline constexpr DWORD RRF_RT_REG_MULTI_SZ = 0x00000020;
inline constexpr DWORD RRF_RT_REG_QWORD = 0x00000040;
inline constexpr DWORD RRF_RT_ANY = 0x0000FFFF;

// Configuration-manager results.
inline constexpr CONFIGRET CR_SUCCESS = 0x00;
inline constexpr CONFIGRET CR_INVALID_POINTER = 0x03;
inline constexpr CONFIGRET CR_INVALID_FLAG = 0x04;
inline constexpr CONFIGRET CR_FAILURE = 0x13;
inline constexpr CONFIGRET CR_INVALID_DATA = 0x1F;
inline constexpr CONFIGRET CR_BUFFER_SMALL = 0x1A;
inline constexpr CONFIGRET CR_NO_SUCH_REGISTRY_KEY = 0x2E;
inline constexpr CONFIGRET CR_NO_SUCH_DEVICE_INTERFACE = 0x37;

// Interface list flags: present interfaces only, or every registered one.
inline constexpr ULONG CM_GET_DEVICE_INTERFACE_LIST_PRESENT = 0x0;
inline constexpr ULONG CM_GET_DEVICE_INTERFACE_LIST_ALL_DEVICES = 0x1;

inline constexpr REGDISPOSITION RegDisposition_OpenAlways = 0;
inline constexpr REGDISPOSITION RegDisposition_OpenExisting = 1;

// Reads value `value` (null or empty: the key's default value) of the key
// subKey below key (null or empty: key itself). flags restrict the accepted
// types (ERROR_UNSUPPORTED_TYPE otherwise). data null: *cbData receives the
// size needed. data too small: ERROR_MORE_DATA with the size needed. Strings
// come back NUL-terminated. A missing key or value: ERROR_FILE_NOT_FOUND; a
// sub-key path beyond the bounds below: ERROR_INVALID_PARAMETER.
LSTATUS RegGetValueA(HKEY key, LPCSTR subKey, LPCSTR value, DWORD flags, DWORD* type, PVOID data, DWORD* cbData);
// ERROR_INVALID_HANDLE for a handle that is not open.
LSTATUS RegCloseKey(HKEY key);

// The interface list of a class as one multi-string: each path NUL-terminated,
// then one more NUL. The size counts wide characters, both NULs included (1
// for an empty list). A device instance filter is not supported (CR_INVALID_DATA).
CONFIGRET CM_Get_Device_Interface_List_SizeW(ULONG* length, const GUID* interfaceClass, DEVINSTID_W deviceId,
                                             ULONG flags);
// CR_BUFFER_SMALL when the list does not fit bufferLength characters.
CONFIGRET CM_Get_Device_Interface_ListW(const GUID* interfaceClass, DEVINSTID_W deviceId, PZZWSTR buffer,
                                        ULONG bufferLength, ULONG flags);
// Opens the registry key of a registered interface (path matched
// case-insensitively). Close it with RegCloseKey.
CONFIGRET CM_Open_Device_Interface_KeyW(LPCWSTR deviceInterface, REGSAM desired, REGDISPOSITION disposition, PHKEY key,
                                        ULONG flags);

namespace platform {

// ---- Registry contents ----

// Windows' bounds: a key lies at most this many levels below the root, and
// each name of its path has at most this many characters. Creating or opening
// a key beyond them answers ERROR_INVALID_PARAMETER, as RegCreateKeyEx and
// RegOpenKeyEx do.
inline constexpr size_t kMaxRegistryKeyDepth = 512;
inline constexpr size_t kMaxRegistryKeyNameLength = 255;

// ERROR_SUCCESS when a key path (from the root) is within the bounds above,
// else ERROR_INVALID_PARAMETER.
LSTATUS CheckRegistryKeyPath(const std::wstring& keyPath);

// Sets (creating the key path as needed) or replaces a value; data is stored
// as given. The typed forms store strings as wide text with their NUL. A key
// path beyond the bounds: ERROR_INVALID_PARAMETER and nothing created.
LSTATUS SetRegistryValue(const std::wstring& keyPath, const std::wstring& valueName, DWORD type, const void* data,
                         size_t size);
// The same, taking the data over instead of copying it.
LSTATUS SetRegistryValue(const std::wstring& keyPath, const std::wstring& valueName, DWORD type,
                         std::vector<uint8_t>&& data);
LSTATUS SetRegistryString(const std::wstring& keyPath, const std::wstring& valueName, const std::wstring& text,
                          DWORD type = REG_SZ);
LSTATUS SetRegistryMultiString(const std::wstring& keyPath, const std::wstring& valueName,
                               const std::vector<std::wstring>& texts);
LSTATUS SetRegistryDword(const std::wstring& keyPath, const std::wstring& valueName, DWORD value);
LSTATUS SetRegistryQword(const std::wstring& keyPath, const std::wstring& valueName, uint64_t value);
LSTATUS SetRegistryBinary(const std::wstring& keyPath, const std::wstring& valueName,
                          const std::vector<uint8_t>& bytes);
// Creates the key path without values.
LSTATUS CreateRegistryKey(const std::wstring& keyPath);
// False when there was nothing to delete. Deleting a key deletes its sub-keys.
bool DeleteRegistryValue(const std::wstring& keyPath, const std::wstring& valueName);
bool DeleteRegistryKey(const std::wstring& keyPath);

// Opens an existing key by path for reading (ERROR_FILE_NOT_FOUND otherwise;
// ERROR_INVALID_PARAMETER beyond the bounds).
LSTATUS OpenRegistryKeyByPath(const std::wstring& keyPath, HKEY* key);
// A value as stored, found under an open key (subKey may be empty).
LSTATUS QueryRegistryValue(HKEY key, const std::wstring& subKey, const std::wstring& valueName, DWORD* type,
                           std::vector<uint8_t>* data);
// Number of keys open now (for leak checks).
size_t OpenRegistryKeyCount();

// ---- Device interfaces ----

// Registers an interface of a class; its path is the symbolic link, then a
// backslash and the reference string when one is given. Its registry key is
// created empty. Returns the path. Re-registering a path replaces the entry.
std::wstring RegisterDeviceInterface(const GUID& interfaceClass, const std::wstring& symbolicLink,
                                     const std::wstring& referenceString, bool present = true);
// Removes the interface and its registry key; false when not registered.
bool RemoveDeviceInterface(const std::wstring& interfacePath);
// The registry key path of a registered interface's key, for the value setters.
std::wstring DeviceInterfaceKeyPath(const std::wstring& interfacePath);
// The registry key path an interface gets when it is registered.
std::wstring DeviceInterfaceKeyPath(const GUID& interfaceClass, const std::wstring& symbolicLink,
                                    const std::wstring& referenceString);
// Called (outside every lock) after each interface list size query, so that a
// test can change the table between the size and the list queries. Null clears.
void SetDeviceInterfaceListSizeHook(std::function<void()> hook);

// Empties the registry and the interface table; open handles stay valid to close.
void ResetRegistry();

} // namespace platform
