/*
 * Checks a sample width converter by the bytes it hands to an in-memory ring, the number of writes
 * it makes and the status it returns. A test sets a pair of widths with Configure, passes a block
 * of low-byte-first samples to Process and then reads the ring back. Tables of cases cover the
 * width pairs, the refused widths and the refused inputs; the last two also check that nothing
 * reached the ring.
 */
#include "core/reference/bit_depth_converter.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "tests/core/reference/fake_ring.h"

namespace {

// Narrowing drops bytes from the front of each sample and widening puts zeros there: 3 to 2 turns
// 11 22 33 into 22 33, and 2 to 4 turns 11 22 into 00 00 11 22.
struct ConversionCase {
    uint16_t inBytes;
    uint32_t outBytes;
    std::vector<uint8_t> input;
    std::vector<uint8_t> expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type; without it a failure shows the raw bytes of the case.
void PrintTo(const ConversionCase& c, std::ostream* os)
{
    *os << c.inBytes << " to " << c.outBytes << " bytes, " << c.input.size() << " input bytes";
}

class BitDepthConversionTest : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(BitDepthConversionTest, MovesEachSampleToTheMostSignificantBytes)
{
    const ConversionCase& c = GetParam();
    BitDepthConverter converter;
    ASSERT_EQ(converter.Configure(c.inBytes, c.outBytes), STATUS_SUCCESS);
    FakeRing sink;
    EXPECT_EQ(converter.Process(c.input.data(), c.input.size(), &sink), STATUS_SUCCESS);
    EXPECT_EQ(sink.Bytes(), c.expected);
    // The ring joins all writes into one stream, so the byte comparison alone would not notice a
    // converter that wrote sample by sample.
    EXPECT_EQ(sink.writes_, 1) << "one write per call";
}

INSTANTIATE_TEST_SUITE_P(
    Widths, BitDepthConversionTest,
    ::testing::Values(ConversionCase{3, 2, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66}, {0x22, 0x33, 0x55, 0x66}},
                      ConversionCase{2, 4, {0x11, 0x22}, {0x00, 0x00, 0x11, 0x22}},
                      ConversionCase{2, 3, {0x11, 0x22, 0x33, 0x44}, {0x00, 0x11, 0x22, 0x00, 0x33, 0x44}},
                      ConversionCase{4, 2, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}, {0x03, 0x04, 0x07, 0x08}},
                      ConversionCase{4, 3, {0x01, 0x02, 0x03, 0x04}, {0x02, 0x03, 0x04}},
                      ConversionCase{2, 2, {0x01, 0x02, 0x03, 0x04}, {0x01, 0x02, 0x03, 0x04}}));

TEST(BitDepthConverterTest, WidenedLowBytesStayZeroAfterTheScratchHeldOtherData)
{
    BitDepthConverter converter;
    FakeRing sink;
    ASSERT_EQ(converter.Configure(4, 2), STATUS_SUCCESS);
    // Narrowing 16 bytes from 4 to 2 yields 8 bytes, and the widening below yields 8 as well, so
    // an FF left over in the converter would show in the places that must be zero.
    const std::vector<uint8_t> ones(16, 0xFF);
    ASSERT_EQ(converter.Process(ones.data(), ones.size(), &sink), STATUS_SUCCESS);

    ASSERT_EQ(converter.Configure(2, 4), STATUS_SUCCESS);
    const std::vector<uint8_t> two{0x11, 0x22, 0x33, 0x44};
    FakeRing widened;
    ASSERT_EQ(converter.Process(two.data(), two.size(), &widened), STATUS_SUCCESS);
    EXPECT_EQ(widened.Bytes(), (std::vector<uint8_t>{0x00, 0x00, 0x11, 0x22, 0x00, 0x00, 0x33, 0x44}));

    // A shorter call after a longer one writes only its own samples.
    FakeRing shorter;
    ASSERT_EQ(converter.Process(two.data(), 2, &shorter), STATUS_SUCCESS);
    EXPECT_EQ(shorter.Bytes(), (std::vector<uint8_t>{0x00, 0x00, 0x11, 0x22}));
}

