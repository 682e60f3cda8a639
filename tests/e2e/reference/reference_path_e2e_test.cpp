// What the wake-word engines receive as reference, chunk by chunk, over the
// stand-in engines: the reference channels of the capture at 16 bits, aligned
// with the start of the request, and the level changes of that reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "engines/control/wake_word_control.h"
#include "engines/wakeword/stand_in_detector_config.h"
#include "quorane/configuration_blobs.h"
#include "quorane/verify_status.h"
#include "tests/e2e/quorane_module.h"
#include "tests/fixtures/config_entry_builder.h"
#include "tests/fixtures/qv_configuration_blob_builder.h"
#include "tests/fixtures/set_armed_record_builder.h"
#include "tests/fixtures/verify_input_builder.h"

namespace {

namespace control = engine_control::wake_word;

// The default vendor of both the preprocessing library and the wake-word engine.
constexpr GUID kDefaultVendor = {0x70FC3A9A, 0xD1BE, 0x43F6, {0x97, 0x2C, 0x62, 0xC9, 0x06, 0x2E, 0x26, 0x07}};
constexpr GUID kPhrase = {0x5EEDC0DE, 0x0011, 0x0012, {3, 4, 5, 6, 7, 8, 9, 10}};

// The reference buffer judges the level per 160 capture frames; the defaults
// rise on the fifth loud such chunk in a row and fall on the hundredth quiet one.
constexpr uint32_t kLevelChunkFrames = 160;

struct CaptureFormat {
    uint16_t mic;
    uint16_t ref;
    uint16_t containerBytes;
    uint32_t rate;

