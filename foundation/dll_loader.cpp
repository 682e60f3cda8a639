/*
 * Wraps the platform's load, lookup and free calls so that each answers an error code,
 * ERROR_SUCCESS meaning that the call worked.
 */
#include "foundation/dll_loader.h"

#include "platform/dll_loading.h"

namespace {

// A failed call must never read as success, even if no error was recorded.
DWORD LastErrorOr(DWORD fallback)
{
    // Has to run directly after the failed call, because another platform call may overwrite the
    // thread's last error. If a failed load left 0 there, LoadDll answers ERROR_MOD_NOT_FOUND.
    const DWORD error = GetLastError();
    return error != ERROR_SUCCESS ? error : fallback;
}

} // namespace

DWORD DllLoader::LoadDll(const std::wstring& path, DWORD flags, HMODULE* module)
{
    *module = LoadLibraryExW(path.c_str(), nullptr, flags);
    return *module != nullptr ? ERROR_SUCCESS : LastErrorOr(ERROR_MOD_NOT_FOUND);
}

DWORD DllLoader::GetFunctionAddress(HMODULE module, const std::string& name, FARPROC* address)
{
    *address = GetProcAddress(module, name.c_str());
    return *address != nullptr ? ERROR_SUCCESS : LastErrorOr(ERROR_PROC_NOT_FOUND);
}

DWORD DllLoader::FreeDll(HMODULE module)
{
    if (module == nullptr) {
        return ERROR_SUCCESS;
    }
    return FreeLibrary(module) ? ERROR_SUCCESS : LastErrorOr(ERROR_INVALID_PARAMETER);
}
