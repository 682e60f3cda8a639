/*
 * Builds the fixed inputs that the benchmarks share. Capture synthesises the interleaved audio
 * from arithmetic alone, so each run gets the same bytes; ReferenceChannel cuts its last channel
 * out, and VerifyRequest wraps it in a request. Configuration describes the same channel layout
 * and sample rate to the system, so the constants in the header keep audio and configuration in
 * step.
 */
#include "bench/support/bench_scenario.h"

#include <cmath>
#include <cstring>

#include "tests/fixtures/config_entry_builder.h"
#include "tests/fixtures/stand_in_configuration.h"
#include "tests/fixtures/verify_input_builder.h"

namespace bench {
namespace {

void Put(std::vector<uint8_t>& bytes, int16_t value)
{
    uint8_t sample[sizeof(value)];
    std::memcpy(sample, &value, sizeof(value));
    bytes.insert(bytes.end(), sample, sample + sizeof(value));
}

} // namespace

std::vector<uint8_t> Capture()
{
    std::vector<uint8_t> capture;
    capture.reserve(static_cast<size_t>(kCaptureChunks) * kCaptureChunkBytes);
    const uint32_t frames = kCaptureChunks * kSamplesPer10ms;
    for (uint32_t frame = 0; frame < frames; ++frame) {
        for (uint16_t mic = 0; mic < kMicChannels; ++mic) {
            // The sum is unsigned, so a remainder below 20 wraps round, and the cast to int16_t
            // brings it back as a negative sample. Frame 0 of microphone 0 gives 0 - 20, stored as
            // -20; the range is -20 to 20.
            Put(capture, static_cast<int16_t>(((frame * 7 + mic * 13) % 41) - 20));
        }
        const double phase = 2.0 * 3.14159265358979 * 440.0 * frame / kSamplesPerSecond;
        Put(capture, static_cast<int16_t>(6000.0 * std::sin(phase)));
    }
    return capture;
}

std::vector<uint8_t> ReferenceChannel(const std::vector<uint8_t>& capture)
{
    std::vector<uint8_t> reference;
    reference.reserve(capture.size() / kCaptureChannels);
    const size_t first = kMicChannels * sizeof(int16_t);
    // A frame is 8 bytes and the microphones fill the first 6, so bytes 6 and 7 are copied. An
    // incomplete frame at the end is left out.
    for (size_t frame = 0; frame + kCaptureFrameBytes <= capture.size(); frame += kCaptureFrameBytes) {
        reference.insert(reference.end(), capture.begin() + static_cast<std::ptrdiff_t>(frame + first),
                         capture.begin() + static_cast<std::ptrdiff_t>(frame + kCaptureFrameBytes));
    }
    return reference;
}

std::vector<uint8_t> Configuration(uint32_t phrases)
{
    fixtures::WovFormatDescriptorBuilder descriptor;
    descriptor.micChannels = kMicChannels;
    descriptor.refChannels = kReferenceChannels;
    descriptor.samplesPerSec = kSamplesPerSecond;
    std::vector<GUID> ids;
    for (uint32_t phrase = 1; phrase <= phrases; ++phrase) {
        ids.push_back(fixtures::TestGuid(phrase));
    }
    return fixtures::StandInConfiguration(descriptor, ids);
}

std::vector<uint8_t> VerifyRequest(const std::vector<uint8_t>& capture)
{
    fixtures::VerifyInputBuilder input;
    input.speech = capture;
    return input.Build();
}

} // namespace bench
