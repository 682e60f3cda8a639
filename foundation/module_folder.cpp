/*
 * Finds the folder of a loaded module by cutting its full path after the last separator. A failed
 * system call throws a runtime_error carrying the error code; a path without a separator gives an
 * empty string.
 */
#include "foundation/module_folder.h"

#include <stdexcept>

#include "foundation/text_conversion.h"
#include "platform/dll_loading.h"

namespace {

[[noreturn]] void ThrowModuleError(const std::wstring& name, const wchar_t* what, DWORD error)
{
    const std::wstring text = L"Could not get " + name + what + std::to_wstring(error);
    throw std::runtime_error(WStringToUtf8(text));
}

} // namespace

std::wstring GetModuleFolder(const wchar_t* moduleName)
{
    const std::wstring name = moduleName != nullptr ? moduleName : L"";
    HMODULE module = GetModuleHandleW(moduleName);
    if (module == nullptr) {
        ThrowModuleError(name, L" module handle. Error code = ", GetLastError());
    }

    wchar_t path[260] = {};
    const DWORD length = GetModuleFileNameW(module, path, static_cast<DWORD>(sizeof(path) / sizeof(path[0])));
    if (length == 0) {
        ThrowModuleError(name, L" full path. Error code = ", GetLastError());
    }

    // A truncated path reports length 260, so only the 259 characters before the terminator are
    // taken.
    const std::wstring full(path, length < 260 ? length : 259);
    const std::wstring::size_type separator = full.find_last_of(L"\\/");
    if (separator == std::wstring::npos) {
        return std::wstring();
    }
    return full.substr(0, separator + 1);
}
