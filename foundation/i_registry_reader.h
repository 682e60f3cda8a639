#pragma once
// Reads a value under a registry key that the implementation locates.
#include <cstdint>
#include <string>
#include <vector>

class IRegistryReader {
public:
    virtual ~IRegistryReader() = default;
    // The value's bytes as read, or a copy of defaultValue when it cannot be read.
    virtual std::vector<uint8_t> GetValue(const std::string& valueName, const std::vector<uint8_t>& defaultValue,
                                          const std::string& subKeyName) = 0;
};