    uint32_t FramesPer10ms() const { return rate / 100; }
    uint32_t FrameBytes() const { return static_cast<uint32_t>(mic + ref) * containerBytes; }
};

void PrintTo(const CaptureFormat& f, std::ostream* os)
{
    *os << f.mic << " mic + " << f.ref << " ref, " << f.containerBytes * 8 << " bits, " << f.rate << " Hz";
}

// The 16-bit value a reference sample carries.
using ReferenceValue = int16_t (*)(uint32_t frame, uint32_t channel, const CaptureFormat& format);

// One phrase over the stand-in engines whose detector never fires on quiet
// microphones, so that every request ends with the end of its stream.
std::vector<uint8_t> Configuration(const CaptureFormat& format, uint32_t tag)
{
    fixtures::QvConfigurationBlobBuilder blob;
    blob.configurationTag = tag;
    blob.descriptor.micChannels = format.mic;
    blob.descriptor.refChannels = format.ref;
    blob.descriptor.samplesPerSec = format.rate;
    blob.descriptor.containerBits = static_cast<uint8_t>(format.containerBytes * 8);
    const std::string preprocessing = "latency_ms=0\n";
    blob.entries.push_back(fixtures::ConfigEntryBuilder::Make(
        Substage::Preprocessing, kDefaultVendor, GUID_NULL,
        std::vector<uint8_t>(preprocessing.begin(), preprocessing.end())));
    const StandInDetectorConfig detector{kStandInDetectorMagic, 30000, 5, 0.8f};
    std::vector<uint8_t> detectorBytes(sizeof(detector));
    std::memcpy(detectorBytes.data(), &detector, sizeof(detector));
    blob.entries.push_back(
        fixtures::ConfigEntryBuilder::Make(Substage::WakeWordContainer, kDefaultVendor, kPhrase, detectorBytes));
    blob.entries.push_back(fixtures::ConfigEntryBuilder::Make(Substage::LinkMarker, kDefaultVendor, kPhrase));
    return blob.Build();
}

// Capture frames [first, first + count): quiet microphones, reference samples
// with the given 16-bit value in their two most significant bytes and a
// filler below that must not reach the engines.
std::vector<uint8_t> Capture(const CaptureFormat& format, uint32_t first, uint32_t count, ReferenceValue value)
{
    std::vector<uint8_t> speech;
    speech.reserve(static_cast<size_t>(count) * format.FrameBytes());
    for (uint32_t frame = first; frame < first + count; ++frame) {
        for (uint32_t channel = 0; channel < format.mic + format.ref; ++channel) {
            const bool reference = channel >= format.mic;
            const uint16_t sample =
                static_cast<uint16_t>(reference ? value(frame, channel - format.mic, format) : 10);
            for (uint16_t b = 2; b < format.containerBytes; ++b) {
                speech.push_back(static_cast<uint8_t>(0x5A ^ (frame * 3 + channel * 7 + b)));
            }
            speech.push_back(static_cast<uint8_t>(sample & 0xFF));
            speech.push_back(static_cast<uint8_t>(sample >> 8));
        }
    }
    return speech;
}

// The reference stream the engines must see for those frames.
std::vector<uint8_t> ReferenceStream(const CaptureFormat& format, uint32_t count, ReferenceValue value)
{
    std::vector<uint8_t> stream;
    for (uint32_t frame = 0; frame < count; ++frame) {
        for (uint32_t channel = 0; channel < format.ref; ++channel) {
            const uint16_t sample = static_cast<uint16_t>(value(frame, channel, format));
            stream.push_back(static_cast<uint8_t>(sample & 0xFF));
            stream.push_back(static_cast<uint8_t>(sample >> 8));
        }
    }
    return stream;
}

class ReferencePathTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        control::Reset();
        ASSERT_TRUE(module_.Loaded()) << module_.Error();
        module_.Initialize();
    }
    void TearDown() override
    {
        if (module_.Loaded()) {
            module_.Cleanup();
        }
        control::Reset();
    }

    void Apply(const CaptureFormat& format, uint32_t tag)
    {
        const std::vector<uint8_t> configuration = Configuration(format, tag);
        ASSERT_EQ(module_.UpdateQvConfiguration(configuration.data(), configuration.size()), STATUS_SUCCESS);
        const std::vector<uint8_t> arm = fixtures::SetArmedRecordBuilder{}.Build();
        ASSERT_EQ(module_.SetArmed(arm.data(), arm.size()), STATUS_SUCCESS);
    }

    // One request; answers the status code of its verdict.
    uint32_t Verify(const std::vector<uint8_t>& speech)
    {
        fixtures::VerifyInputBuilder input;
        input.speech = speech;
        const std::vector<uint8_t> request = input.Build();
        uint8_t output[sizeof(VerifyStatusRecord)] = {};
        uint64_t bytes = 0;
        const NTSTATUS status = module_.Verify(request.data(), request.size(), output, sizeof(output), &bytes);
        EXPECT_EQ(status, STATUS_SUCCESS);
        VerifyStatusRecord record{};
        std::memcpy(&record, output, sizeof(record));
        return record.VerifyStatus.Status;
    }

    // The wake-word engine instance created last: the one of the current graph.
    static control::InstanceRecord Latest()
    {
        const auto instances = control::Instances();
        EXPECT_FALSE(instances.empty());
        return instances.empty() ? control::InstanceRecord{} : instances.back();
    }

    // Every chunk pair carries the next slice of the expected stream.
    static void ExpectChunks(const control::InstanceRecord& instance, const std::vector<uint8_t>& stream,
                             size_t pairs)
    {
        ASSERT_EQ(instance.chunks.size(), pairs);
        uint64_t offset = 0;
        for (size_t k = 0; k < instance.chunks.size(); ++k) {
            const auto& reference = instance.chunks[k].reference;
            ASSERT_LE(offset + reference.size(), stream.size()) << "pair " << k;
            const auto begin = stream.begin() + static_cast<std::ptrdiff_t>(offset);
            const std::vector<uint8_t> expected(begin, begin + static_cast<std::ptrdiff_t>(reference.size()));
            ASSERT_EQ(reference, expected) << "pair " << k << " at reference byte " << offset;
            offset += reference.size();
        }
    }

    e2e::QuoraneModule module_;
};

// Quiet in the level chunks below 50, loud from 50 to 99, quiet again after;
// every sample distinct enough that a shifted or mixed-up stream shows.
int16_t LoudInTheMiddle(uint32_t frame, uint32_t channel, const CaptureFormat&)
{
    const uint32_t chunk = frame / kLevelChunkFrames;
    const int32_t sign = (frame + channel) % 2 == 0 ? 1 : -1;
    if (chunk >= 50 && chunk < 100) {
        return static_cast<int16_t>(sign * static_cast<int32_t>(1500 + (frame * 7 + channel * 131) % 4000));
    }
    return static_cast<int16_t>(sign * static_cast<int32_t>((frame + channel * 5) % 31));
}

class ReferencePathFormatTest : public ReferencePathTest, public ::testing::WithParamInterface<CaptureFormat> {};

