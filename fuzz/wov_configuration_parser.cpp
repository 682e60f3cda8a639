// Feeds arbitrary bytes to the whole-configuration parser as a caller's blob
// and reads every kept record whole, so that a record reaching past the blob
// shows up as an overread.
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/config/config_entry_size.h"
#include "core/config/config_record_validator.h"
#include "core/config/wov_configuration_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An exact-size copy, so that the sanitizer sees the blob's true end.
    auto blob = std::make_unique<uint8_t[]>(size);
    if (size != 0) {
        std::memcpy(blob.get(), data, size);
    }
    WovConfigurationParser parser(std::make_unique<ConfigRecordValidator>(), 2, 1, 10);
    const uint64_t blobSize = size;
    QvConfiguration config;
    if (!NT_SUCCESS(parser.Parse(blob.get(), &blobSize, nullptr, &config))) {
        return 0;
    }
    volatile uint8_t sum = 0;
    for (const QvConfigEntry* entry : config.Entries) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(entry);
        const uint64_t available = blobSize - static_cast<uint64_t>(bytes - blob.get());
        uint64_t entrySize = 0;
        if (!ReadQvConfigEntrySize(bytes, available, &entrySize)) {
            __builtin_trap(); // a kept record must fit the blob
        }
        for (uint64_t i = 0; i < entrySize; ++i) {
            sum = static_cast<uint8_t>(sum + bytes[i]);
        }
    }
    return 0;
}
