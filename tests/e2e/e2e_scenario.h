#pragma once
// What the end-to-end tests send over either host: a one-phrase configuration
// over the stand-in engines and a second of capture, loud or quiet.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "quorane/verify_status.h"
#include "tests/fixtures/stand_in_configuration.h"
#include "tests/fixtures/verify_input_builder.h"

namespace e2e {

// The default vendor of both the preprocessing library and the wake-word engine.
inline constexpr GUID kDefaultVendor = fixtures::kStandInVendor;
// The vendor of the second wake-word engine build, found only through the engine map.
inline constexpr GUID kSecondVendor = {0x5E1C0A7D, 0x2B44, 0x4C8E, {0x9A, 0x31, 0x7F, 0x0D, 0x3C, 0x6B, 0x8E, 0x52}};

inline constexpr GUID kPhrase = {0x5EEDC0DE, 0x0001, 0x0002, {3, 4, 5, 6, 7, 8, 9, 10}};

inline constexpr uint16_t kMicChannels = 2;
inline constexpr uint16_t kRefChannels = 2;
inline constexpr size_t kFrameBytes = 160 * (kMicChannels + kRefChannels) * sizeof(int16_t); // 10 ms of capture

// One phrase over the stand-in engines: the preprocessing library, the phrase's
// wake-word engine of `engineVendor` with a detector of five loud frames
// (`loudFrames` to change it), and the link between them.
inline std::vector<uint8_t> OnePhraseConfiguration(const GUID& phrase, const GUID& engineVendor = kDefaultVendor,
                                                   uint32_t loudFrames = 5)
{
    fixtures::WovFormatDescriptorBuilder descriptor;
    descriptor.micChannels = kMicChannels;
    descriptor.refChannels = kRefChannels;
    return fixtures::StandInConfiguration(descriptor, {phrase}, engineVendor, loudFrames);
}

// A second of capture: the microphones loud from frame `loudFrom` for
// `loudFrames` frames, quiet otherwise; the reference channels silent.
inline std::vector<uint8_t> Capture(int loudFrom, int loudFrames)
{
    std::vector<uint8_t> speech;
    speech.reserve(100 * kFrameBytes);
    for (int frame = 0; frame < 100; ++frame) {
        const bool loud = frame >= loudFrom && frame < loudFrom + loudFrames;
        for (int sample = 0; sample < 160; ++sample) {
            for (uint16_t channel = 0; channel < kMicChannels + kRefChannels; ++channel) {
                const int16_t value = channel < kMicChannels ? static_cast<int16_t>(loud ? 9000 : 10) : 0;
                uint8_t bytes[2];
                std::memcpy(bytes, &value, sizeof(value));
                speech.insert(speech.end(), bytes, bytes + 2);
            }
        }
    }
    return speech;
}

// The verify request of a capture.
inline std::vector<uint8_t> VerifyRequest(const std::vector<uint8_t>& speech)
{
    fixtures::VerifyInputBuilder input;
    input.speech = speech;
    return input.Build();
}

} // namespace e2e