TEST_P(ReferencePathFormatTest, EveryPairCarriesTheReferenceChannelsAt16BitsAndTheLevelChanges)
{
    const CaptureFormat format = GetParam();
    Apply(format, 1);
    // 300 level chunks: the level rises in chunk 54 and falls in chunk 199.
    const uint32_t frames = 300 * kLevelChunkFrames;
    const uint32_t pairFrames = format.FramesPer10ms();
    ASSERT_EQ(frames % pairFrames, 0u);
    EXPECT_EQ(Verify(Capture(format, 0, frames, LoudInTheMiddle)), kVerifyStatusStreamEnd);

    const control::InstanceRecord instance = Latest();
    ExpectChunks(instance, ReferenceStream(format, frames, LoudInTheMiddle), frames / pairFrames);
    ASSERT_EQ(instance.levelChanges.size(), 2u);
    EXPECT_EQ(instance.levelChanges[0].level, SignalLevel::NonSilence);
    EXPECT_EQ(instance.levelChanges[0].position, 54u * kLevelChunkFrames);
    EXPECT_EQ(instance.levelChanges[1].level, SignalLevel::Silence);
    EXPECT_EQ(instance.levelChanges[1].position, 199u * kLevelChunkFrames);
}

INSTANTIATE_TEST_SUITE_P(Formats, ReferencePathFormatTest,
                         ::testing::Values(CaptureFormat{2, 1, 2, 16000}, CaptureFormat{2, 2, 3, 48000},
                                           CaptureFormat{1, 2, 4, 16000}, CaptureFormat{3, 4, 2, 32000}));

// Every reference sample of a request carries the same value.
template <int16_t kValue>
int16_t Constant(uint32_t, uint32_t, const CaptureFormat&)
{
    return kValue;
}

// A new graph reads the reference of the requests made to it, from their start,
// and judges its level afresh.
TEST_F(ReferencePathTest, AfterARebuildTheNewGraphReadsItsOwnRequestsReference)
{
    const CaptureFormat format{2, 1, 2, 16000};
    const uint32_t frames = 100 * format.FramesPer10ms();
    Apply(format, 1);
    EXPECT_EQ(Verify(Capture(format, 0, frames, Constant<0x1111>)), kVerifyStatusStreamEnd);
    const control::InstanceRecord first = Latest();
    ExpectChunks(first, ReferenceStream(format, frames, Constant<0x1111>), 100);

    Apply(format, 2); // another tag: a new graph
    EXPECT_EQ(Verify(Capture(format, 0, frames, Constant<0x2222>)), kVerifyStatusStreamEnd);
    const control::InstanceRecord second = Latest();
    ASSERT_NE(second.number, first.number);
    ExpectChunks(second, ReferenceStream(format, frames, Constant<0x2222>), 100);
    // Loud from the first chunk: the rise on the fifth, counted from this graph's start.
    ASSERT_EQ(second.levelChanges.size(), 1u);
    EXPECT_EQ(second.levelChanges[0].level, SignalLevel::NonSilence);
    EXPECT_EQ(second.levelChanges[0].position, 4u * kLevelChunkFrames);
}

// Each 10-ms block of the reference carries its number (from 1).
int16_t BlockNumber(uint32_t frame, uint32_t channel, const CaptureFormat& format)
{
    return static_cast<int16_t>(frame / format.FramesPer10ms() + 1 + channel * 2000);
}

// Ten seconds of 48 kHz stereo reference are 1.92 MB of reference output: the
// whole request is in the reference ring before the engine reads its first pair.
TEST_F(ReferencePathTest, ALongRequestAtAHighRateKeepsItsWholeReference)
{
    const CaptureFormat format{2, 2, 2, 48000};
    const uint32_t frames = 1000 * format.FramesPer10ms();
    Apply(format, 1);
    EXPECT_EQ(Verify(Capture(format, 0, frames, BlockNumber)), kVerifyStatusStreamEnd);
    const control::InstanceRecord instance = Latest();
    ASSERT_FALSE(instance.chunks.empty());
    const auto& first = instance.chunks.front().reference;
    ASSERT_GE(first.size(), 4u);
    EXPECT_EQ(first[0] | (first[1] << 8), 1) << "the first pair carries reference block 0";
    ExpectChunks(instance, ReferenceStream(format, frames, BlockNumber), 1000);
}

} // namespace
