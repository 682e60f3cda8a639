/*
 * Finds a device interface by scanning the system's list for its class, then opens that
 * interface's registry key. Opening starts the search while no path is stored; once a match is
 * stored, later opens skip it. The search asks for the list size, fetches the list and looks for
 * the reference name in lower-cased paths. Results are configuration-manager codes passed on as
 * int.
 */
#include "foundation/ioctl_registry_reader.h"

#include <locale>
#include <new>
#include <stdexcept>
#include <vector>

#include "foundation/log_level.h"
#include "foundation/text_conversion.h"

namespace {

constexpr const char* kFunction = "IoctlRegistryReader::GetDeviceInterfaceName";

// The user's default locale; the classic one when the environment names a
// locale the system does not have (the reader must not fail over that).
const std::locale& UserLocale()
{
    static const std::locale locale = [] {
        try {
            return std::locale("");
        } catch (const std::runtime_error&) {
            return std::locale::classic();
        }
    }();
    return locale;
}

std::wstring ToLower(std::wstring text)
{
    // The facet belongs to the locale, so the reference stays valid because UserLocale returns a
    // static object.
    const auto& facet = std::use_facet<std::ctype<wchar_t>>(UserLocale());
    facet.tolower(text.data(), text.data() + text.size());
    return text;
}

} // namespace

IoctlRegistryReader::IoctlRegistryReader(OZLLogger::ILogger* logger, const GUID& interfaceClass,
                                         const std::wstring& referenceName)
    : RegistryReader(logger), interfaceClass_(interfaceClass), referenceName_(ToLower(referenceName))
{
}

int IoctlRegistryReader::OpenRegistryKey(HKEY* key)
{
    // The search writes the path only on a match, so a failed one leaves devicePath_ empty and the
    // next call searches again.
    if (devicePath_.empty()) {
        const CONFIGRET result = GetDeviceInterfaceName(devicePath_);
        if (result != CR_SUCCESS) {
            return static_cast<int>(result);
        }
    }
    return static_cast<int>(
        CM_Open_Device_Interface_KeyW(devicePath_.c_str(), KEY_READ, RegDisposition_OpenExisting, key, 0));
}

CONFIGRET IoctlRegistryReader::GetDeviceInterfaceName(std::wstring& path)
{
    Log(kFunction, __LINE__, OZLLogger::kLogLevelInformation,
        "Entry, searching interface guid: %S, interface name: %S.", GuidToWString(interfaceClass_).c_str(),
        referenceName_.c_str());
    CONFIGRET result = CR_SUCCESS;
    std::vector<wchar_t> list;
    for (;;) {
        ULONG length = 0;
        result = CM_Get_Device_Interface_List_SizeW(&length, &interfaceClass_, nullptr,
                                                    CM_GET_DEVICE_INTERFACE_LIST_ALL_DEVICES);
        if (result != CR_SUCCESS) {
            Log(kFunction, __LINE__, OZLLogger::kLogLevelError,
                "Couldn't get device interface list size!. Result = 0x%x", result);
            break;
        }
        list.clear();
        try {
            // The buffer is twice the reported length, but the query below is offered only length,
            // so the second half stays NUL and ends the scan. For length 100, 200 characters are
            // allocated and 100 offered.
            list.assign(2 * static_cast<size_t>(length), L'\0');
        } catch (const std::bad_alloc&) {
            Log(kFunction, __LINE__, OZLLogger::kLogLevelError, "Failed to allocate memory for interfaces [%d]",
                static_cast<int>(length));
        }
        result = CM_Get_Device_Interface_ListW(&interfaceClass_, nullptr, list.empty() ? nullptr : list.data(), length,
                                               CM_GET_DEVICE_INTERFACE_LIST_ALL_DEVICES);
        if (result == CR_BUFFER_SMALL) {
            continue; // the list grew between the two queries
        }
        // An empty list means that the allocation failed or the length was 0, so even a successful
        // query becomes CR_FAILURE.
        if (result != CR_SUCCESS || list.empty()) {
            if (result == CR_SUCCESS) {
                result = CR_FAILURE;
            }
            Log(kFunction, __LINE__, OZLLogger::kLogLevelError,
                "Couldn't obtain the device interface list. Result = 0x%x", result);
            break;
        }
        result = CR_FAILURE; // until a path matches; an empty list matches nothing
        size_t offset = 0;
        // Paths lie end to end, each closed by a NUL, and an empty one ends the list. With paths
        // of 2 characters each, two entries start at offsets 0 and 3, and the NUL at offset 6
        // stops the loop.
        while (offset < list.size() && list[offset] != L'\0') {
            size_t end = offset;
            while (end < list.size() && list[end] != L'\0') {
                ++end;
            }
            const std::wstring listed(list.data() + offset, end - offset);
            // Only a copy is lowered, so path keeps the listed case. An empty reference name
            // matches the first path.
            if (ToLower(listed).find(referenceName_) != std::wstring::npos) {
                path = listed;
                Log(kFunction, __LINE__, OZLLogger::kLogLevelInformation, "Device interface found %S.", path.c_str());
                result = CR_SUCCESS;
                break;
            }
            offset = end + 1;
        }
        break;
    }
    Log(kFunction, __LINE__, OZLLogger::kLogLevelInformation, "Exit, result = 0x%x", result);
    return result;
}
