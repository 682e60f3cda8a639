#pragma once
// Loading shared objects at run time, and the thread's last error code.
//
// An HMODULE is the dlopen handle. Libraries open with RTLD_NOW | RTLD_LOCAL.
// Failures set the last error: ERROR_MOD_NOT_FOUND (126) when the file cannot
// be loaded, ERROR_BAD_EXE_FORMAT (193) at once when the name, or for a bare
// name any folder the loader searches it in, holds something that is no
// regular file (a FIFO, a folder, a device), ERROR_PROC_NOT_FOUND (127) for
// a missing entry point, ERROR_INVALID_PARAMETER (87) for null arguments.
#include "platform/types.h"

// Search flags. A full path is opened as it is; the dependencies of a library
// are found through its own run path.
inline constexpr DWORD LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR = 0x00000100;
inline constexpr DWORD LOAD_LIBRARY_SEARCH_USER_DIRS = 0x00000400;
inline constexpr DWORD LOAD_LIBRARY_SEARCH_DEFAULT_DIRS = 0x00001000;

// The calling thread's last error code.
DWORD GetLastError();
void SetLastError(DWORD errorCode);

// reserved must be null.
HMODULE LoadLibraryExW(LPCWSTR path, HANDLE reserved, DWORD flags);
HMODULE LoadLibraryW(LPCWSTR path);
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
// FALSE with ERROR_INVALID_PARAMETER for a null module.
BOOL FreeLibrary(HMODULE module);

// The already-loaded object whose file name (last path component) is name,
// without taking a reference; null name gives the main program. Null with
// ERROR_MOD_NOT_FOUND when no such object is loaded.
HMODULE GetModuleHandleW(LPCWSTR name);

// The full path of the module (null module: the main program). Returns the
// characters copied without the NUL; when the path does not fit, copies
// size - 1 characters and a NUL, sets ERROR_INSUFFICIENT_BUFFER and returns
// size. 0 on failure.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);
