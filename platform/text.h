#pragma once
// Text services: GUID text, code-page conversion and the bounded formatter.
// Wide text is UTF-32 here and the ANSI code page is UTF-8.
#include <cstdarg>
#include <string>

#include "platform/types.h"

inline constexpr UINT CP_ACP = 0;
inline constexpr UINT CP_UTF8 = 65001;
inline constexpr DWORD MB_ERR_INVALID_CHARS = 0x00000008;
inline constexpr DWORD WC_ERR_INVALID_CHARS = 0x00000080;

// Largest capacity the bounded formatter accepts.
inline constexpr size_t STRSAFE_MAX_CCH = 2147483647;

// Writes "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (upper-case) with its NUL.
// Returns 39 (characters written including the NUL), or 0 when cchMax is too
// small or buffer is null.
int StringFromGUID2(const GUID& guid, wchar_t* buffer, int cchMax);

// Parses the braced GUID form. S_OK on success, CO_E_CLASSSTRING for a
// malformed text, E_INVALIDARG for a null text or output.
HRESULT CLSIDFromString(LPCWSTR text, GUID* clsid);

// Code pages CP_ACP and CP_UTF8 are both UTF-8. cchWideChar / cbMultiByte of
// -1 mean NUL-terminated input (the NUL is converted and counted). An output
// size of 0 returns the size needed. A too-small output returns 0 with
// ERROR_INSUFFICIENT_BUFFER; bad arguments return 0 with
// ERROR_INVALID_PARAMETER. Invalid input is replaced by U+FFFD unless the
// *_ERR_INVALID_CHARS flag asks for failure (ERROR_NO_UNICODE_TRANSLATION).
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wideText, int cchWideChar, LPSTR multiByteText,
                        int cbMultiByte, LPCSTR defaultChar, BOOL* usedDefaultChar);
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByteText, int cbMultiByte, LPWSTR wideText,
                        int cchWideChar);

// Bounded printf: at most cchDest - 1 characters, always NUL-terminated.
// STRSAFE_E_INSUFFICIENT_BUFFER when the text is cut (dest then holds the
// first cchDest - 1 characters) or the format fails; STRSAFE_E_INVALID_PARAMETER
// for cchDest of 0 or above STRSAFE_MAX_CCH. %S, %ls and %ws take wide strings
// and write them as UTF-8 whatever the process locale (their precision counts
// wide characters read); %hs is a narrow string. A null string prints "(null)".
// %n and positional arguments are formatting errors.
HRESULT StringCchVPrintfA(char* dest, size_t cchDest, const char* format, va_list arguments);
// No printf format attribute: %ws and %hs are not conversions the compiler knows.
HRESULT StringCchPrintfA(char* dest, size_t cchDest, const char* format, ...);

namespace platform {

// Whole-string UTF-32 <-> UTF-8 for the platform layer's own use (file paths,
// environment values), through the conversions above; invalid input becomes
// U+FFFD. Null gives an empty string.
std::string ToUtf8(const wchar_t* text);
std::wstring ToWide(const char* text);

} // namespace platform
