#pragma once
// Reads a file in the Windows registry editor's text format: the line
// "Windows Registry Editor Version 5.00", then [key path] lines, each followed
// by its values: "name"="text", "name"=dword:0000000a, "name"=hex:01,02,..
// (continued over lines ending in a backslash), "name"=hex(N):.. for a value
// of type N, and @= for the key's default value. Lines starting with ';' are
// comments. The file is UTF-8, or UTF-16LE when it starts with that byte-order
// mark, as the registry editor writes it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

namespace framework_host {

// What one file may hold, so that loading any file within 64 MiB takes well
// under 1 GiB: each key and value becomes an object of the registry, and
// every name is held wide, more than once, while the file loads. (The loader
// bounds the names of the key paths.)
inline constexpr size_t kMaxRegistryFileKeys = 65536;
inline constexpr size_t kMaxRegistryFileValues = 262144;
// The characters of all key paths and value names together.
inline constexpr size_t kMaxRegistryFileNameCharacters = size_t{4} << 20;

// One value, its data in the form the process's registry stores it: strings
// as wide text with their terminator, numbers little-endian.
struct RegistryFileValue {
    size_t line = 0;
    std::wstring name; // empty: the key's default value
    DWORD type = 0;
    std::vector<uint8_t> data;
};

struct RegistryFileKey {
    size_t line = 0;
    std::wstring path; // as written, hive included
    std::vector<RegistryFileValue> values;
};

// Where and why a file was refused; line 0 for the file as a whole (it cannot
// be opened or read).
struct RegistryFileError {
    size_t line = 0;
    std::string message;

    // "line N: message", or the message alone for line 0
    std::string Text() const;
};

class RegistryFileParser {
public:
    // False for a malformed file: Error() says where, and Keys() is empty.
    bool Parse(const std::vector<uint8_t>& bytes);

    const std::vector<RegistryFileKey>& Keys() const noexcept
    {
        return keys_;
    }
    const RegistryFileError& Error() const noexcept
    {
        return error_;
    }
    // Hands the keys over (Keys() is empty after), so that their values can
    // move on without a copy.
    std::vector<RegistryFileKey> TakeKeys();

private:
    bool Fail(size_t line, std::string message);
    bool ParseLines(std::string_view text);
    bool ParseKey(size_t line, std::string_view text);
    bool ParseValue(size_t line, std::string_view text);
    // False (and the file refused at line) when names of `characters` more
    // would take the file beyond its bound.
    bool AddNameCharacters(size_t line, size_t characters);

    std::vector<RegistryFileKey> keys_;
    size_t values_ = 0;
    size_t nameCharacters_ = 0;
    RegistryFileError error_;
};

} // namespace framework_host
