#pragma once
// The capture stream of the request-sequence tests: a one-phrase whole
// configuration over the stand-in engines in a chosen format and latency,
// and capture frames whose samples tell each frame and channel apart.
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "engines/wakeword/stand_in_detector_config.h"
#include "quorane/configuration_blobs.h"
#include "quorane/verify_status.h"
#include "tests/e2e/quorane_module.h"
#include "tests/fixtures/config_entry_builder.h"
#include "tests/fixtures/pp_configuration_blob_builder.h"
#include "tests/fixtures/qv_configuration_blob_builder.h"
#include "tests/fixtures/stand_in_configuration.h"
#include "tests/fixtures/verify_input_builder.h"
#include "tests/fixtures/wov_configuration_blob_builder.h"
#include "tests/fixtures/wov_format_descriptor_builder.h"

namespace e2e::sequence {

inline constexpr GUID kVendor = fixtures::kStandInVendor;
inline constexpr GUID kPhrase = {0x5EEDC0DE, 0x0031, 0x0032, {3, 4, 5, 6, 7, 8, 9, 10}};
inline constexpr uint16_t kMicrophones = 2;

enum class Road : uint8_t { WholeBlob, Store };

struct StreamFormat {
    uint16_t references;
    uint32_t rate;
    uint32_t latencyMs;
    Road road = Road::WholeBlob;

    uint64_t FramesPer10ms() const { return rate / 100; }
    uint64_t FrameBytes() const { return (kMicrophones + uint64_t{references}) * sizeof(int16_t); }
    uint64_t Frames(uint32_t ms) const { return uint64_t{rate} * ms / 1000; }
};

inline void PrintTo(const StreamFormat& f, std::ostream* os)
{
    *os << f.references << " ref, " << f.rate << " Hz, latency " << f.latencyMs << " ms"
        << (f.road == Road::Store ? ", store road" : "");
}

using MicrophoneSample = int16_t (*)(uint64_t frame);
using ReferenceSample = int16_t (*)(uint64_t frame, uint32_t channel);

// Below the detector's threshold, so nothing is detected, and different from
// frame to frame and channel to channel, so a shifted or mixed-up stream shows.
inline int16_t CountingMicrophone(uint64_t frame)
{
    return static_cast<int16_t>(1 + frame % 1999);
}
inline int16_t CountingReference(uint64_t frame, uint32_t channel)
{
    return static_cast<int16_t>(0x2000 + (frame * 7 + channel * 131) % 4093);
}

inline void AppendSample(std::vector<uint8_t>* bytes, int16_t value)
{
    const auto raw = static_cast<uint16_t>(value);
    bytes->push_back(static_cast<uint8_t>(raw & 0xFF));
    bytes->push_back(static_cast<uint8_t>(raw >> 8));
}

// Capture frames [first, first + count) of the stream, 16 bits per sample.
inline std::vector<uint8_t> Capture(const StreamFormat& format, uint64_t first, uint64_t count,
                             MicrophoneSample microphone = CountingMicrophone,
                             ReferenceSample reference = CountingReference)
{
    std::vector<uint8_t> speech;
    speech.reserve(static_cast<size_t>(count * format.FrameBytes()));
    for (uint64_t frame = first; frame < first + count; ++frame) {
        for (uint16_t channel = 0; channel < kMicrophones; ++channel) {
            AppendSample(&speech, microphone(frame));
        }
        for (uint32_t channel = 0; channel < format.references; ++channel) {
            AppendSample(&speech, reference(frame, channel));
        }
    }
    return speech;
}

inline std::vector<uint8_t> TextBytes(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

inline std::vector<uint8_t> PreprocessingSettings(const StreamFormat& format)
{
    return TextBytes("latency_ms=" + std::to_string(format.latencyMs) + "\n");
}

// A detector that never fires on the quiet microphones above.
inline std::vector<uint8_t> DetectorBytes()
{
    const StandInDetectorConfig detector{kStandInDetectorMagic, 30000, 5, 0.8f};
    std::vector<uint8_t> bytes(sizeof(detector));
    std::memcpy(bytes.data(), &detector, sizeof(detector));
    return bytes;
}

inline fixtures::WovFormatDescriptorBuilder Descriptor(const StreamFormat& format)
{
    fixtures::WovFormatDescriptorBuilder descriptor;
    descriptor.micChannels = kMicrophones;
    descriptor.refChannels = format.references;
    descriptor.samplesPerSec = format.rate;
    return descriptor;
}

inline std::vector<uint8_t> WholeConfiguration(const StreamFormat& format)
{
    fixtures::QvConfigurationBlobBuilder blob;
    blob.descriptor = Descriptor(format);
    blob.entries.push_back(fixtures::ConfigEntryBuilder::Make(Substage::Preprocessing, kVendor, GUID_NULL,
                                                              PreprocessingSettings(format)));
    blob.entries.push_back(
        fixtures::ConfigEntryBuilder::Make(Substage::WakeWordContainer, kVendor, kPhrase, DetectorBytes()));
    blob.entries.push_back(fixtures::ConfigEntryBuilder::Make(Substage::LinkMarker, kVendor, kPhrase));
    return blob.Build();
}

// The configuration of the format through the exports, by its road; the store
// road's pieces build the graph armed.
inline NTSTATUS ConfigureStream(QuoraneModule& module, const StreamFormat& format)
{
    if (format.road == Road::Store) {
        fixtures::WovConfigurationBlobBuilder wov;
        wov.entries.push_back(
            fixtures::ConfigEntryBuilder::Make(Substage::WovEntryKind1, kVendor, kPhrase, DetectorBytes()));
        const std::vector<uint8_t> wovBlob = wov.Build();
        const NTSTATUS status = module.UpdateWovConfiguration(wovBlob.data(), wovBlob.size());
        if (status != STATUS_SUCCESS) {
            return status;
        }
        fixtures::PpConfigurationBlobBuilder pp;
        pp.descriptor = Descriptor(format);
        pp.ppData = PreprocessingSettings(format);
        const std::vector<uint8_t> ppBlob = pp.Build();
        return module.UpdatePPConfiguration(ppBlob.data(), ppBlob.size());
    }
    const std::vector<uint8_t> configuration = WholeConfiguration(format);
    return module.UpdateQvConfiguration(configuration.data(), configuration.size());
}

// A request of the speech through the exports, or without input when speech
// is null.
inline NTSTATUS VerifySpeech(QuoraneModule& module, const std::vector<uint8_t>* speech)
{
    std::vector<uint8_t> request;
    if (speech != nullptr) {
        fixtures::VerifyInputBuilder input;
        input.speech = *speech;
        request = input.Build();
    }
    uint8_t output[sizeof(VerifyStatusRecord)] = {};
    uint64_t bytes = 0;
    return module.Verify(speech != nullptr ? request.data() : nullptr, request.size(), output, sizeof(output), &bytes);
}

// A sequence of requests in milliseconds of capture; 0 is a request without
// input, the end of the stream.
struct SequenceCase {
    StreamFormat format;
    std::vector<uint32_t> requestsMs;
};

inline void PrintTo(const SequenceCase& c, std::ostream* os)
{
    PrintTo(c.format, os);
    *os << ", requests";
    for (const uint32_t ms : c.requestsMs) {
        *os << " " << ms;
    }
}

} // namespace e2e::sequence
