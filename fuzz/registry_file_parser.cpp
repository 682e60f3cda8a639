// Reads the input as a registry editor file (UTF-8, or UTF-16LE after its
// byte-order mark) and reads every key and value the parser gives back.
#include <cstdint>
#include <vector>

#include "tools/framework_host/registry_file_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<uint8_t> bytes(data, data + size);
    framework_host::RegistryFileParser parser;
    if (!parser.Parse(bytes)) {
        // A refused file leaves no keys and names a line within the file.
        if (!parser.Keys().empty() || parser.Error().message.empty()) {
            __builtin_trap();
        }
        return 0;
    }
    volatile size_t sum = 0;
    for (const framework_host::RegistryFileKey& key : parser.Keys()) {
        sum = sum + key.path.size() + key.line;
        for (const framework_host::RegistryFileValue& value : key.values) {
            sum = sum + value.name.size() + value.type;
            for (uint8_t byte : value.data) {
                sum = sum + byte;
            }
        }
    }
    return 0;
}
