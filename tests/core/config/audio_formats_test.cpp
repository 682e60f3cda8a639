/*
 * Checks how a microphone descriptor is turned into four PCM formats and whether the rings sized
 * from them stay within a bound. Capture carries microphone plus reference channels and reference
 * only the latter, both at the container width; the preprocessed format has one channel at the
 * output width, and the fourth has the reference channels at that width. BuildAudioFormats must
 * succeed before CheckRingCapacities has formats to judge. Refused descriptors must leave the
 * configuration header zero.
 */
#include "core/config/audio_formats.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/fixtures/byte_writer.h"

namespace {

using fixtures::ByteWriter;

// Only the values the tests vary are parameters. The initializers follow the field order of the
// structure, so reordering its fields would silently change each case.
WovFormatDescriptor Descriptor(uint16_t mic, uint16_t ref, uint32_t rate, uint8_t containerBytes)
{
    return {mic, ref, rate, 1, 0, containerBytes, 0};
}

// The 18 bytes of a PCM format, written field by field.
std::vector<uint8_t> PcmBytes(uint16_t channels, uint32_t rate, uint32_t avg, uint16_t align, uint16_t bits)
{
    ByteWriter writer;
    // 2 + 2 + 4 + 4 + 2 + 2 + 2 = 18 bytes. The leading 1 is the PCM format tag and the final 0
    // says that no extra bytes follow.
    writer.U16(1).U16(channels).U32(rate).U32(avg).U16(align).U16(bits).U16(0);
    return writer.Take();
}

std::vector<uint8_t> FormatBytes(const tWAVEFORMATEX& format)
{
    // Uses the real structure size, so padding in it would make the comparison fail by length.
    std::vector<uint8_t> bytes(sizeof(format));
    std::memcpy(bytes.data(), &format, sizeof(format));
    return bytes;
}

struct FormatsCase {
    const char* name;
    WovFormatDescriptor descriptor;
    std::vector<std::vector<uint8_t>> formats; // capture, reference, preprocessed, reference at output width
    friend void PrintTo(const FormatsCase& c, std::ostream* os) { *os << c.name; }
};

class BuildAudioFormatsExact : public ::testing::TestWithParam<FormatsCase> {};

TEST_P(BuildAudioFormatsExact, WritesTheFourFormatsByteForByte)
{
    QvConfiguration config;
    // The 2 is the output sample width in bytes. It governs the last two formats whatever the
    // container width is.
    ASSERT_EQ(BuildAudioFormats(&GetParam().descriptor, 2, nullptr, &config), STATUS_SUCCESS);
    for (size_t i = 0; i < kQvFormatCount; ++i) {
        EXPECT_EQ(FormatBytes(config.Formats[i]), GetParam().formats[i]) << "format " << i;
    }
}

// Block align is channels times sample bytes, and the byte rate is that times the sample rate.
// Three microphones and one reference at 24 bits give 4 x 3 = 12 and 12 x 48000 = 576000, while
// the one output channel gives 2 and 96000.
INSTANTIATE_TEST_SUITE_P(
    Cases, BuildAudioFormatsExact,
    ::testing::Values(FormatsCase{"TwoMicsTwoReferencesAt16kHz16Bit",
                                  Descriptor(2, 2, 16000, 2),
                                  {PcmBytes(4, 16000, 128000, 8, 16), PcmBytes(2, 16000, 64000, 4, 16),
                                   PcmBytes(1, 16000, 32000, 2, 16), PcmBytes(2, 16000, 64000, 4, 16)}},
                      // 24-bit containers widen only the capture-side formats.
                      FormatsCase{"ThreeMicsOneReferenceAt48kHz24Bit",
                                  Descriptor(3, 1, 48000, 3),
                                  {PcmBytes(4, 48000, 576000, 12, 24), PcmBytes(1, 48000, 144000, 3, 24),
                                   PcmBytes(1, 48000, 96000, 2, 16), PcmBytes(1, 48000, 96000, 2, 16)}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BuildAudioFormats, NoMicrophoneIsRefusedAndWritesNothing)
{
    const WovFormatDescriptor descriptor = Descriptor(0, 2, 16000, 2);
    QvConfiguration config;
    EXPECT_EQ(BuildAudioFormats(&descriptor, 2, nullptr, &config), STATUS_INVALID_PARAMETER);
    const QvConfigurationHeader zero{};
    // The configuration was fresh, so any header field written before the refusal would show here.
    EXPECT_EQ(std::memcmp(&config.Header(), &zero, sizeof(zero)), 0);
}

TEST(GetOutputChannelCount, OneChannelWheneverThereIsAMicrophoneWhateverTheGeometry)
{
    const uint8_t geometry[30] = {};
    uint16_t channels = 0;
    EXPECT_EQ(GetOutputChannelCount(geometry, 8, &channels), STATUS_SUCCESS);
    EXPECT_EQ(channels, 1);
    // A marker value: the refused call must leave the output as it was.
    channels = 7;
    EXPECT_EQ(GetOutputChannelCount(nullptr, 0, &channels), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(channels, 7);
}

// Each case names the computed field that no longer fits its type.
struct OverflowCase {
    const char* name;
    friend void PrintTo(const OverflowCase& c, std::ostream* os) { *os << c.name; }
    WovFormatDescriptor descriptor;
    uint8_t outputSampleBytes;
};

class BuildAudioFormatsOverflow : public ::testing::TestWithParam<OverflowCase> {};

// Formats whose fields would wrap are refused rather than built with
// truncated channel counts, block alignments or byte rates.
TEST_P(BuildAudioFormatsOverflow, IsRefusedAndWritesNothing)
{
    QvConfiguration config;
    EXPECT_EQ(BuildAudioFormats(&GetParam().descriptor, GetParam().outputSampleBytes, nullptr, &config),
              STATUS_INVALID_PARAMETER);
    const QvConfigurationHeader zero{};
    EXPECT_EQ(std::memcmp(&config.Header(), &zero, sizeof(zero)), 0);
}

// The sum 0xFFFF + 1 and the alignment 0x8000 x 2 both need 17 bits. In the last two cases the
// capture format still fits, so checking it alone would miss them: 0x90000000 x 2 is 0x120000000
// at the output width, and two reference channels of two bytes at 0x50000000 give 0x140000000.
INSTANTIATE_TEST_SUITE_P(
    Cases, BuildAudioFormatsOverflow,
    ::testing::Values(OverflowCase{"ChannelSum", Descriptor(0xFFFF, 1, 16000, 1), 2},
                      OverflowCase{"CaptureBlockAlign", Descriptor(0x4000, 0x4000, 8000, 2), 2},
                      OverflowCase{"CaptureByteRate", Descriptor(8, 8, 0x10000000, 4), 2},
                      OverflowCase{"OutputByteRate", Descriptor(1, 0, 0x90000000, 1), 2},
                      OverflowCase{"ReferenceOutputByteRate", Descriptor(1, 2, 0x50000000, 1), 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BuildAudioFormats, LargestRepresentableFormatIsAccepted)
{
    // 0xFFFF channels of one byte at a rate that keeps the byte rate in 32 bits.
    const WovFormatDescriptor descriptor = Descriptor(0xFFFE, 1, 0x10000, 1);
    QvConfiguration config;
    // The output width is one byte here. The channel count 0xFFFE + 1 is the largest 16-bit value,
    // and 0xFFFF x 0x10000 = 0xFFFF0000 still fits in 32 bits.
    ASSERT_EQ(BuildAudioFormats(&descriptor, 1, nullptr, &config), STATUS_SUCCESS);
    EXPECT_EQ(config.Formats[kCaptureFormat].nChannels, 0xFFFF);
    EXPECT_EQ(config.Formats[kCaptureFormat].nAvgBytesPerSec, 0xFFFF0000u);
}

// The expected status is the one from the capacity check; building the formats must succeed in
// every case.
struct RingCase {
    const char* name;
    WovFormatDescriptor descriptor;
    uint8_t bufferSeconds;
    NTSTATUS status;
    friend void PrintTo(const RingCase& c, std::ostream* os) { *os << c.name; }
};

class CheckRingCapacitiesTable : public ::testing::TestWithParam<RingCase> {};

// Every ring of a graph holds the configuration's seconds of one of its
// formats; none may demand more than the bound, whichever format it is.
TEST_P(CheckRingCapacitiesTable, RefusesEveryRingBeyondTheBound)
{
    QvConfiguration config;
    // Asserted first, so that a refusal below can come only from the ring sizes.
    ASSERT_EQ(BuildAudioFormats(&GetParam().descriptor, 2, nullptr, &config), STATUS_SUCCESS);
    // Set after the build, which takes no duration; the capacity check reads it from the
    // configuration.
    config.BufferSeconds = GetParam().bufferSeconds;
    EXPECT_EQ(CheckRingCapacities(config), GetParam().status);
}

// The bound is 268435456 bytes. Sizes need 64-bit arithmetic: 16384 channels of two bytes at 16
// kHz for 10 s come to 5242880000, beyond 32 bits. In the reference case the capture ring takes
// 1701 x 8000 x 10 = 136080000 bytes and fits, but 1700 x 2 x 8000 x 10 = 272000000 does not. The
// longest duration, 255 s, is no problem by itself: 8 x 16000 x 255 = 32640000.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckRingCapacitiesTable,
    ::testing::Values(
        RingCase{"TwoMicsTwoReferencesAt16kHz", Descriptor(2, 2, 16000, 2), 10, STATUS_SUCCESS},
        // A large microphone array: 240 MB of capture ring.
        RingCase{"ThirtyTwoMicsTwoReferencesAt192kHz32Bit", Descriptor(32, 2, 192000, 4), 10, STATUS_SUCCESS},
        // 8 s x 32768 Hz x 1024 bytes is the bound exactly; one channel more is beyond it.
        RingCase{"CaptureRingOfExactlyTheBound", Descriptor(511, 1, 32768, 2), 8, STATUS_SUCCESS},
        RingCase{"CaptureRingOneChannelBeyondTheBound", Descriptor(512, 1, 32768, 2), 8, STATUS_INVALID_PARAMETER},
        RingCase{"SixteenThousandChannelsAt16kHz", Descriptor(16383, 1, 16000, 2), 10, STATUS_INVALID_PARAMETER},
        RingCase{"AllChannelsOfOneByteAt16001Hz", Descriptor(65534, 1, 16001, 1), 10, STATUS_INVALID_PARAMETER},
        RingCase{"ThirtyTwoThousandChannelsAt32kHz", Descriptor(32766, 1, 32000, 2), 10, STATUS_INVALID_PARAMETER},
        // One-byte containers: the reference ring at the two-byte output
        // width is larger than the capture ring, which alone would fit.
        RingCase{"ReferenceAtTheOutputWidthBeyondTheBound", Descriptor(1, 1700, 8000, 1), 10,
                 STATUS_INVALID_PARAMETER},
        RingCase{"LongestBufferOfAnOrdinaryFormat", Descriptor(2, 2, 16000, 2), 255, STATUS_SUCCESS}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
