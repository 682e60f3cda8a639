// Parses arbitrary bytes as a verify request's input and reads the speech and
// the metadata it hands out, so that a pointer outside the buffer shows up.
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "core/buffers/qvd_verify_data.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An exact-size copy at an odd address: the fields sit unaligned.
    auto storage = std::make_unique<uint8_t[]>(size + 1);
    uint8_t* bytes = storage.get() + 1;
    if (size != 0) {
        std::memcpy(bytes, data, size);
    }
    const uint64_t bufferSize = size;
    try {
        QvdVerifyData parsed(size != 0 ? bytes : nullptr, &bufferSize);
        const uint8_t* speech = nullptr;
        uint64_t speechSize = 0;
        parsed.GetSpeechData(&speech, &speechSize);
        volatile uint8_t sum = static_cast<uint8_t>(*parsed.GetVersion());
        for (uint64_t i = 0; i < speechSize; ++i) {
            sum = static_cast<uint8_t>(sum + speech[i]);
        }
        if (const KalvoSpeechMetadataEx* metadata = parsed.GetMetadata()) {
            KalvoSpeechMetadataEx copy;
            std::memcpy(&copy, metadata, sizeof(copy));
            sum = static_cast<uint8_t>(sum + copy.SpkIdData.KPId);
        }
    } catch (const std::runtime_error&) {
        // A malformed header form is refused.
    }
    return 0;
}
