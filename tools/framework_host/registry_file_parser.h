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

    std::vector<RegistryFileKey> keys_;
    RegistryFileError error_;
};

} // namespace framework_host
