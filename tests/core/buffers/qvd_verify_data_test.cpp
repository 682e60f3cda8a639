/*
 * Checks the parser that turns one serialized buffer into a view of version, metadata and speech.
 * The layout is 16 bytes of magic, a 4-byte version, 48 bytes of metadata, an 8-byte speech size
 * and then the speech, which so begins at offset 76. Input without the full magic is taken as raw
 * speech, while input that has it but breaks off too early makes the constructor throw. The
 * results point into the caller's buffer, so the buffer must outlive the parsed object. Inputs are
 * built valid and then cut or altered, and SpeechOf and ParseError reduce each outcome to a value
 * that can be compared.
 */
#include "core/buffers/qvd_verify_data.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/buffers/verify_data_parser_factory.h"
#include "tests/fixtures/config_entry_builder.h"
#include "tests/fixtures/exact_buffer.h"
#include "tests/fixtures/verify_input_builder.h"

namespace {

using fixtures::CountingBytes;
using fixtures::ExactBuffer;
using fixtures::VerifyInputBuilder;

struct Speech {
    const uint8_t* data;
    uint64_t size;
};

Speech SpeechOf(IVerifyData& parsed)
{
    // Starts from values no test expects, so a getter that leaves its outputs untouched cannot
    // pass for one that reports null and zero.
    Speech speech{reinterpret_cast<const uint8_t*>(1), 1};
    parsed.GetSpeechData(&speech.data, &speech.size);
    return speech;
}

// Acceptance is returned as text too, so a malformed input that parses shows up as a mismatch with
// the expected message.
std::string ParseError(const std::vector<uint8_t>& bytes)
{
    const ExactBuffer buffer(bytes);
    try {
        QvdVerifyData parsed(buffer.data(), buffer.size_ptr());
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "accepted";
}

TEST(QvdVerifyData, MagicHasItsPlatformByteLayout)
{
    VerifyInputBuilder builder;
    const std::vector<uint8_t> bytes = builder.Build();
    const std::vector<uint8_t> magic = {0xFF, 0x37, 0x45, 0x8C, 0x21, 0x3A, 0x7E, 0x4B,
                                        0xA0, 0xB5, 0xA9, 0x04, 0xA2, 0x23, 0xD5, 0x4A};
    // Compared as raw bytes, which pins the stored byte order and not merely the value of the
    // fields.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 16), magic);
}

TEST(QvdVerifyData, VersionOneGivesMetadataAndSpeechInsideTheBuffer)
{
    VerifyInputBuilder builder;
    builder.metadata.kpId = 3;
    builder.metadata.perfCounter = 77;
    builder.speech = CountingBytes(1000);
    const ExactBuffer buffer(builder.Build());
    // 16 + 4 + 48 + 8 + 1000 bytes.
    ASSERT_EQ(buffer.size(), 1076u);

    QvdVerifyData parsed(buffer.data(), buffer.size_ptr());
    EXPECT_EQ(*parsed.GetVersion(), 1u);
    // The same address, not just equal content: the metadata is viewed in place at 16 + 4 and not
    // copied.
    ASSERT_EQ(parsed.GetMetadata(), reinterpret_cast<const KalvoSpeechMetadataEx*>(buffer.data() + 20));
    EXPECT_EQ(std::memcmp(parsed.GetMetadata(), builder.metadata.Build().data(), 48), 0);
    const Speech speech = SpeechOf(parsed);
    EXPECT_EQ(speech.data, buffer.data() + 76);
    EXPECT_EQ(speech.size, 1000u);
}

TEST(QvdVerifyData, EmptySpeechPointsAtTheBufferEnd)
{
    const ExactBuffer buffer(VerifyInputBuilder{}.Build());
    ASSERT_EQ(buffer.size(), 76u);
    QvdVerifyData parsed(buffer.data(), buffer.size_ptr());
    const Speech speech = SpeechOf(parsed);
    // A present but empty speech gives a pointer one past the last byte, with size 0. Null is what
    // a version 0 header gives instead.
    EXPECT_EQ(speech.data, buffer.data() + 76);
    EXPECT_EQ(speech.size, 0u);
}

TEST(QvdVerifyData, LaterVersionsMayCarryTrailingBytesAndReportVersionOne)
{
    VerifyInputBuilder builder;
    builder.version = 2;
    builder.speech = CountingBytes(10);
    builder.trailing = {1, 2, 3};
    const ExactBuffer buffer(builder.Build());
    // The three extra bytes are tolerated because the version is above 1; version 1 with a single
    // extra byte is an error. The speech size stays at the declared 10, not 13.
    QvdVerifyData parsed(buffer.data(), buffer.size_ptr());
    EXPECT_EQ(*parsed.GetVersion(), 1u);
    EXPECT_EQ(SpeechOf(parsed).size, 10u);
}

TEST(QvdVerifyData, VersionZeroHeaderHasNoMetadataAndNoSpeech)
{
    VerifyInputBuilder builder;
    builder.version = 0;
    builder.trailing = CountingBytes(80); // not read
    const ExactBuffer buffer(builder.Build());
    QvdVerifyData parsed(buffer.data(), buffer.size_ptr());
    // Raw input reports version 0 as well. The two differ in the speech: null here, the whole
    // buffer there.
    EXPECT_EQ(*parsed.GetVersion(), 0u);
    EXPECT_EQ(parsed.GetMetadata(), nullptr);
    const Speech speech = SpeechOf(parsed);
    EXPECT_EQ(speech.data, nullptr);
    EXPECT_EQ(speech.size, 0u);
}

// Inputs whose first 16 bytes are not the complete magic.
struct RawCase {
    const char* name;
    friend void PrintTo(const RawCase& c, std::ostream* os) { *os << c.name; }
    std::vector<uint8_t> bytes;
};

class QvdVerifyDataRaw : public ::testing::TestWithParam<RawCase> {};

// No magic means no header, so nothing is skipped and even an empty buffer is accepted.
TEST_P(QvdVerifyDataRaw, WholeBufferIsSpeech)
{
    const ExactBuffer buffer(GetParam().bytes);
    QvdVerifyData parsed(buffer.data(), buffer.size_ptr());
    EXPECT_EQ(*parsed.GetVersion(), 0u);
    EXPECT_EQ(parsed.GetMetadata(), nullptr);
    const Speech speech = SpeechOf(parsed);
    EXPECT_EQ(speech.data, buffer.data());
    EXPECT_EQ(speech.size, buffer.size());
}

std::vector<uint8_t> MagicWithOneByteChanged(size_t index)
{
    std::vector<uint8_t> bytes = VerifyInputBuilder{}.Build();
    // Flipping a bit is sure to change the byte, whatever its value. Indexes 0 and 15 show that
    // the comparison covers both ends of the magic.
    bytes[index] ^= 0x01;
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(Cases, QvdVerifyDataRaw,
                         ::testing::Values(RawCase{"Empty", {}}, RawCase{"TenBytes", CountingBytes(10)},
                                           RawCase{"MagicFirstByteDiffers", MagicWithOneByteChanged(0)},
                                           RawCase{"MagicLastByteDiffers", MagicWithOneByteChanged(15)},
                                           RawCase{"FifteenMagicBytes", [] {
                                                       std::vector<uint8_t> bytes = VerifyInputBuilder{}.Build();
                                                       // One byte short of the magic, so the input counts
                                                       // as raw speech. With all 16 bytes and nothing after
                                                       // them it is an error instead.
                                                       bytes.resize(15);
                                                       return bytes;
                                                   }()}),
                         [](const auto& info) { return std::string(info.param.name); });

// The full message is part of each case, since it carries the remaining and the required sizes.
struct MalformedCase {
    const char* name;
    friend void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }
    std::vector<uint8_t> bytes;
    std::string error;
};

class QvdVerifyDataMalformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(QvdVerifyDataMalformed, ThrowsItsText)
{
    EXPECT_EQ(ParseError(GetParam().bytes), GetParam().error);
}

// Takes its argument by value, so the caller's bytes stay whole while the copy is shortened.
std::vector<uint8_t> Cut(std::vector<uint8_t> bytes, size_t size)
{
    bytes.resize(size);
    return bytes;
}

// A given speechSize replaces the size written in the header without changing the speech itself,
// which is how a header can claim 11 bytes when 10 follow.
std::vector<uint8_t> VersionOne(size_t speechBytes, std::optional<uint64_t> speechSize = {},
                                std::vector<uint8_t> trailing = {})
{
    VerifyInputBuilder builder;
    builder.speech = CountingBytes(speechBytes);
    builder.speechSize = speechSize;
    builder.trailing = std::move(trailing);
    return builder.Build();
}

// The residual is what is left after the fields already read: 40 - 20 = 20 for the metadata, 70 -
// 68 = 2 for the speech size. The largest 64-bit size guards against adding it to an offset, since
// 76 + (2^64 - 1) wraps to 75 and would seem to fit; it has to be compared with the bytes left.
INSTANTIATE_TEST_SUITE_P(
    Cases, QvdVerifyDataMalformed,
    ::testing::Values(
        MalformedCase{"OnlyTheMagic", Cut(VersionOne(0), 16),
                      "Not enough serialized data to get Version, residual data size: 0, required: 4"},
        MalformedCase{"MetadataCut", Cut(VersionOne(0), 40),
                      "Not enough serialized data to get Speech Metadata, residual data size: 20, required: 48"},
        MalformedCase{"SpeechSizeCut", Cut(VersionOne(0), 70),
                      "Not enough serialized data to get Speech Data Size, residual data size: 2, required: 8"},
        MalformedCase{"SpeechSizeBeyondTheBuffer", VersionOne(10, 11),
                      "Not enough serialized data to get Speech Size, residual data size: 10, required: 11"},
        MalformedCase{"SpeechSizeFarBeyondTheBuffer", VersionOne(10, ~uint64_t{0}),
                      "Not enough serialized data to get Speech Size, residual data size: 10, required: "
                      "18446744073709551615"},
        MalformedCase{"VersionOneWithATrailingByte", VersionOne(1000, {}, {0}),
                      "Invalid buffer size for version 1: 1077, residual data: 1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VerifyDataParserFactory, CreatesAParsedViewAndPassesTheParseErrorOn)
{
    VerifyDataParserFactory factory;
    const ExactBuffer good(VersionOne(4));
    const std::unique_ptr<IVerifyData> parsed = factory.Create(good.data(), good.size_ptr());
    ASSERT_NE(parsed, nullptr);
    EXPECT_EQ(SpeechOf(*parsed).size, 4u);
    // Cut right after the version, so the metadata is the first field missing. The factory must
    // let the constructor's exception through rather than return null.
    const ExactBuffer bad(Cut(VersionOne(4), 20));
    EXPECT_THROW(factory.Create(bad.data(), bad.size_ptr()), std::runtime_error);
}

TEST(QvdVerifyData, TextFormShowsVersionMetadataAndSpeech)
{
    const ExactBuffer buffer(VersionOne(3));
    QvdVerifyData parsed(buffer.data(), buffer.size_ptr());
    const std::wstring text = parsed.ToString();
    // rfind with start 0 can match only at the beginning, so this is a prefix test. It stops
    // before the pointer value, which changes from run to run.
    EXPECT_EQ(text.rfind(L"QvdVerifyData: \n\t Version: 1\nKalvoSpeechMetadataEx pointer value: ", 0), 0u);
    EXPECT_NE(text.find(L"\n\t SpeechDataSize: 3\n\t SpeechDataPtr: "), std::wstring::npos);
}

} // namespace