struct ConfigureCase {
    uint16_t inBytes;
    uint32_t outBytes;
};

void PrintTo(const ConfigureCase& c, std::ostream* os)
{
    *os << c.inBytes << " to " << c.outBytes << " bytes";
}

class BitDepthConfigureRefusalTest : public ::testing::TestWithParam<ConfigureCase> {};

TEST_P(BitDepthConfigureRefusalTest, ZeroWidthIsRefusedAndLeavesTheConverterUnconfigured)
{
    BitDepthConverter converter;
    // Working widths come first: the failure of Process below then proves that the refused call
    // dropped them and did not just leave a new converter as it was.
    ASSERT_EQ(converter.Configure(2, 2), STATUS_SUCCESS);
    EXPECT_EQ(converter.Configure(GetParam().inBytes, GetParam().outBytes), STATUS_INVALID_PARAMETER);
    FakeRing sink;
    const std::vector<uint8_t> data{1, 2};
    EXPECT_EQ(converter.Process(data.data(), data.size(), &sink), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(sink.writes_, 0);
}

INSTANTIATE_TEST_SUITE_P(Widths, BitDepthConfigureRefusalTest,
                         ::testing::Values(ConfigureCase{0, 2}, ConfigureCase{2, 0}, ConfigureCase{0, 0}));

TEST(BitDepthConverterTest, ProcessBeforeConfigureFails)
{
    BitDepthConverter converter;
    FakeRing sink;
    const std::vector<uint8_t> data{1, 2};
    EXPECT_EQ(converter.Process(data.data(), data.size(), &sink), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(sink.writes_, 0);
}

struct InputCase {
    bool nullData;
    uint64_t size;
};

void PrintTo(const InputCase& c, std::ostream* os)
{
    *os << (c.nullData ? "null data, size " : "size ") << c.size;
}

class BitDepthInputRefusalTest : public ::testing::TestWithParam<InputCase> {};

TEST_P(BitDepthInputRefusalTest, RefusesMissingDataAndPartialSamples)
{
    BitDepthConverter converter;
    ASSERT_EQ(converter.Configure(2, 4), STATUS_SUCCESS);
    FakeRing sink;
    const std::vector<uint8_t> data(8, 0x11);
    EXPECT_EQ(converter.Process(GetParam().nullData ? nullptr : data.data(), GetParam().size, &sink),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(sink.writes_, 0);
}

// At 2 bytes a sample, sizes 5 and 1 leave half a sample over and 0 holds none, while 4 is a valid
// size, so that case can fail only for its null pointer.
INSTANTIATE_TEST_SUITE_P(Inputs, BitDepthInputRefusalTest,
                         ::testing::Values(InputCase{true, 4}, InputCase{false, 0}, InputCase{false, 5},
                                           InputCase{false, 1}));

TEST(BitDepthConverterTest, NullSinkIsRefused)
{
    BitDepthConverter converter;
    ASSERT_EQ(converter.Configure(2, 2), STATUS_SUCCESS);
    const std::vector<uint8_t> data{1, 2};
    EXPECT_EQ(converter.Process(data.data(), data.size(), nullptr), STATUS_INVALID_PARAMETER);
}

TEST(BitDepthConverterTest, SinkFailureIsNotReported)
{
    BitDepthConverter converter;
    ASSERT_EQ(converter.Configure(3, 2), STATUS_SUCCESS);
    FakeRing sink;
    // The ring answers with a failure, yet Process returns success after its one attempt, so its
    // status speaks for the conversion and not for the delivery.
    sink.FailWrite(ICircularBuffer::kFailed);
    const std::vector<uint8_t> data{1, 2, 3};
    EXPECT_EQ(converter.Process(data.data(), data.size(), &sink), STATUS_SUCCESS);
    EXPECT_EQ(sink.writes_, 1);
}

} // namespace
