/*
 * Expands %NAME% references in a string, in a narrow and a wide form. The wide entry point
 * converts to UTF-8, runs the same expansion and converts back, so both follow one set of lookup
 * rules. The result is built in full before its size is compared with the caller's buffer, which
 * lets a caller ask for the size first and call again with enough room.
 */
#include "platform/environment.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <strings.h>

#include "platform/dll_loading.h"
#include "platform/text.h"

extern char** environ;

namespace {

// The entry name in environ ends at '=' and not at a NUL, so its length is passed in. Comparing
// lengths first keeps a mere prefix from matching.
bool EqualsIgnoringCase(const std::string& a, const char* b, size_t bLength)
{
    return a.size() == bLength && strncasecmp(a.c_str(), b, bLength) == 0;
}

// The value of the variable whose name matches case-insensitively; an exact
// match wins over one that differs only in case.
std::optional<std::string> FindVariable(const std::string& name)
{
    if (const char* exact = std::getenv(name.c_str()); exact != nullptr) {
        return std::string(exact);
    }
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const char* equals = std::strchr(*entry, '=');
        if (equals != nullptr && EqualsIgnoringCase(name, *entry, static_cast<size_t>(equals - *entry))) {
            return std::string(equals + 1);
        }
    }
    // Reached only when both lookups failed, so a TEMP that is set but empty still expands to
    // nothing.
    if (EqualsIgnoringCase(name, "TEMP", 4) || EqualsIgnoringCase(name, "TMP", 3)) {
        const char* tmpdir = std::getenv("TMPDIR");
        return std::string(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp");
    }
    return std::nullopt;
}

// Expands UTF-8 text. At each '%' the name runs to the next '%'; a known
// name is replaced by its value, an unknown one is copied with its opening
// '%' and its closing '%' may open the next reference.
std::string Expand(const std::string& source)
{
    std::string result;
    size_t position = 0;
    while (position < source.size()) {
        const size_t open = source.find('%', position);
        if (open == std::string::npos) {
            result.append(source, position, std::string::npos);
            break;
        }
        result.append(source, position, open - position);
        const size_t close = source.find('%', open + 1);
        if (close == std::string::npos) {
            result.append(source, open, std::string::npos);
            break;
        }
        const std::string name = source.substr(open + 1, close - open - 1);
        std::optional<std::string> value;
        if (!name.empty()) {
            value = FindVariable(name);
        }
        if (value) {
            result += *value;
            position = close + 1;
        } else {
            // The closing '%' is left unread. In "a%NOPE%HOME%" with NOPE unset, "%NOPE" is
            // copied, position becomes 6, and the '%' there opens HOME.
            result.append(source, open, close - open);
            position = close;
        }
    }
    return result;
}

template <typename Char>
DWORD CopyResult(const std::basic_string<Char>& expanded, Char* destination, DWORD nSize)
{
    const size_t needed = expanded.size() + 1;
    if (needed > 0xFFFFFFFFu) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // The terminator is counted and copied too: "/tmp" needs 5, so nSize 5 copies it while nSize 4
    // leaves the destination untouched and still returns 5.
    if (destination != nullptr && needed <= nSize) {
        std::memcpy(destination, expanded.c_str(), needed * sizeof(Char));
    }
    return static_cast<DWORD>(needed);
}

} // namespace

DWORD ExpandEnvironmentStringsA(LPCSTR source, LPSTR destination, DWORD nSize)
{
    if (source == nullptr || (destination == nullptr && nSize != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return CopyResult(Expand(source), destination, nSize);
}

DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD nSize)
{
    if (source == nullptr || (destination == nullptr && nSize != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return CopyResult(platform::ToWide(Expand(platform::ToUtf8(source)).c_str()), destination, nSize);
}
