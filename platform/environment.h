#pragma once
// Environment variables and path separators.
#include "platform/types.h"

// Replaces every %NAME% by the value of the environment variable NAME
// (matched case-insensitively). An unknown %NAME% stays as it is. TEMP and TMP
// fall back to TMPDIR, then "/tmp", when unset. Returns the size needed in
// characters including the NUL; when that exceeds nSize the destination holds
// nothing useful. 0 with ERROR_INVALID_PARAMETER for a null source.
DWORD ExpandEnvironmentStringsA(LPCSTR source, LPSTR destination, DWORD nSize);
DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD nSize);

namespace platform {

// Where the system joins a file path with a backslash it uses this separator
// instead. Registry key paths keep their backslashes.
inline constexpr wchar_t kPathSeparator = L'/';
inline constexpr char kPathSeparatorA = '/';

} // namespace platform
