/*
 * Implements the Windows module calls on the dynamic loader, converting paths to UTF-8 for it and
 * back to wide text for the caller. A module handle is the plain dlopen handle, so one from a load
 * works in the symbol, path and free calls alike. Loading takes a reference that FreeLibrary
 * drops, while looking up a loaded module leaves none behind. Error codes go to a per-thread
 * variable that successful calls do not clear, so it is worth reading only after a failure.
 */
#include "platform/dll_loading.h"

#include <climits>
#include <cstdlib>
#include <string>
#include <strings.h>

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include "platform/text.h"

namespace {

thread_local DWORD lastError = ERROR_SUCCESS;

constexpr DWORD kKnownLoadFlags =
    LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_USER_DIRS | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;

std::string FileNameOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// File names compare as on Windows, without regard to ASCII case; a name
// with a folder compares with the whole path.
bool NameMatches(const std::string& wanted, const std::string& path)
{
    const std::string candidate = wanted.find('/') == std::string::npos ? FileNameOf(path) : path;
    return !candidate.empty() && strcasecmp(candidate.c_str(), wanted.c_str()) == 0;
}

std::string MainProgramPath()
{
    std::string path(PATH_MAX, '\0');
    // readlink writes no terminating NUL; the length it returns is what cuts the buffer down to
    // the path.
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    if (length <= 0) {
        return {};
    }
    path.resize(static_cast<size_t>(length));
    return path;
}

// The main program's handle; the main program is never unloaded, so the
// reference dlopen takes can be dropped at once.
HMODULE MainProgramHandle()
{
    void* handle = dlopen(nullptr, RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) {
        dlclose(handle);
    }
    return static_cast<HMODULE>(handle);
}

// Carries the wanted name into the loader's walk and the match out of it. The match is a copy, so
// it stays usable once the walk has ended.
struct LoadedObjectSearch {
    const std::string* wanted;
    std::string found;
};

// A non-zero return ends dl_iterate_phdr, so the first match wins. The main program is listed with
// an empty name and is skipped here; GetModuleHandleW compares it separately.
int VisitLoadedObject(dl_phdr_info* info, size_t, void* context)
{
    auto* search = static_cast<LoadedObjectSearch*>(context);
    if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0' && NameMatches(*search->wanted, info->dlpi_name)) {
        search->found = info->dlpi_name;
        return 1;
    }
    return 0;
}

} // namespace

DWORD GetLastError()
{
    return lastError;
}

void SetLastError(DWORD errorCode)
{
    lastError = errorCode;
}

HMODULE LoadLibraryExW(LPCWSTR path, HANDLE reserved, DWORD flags)
{
    // Unknown flag bits are refused; the known ones are accepted but change nothing in the dlopen
    // call below.
    if (path == nullptr || path[0] == L'\0' || reserved != nullptr || (flags & ~kKnownLoadFlags) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::string utf8Path = platform::ToUtf8(path);
    if (utf8Path.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // RTLD_NOW resolves symbols during the load, so an unresolved function fails here and not at
    // its first call. Whatever the cause, the caller sees ERROR_MOD_NOT_FOUND.
    void* handle = dlopen(utf8Path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return static_cast<HMODULE>(handle);
}

HMODULE LoadLibraryW(LPCWSTR path)
{
    return LoadLibraryExW(path, nullptr, 0);
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name)
{
    if (module == nullptr || name == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    dlerror();
    void* address = dlsym(module, name);
    if (address == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(address);
}

// Drops one reference; the library can stay mapped while others remain. A handle from
// GetModuleHandleW carries no reference of its own and must not be passed here on its account.
BOOL FreeLibrary(HMODULE module)
{
    if (module == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (dlclose(module) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}

HMODULE GetModuleHandleW(LPCWSTR name)
{
    if (name == nullptr) {
        return MainProgramHandle();
    }
    const std::string wanted = platform::ToUtf8(name);
    if (wanted.empty()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    LoadedObjectSearch search{&wanted, {}};
    dl_iterate_phdr(VisitLoadedObject, &search);
    if (!search.found.empty()) {
        // RTLD_NOLOAD only finds the object; its reference is dropped again
        // so that the caller does not own one, as on Windows.
        void* handle = dlopen(search.found.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (handle != nullptr) {
            dlclose(handle);
            return static_cast<HMODULE>(handle);
        }
    }
    if (NameMatches(wanted, MainProgramPath())) {
        return MainProgramHandle();
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size)
{
    if (fileName == nullptr && size != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string path;
    if (module != nullptr) {
        link_map* map = nullptr;
        if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return 0;
        }
        path = map->l_name != nullptr ? map->l_name : "";
    }
    if (path.empty()) {
        path = MainProgramPath(); // the main program's link map has no name
    } else if (path[0] != '/') {
        // A library opened by a relative path still reports its full path.
        if (char* absolute = realpath(path.c_str(), nullptr); absolute != nullptr) {
            // realpath allocates its result, hence the free. If it fails, the path stays relative.
            path = absolute;
            std::free(absolute);
        }
    }
    const std::wstring widePath = platform::ToWide(path.c_str());
    if (widePath.empty()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    // Must come before the truncating copy, where size - 1 would wrap around for zero.
    if (size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // Strictly less, to leave room for the NUL: a path of 10 characters needs size 11. With size
    // 10 the code below copies 9 characters and a NUL and returns 10.
    if (widePath.size() < size) {
        widePath.copy(fileName, widePath.size());
        fileName[widePath.size()] = L'\0';
        return static_cast<DWORD>(widePath.size());
    }
    widePath.copy(fileName, size - 1);
    fileName[size - 1] = L'\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
}
