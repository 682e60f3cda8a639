/*
 * Checks how a binary configuration blob becomes a 96-byte header plus a list of pointers to the
 * entries that were kept. The parser derives the formats from the descriptor, then walks the
 * record area behind the first 20 bytes, asking a validator about the entries while checking their
 * sizes itself. The kept entries are not copied, so the blob has to outlive any use of them.
 * Builders produce sound blobs, and small helpers bend one length or count at a time to reach a
 * particular failure.
 */
#include "core/config/wov_configuration_parser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "core/config/config_record_validator.h"
#include "tests/fixtures/byte_writer.h"
#include "tests/fixtures/config_entry_builder.h"
#include "tests/fixtures/exact_buffer.h"
#include "tests/fixtures/qv_configuration_blob_builder.h"

namespace {

using fixtures::ByteWriter;
using fixtures::ConfigEntryBuilder;
using fixtures::ExactBuffer;
using fixtures::QvConfigurationBlobBuilder;
using fixtures::TestGuid;

// The last two arguments come back in the header: a chunk size of 1 and 10 buffer seconds. The
// parser takes over the validator.
std::unique_ptr<WovConfigurationParser> MakeParser()
{
    return std::make_unique<WovConfigurationParser>(std::make_unique<ConfigRecordValidator>(), 2, 1, 10);
}

// Comparing raw bytes covers the layout and the padding as well as the values, which a comparison
// field by field would miss.
std::vector<uint8_t> HeaderBytes(const QvConfiguration& config)
{
    std::vector<uint8_t> bytes(sizeof(QvConfigurationHeader));
    std::memcpy(bytes.data(), &config.Header(), bytes.size());
    return bytes;
}

struct Parsed {
    NTSTATUS status;
    QvConfiguration config;
};

// The parser is gone when this returns, but the entries in the result still point into blob.
// Callers that pass a temporary buffer may look only at the status, the header fields and the
// number of entries.
Parsed Parse(const ExactBuffer& blob, const void* geometry = nullptr)
{
    Parsed parsed{};
    parsed.status = MakeParser()->Parse(blob.data(), blob.size_ptr(), geometry, &parsed.config);
    return parsed;
}

TEST(WovConfigurationParser, FillsTheNinetySixByteHeaderExactly)
{
    QvConfigurationBlobBuilder builder;
    builder.descriptor.flags = 0x07;
    builder.descriptor.reserved = 7;
    builder.configurationTag = 0xA1B2C3D4;
    const ExactBuffer blob(builder.Build());

    const Parsed parsed = Parse(blob);
    ASSERT_EQ(parsed.status, STATUS_SUCCESS);

    ByteWriter expected;
    expected.U32(0xA1B2C3D4);
    // The capture format has 2 microphone and 2 reference channels. With 2 bytes per sample the
    // block align is 4 * 2 = 8, and 16000 * 8 gives 128000 bytes per second. The three formats
    // after it follow the same sums with 2, 1 and 2 channels.
    expected.U16(1).U16(4).U32(16000).U32(128000).U16(8).U16(16).U16(0);
    expected.U16(1).U16(2).U32(16000).U32(64000).U16(4).U16(16).U16(0);
    expected.U16(1).U16(1).U32(16000).U32(32000).U16(2).U16(16).U16(0);
    expected.U16(1).U16(2).U32(16000).U32(64000).U16(4).U16(16).U16(0);
    expected.U8(10).U8(1).U8(0x07).U8(1).U8(1);          // seconds, chunk, flags, have pp, arm after build
    expected.U16(2).U16(2).U32(16000).U8(1).U8(0x07).U8(2).U8(7); // descriptor, container in bytes
    // So far there are 4 + 4 * 18 + 5 + 12 = 93 bytes; three zeros fill the header up to 96.
    expected.Fill(3, 0);
    EXPECT_EQ(HeaderBytes(parsed.config), expected.Result());
    EXPECT_TRUE(parsed.config.Entries.empty());
}

TEST(WovConfigurationParser, ArmAfterBuildFollowsFlagBitOne)
{
    QvConfigurationBlobBuilder builder;
    // 0x05 is binary 101, so bit one is clear while its neighbours are set. The test before uses
    // 0x07, where it is set and arming is expected.
    builder.descriptor.flags = 0x05;
    builder.descriptor.havePp = 0;
    const Parsed parsed = Parse(ExactBuffer(builder.Build()));
    ASSERT_EQ(parsed.status, STATUS_SUCCESS);
    EXPECT_FALSE(parsed.config.ArmAfterBuild);
    EXPECT_FALSE(parsed.config.HavePp);
    EXPECT_EQ(parsed.config.Flags, 0x05);
}

TEST(WovConfigurationParser, KeepsWholeConfigurationKindsInBlobOrderPointingIntoTheBlob)
{
    const GUID vendor = TestGuid(1);
    const GUID phrase = TestGuid(2);
    QvConfigurationBlobBuilder builder;
    builder.entries = {
        ConfigEntryBuilder::Make(Substage::SpeakerId, vendor, phrase, fixtures::CountingBytes(5)),
        ConfigEntryBuilder::Make(Substage::WovEntryKind1, vendor, phrase, fixtures::CountingBytes(3)), // skipped
        ConfigEntryBuilder::Make(Substage::WakeWordContainer, vendor, phrase, fixtures::CountingBytes(70)),
        ConfigEntryBuilder::Make(Substage::LinkMarker, vendor, phrase),
    };
    ConfigEntryBuilder unknown;
    unknown.substage = TestGuid(9);
    unknown.data = {1, 2};
    builder.entries.push_back(unknown.Build()); // skipped
    builder.entries.push_back(ConfigEntryBuilder::Make(Substage::Preprocessing, vendor, GUID_NULL));
    // The buffer needs a name here: the kept entries are compared by address, so it must live
    // until the last check.
    const ExactBuffer blob(builder.Build());

    const Parsed parsed = Parse(blob);
    ASSERT_EQ(parsed.status, STATUS_SUCCESS);
    // Skipped entries still take up space and count in the offsets. The sizes are 61, 59, 126, 57
    // and 58, so the kept entries start at 0, 120, 246 and 361.
    const uint8_t* area = blob.data() + 20;
    const std::vector<const QvConfigEntry*> expected = {
        reinterpret_cast<const QvConfigEntry*>(area),
        reinterpret_cast<const QvConfigEntry*>(area + 61 + 59),
        reinterpret_cast<const QvConfigEntry*>(area + 61 + 59 + 126),
        reinterpret_cast<const QvConfigEntry*>(area + 61 + 59 + 126 + 57 + 58),
    };
    EXPECT_EQ(parsed.config.Entries, expected);
}

TEST(WovConfigurationParser, BlobsDifferingOnlyInTheirTagGiveDifferentHeaders)
{
    QvConfigurationBlobBuilder builder;
    builder.configurationTag = 1;
    // The temporary buffer dies after this statement, which is fine as only the status and the
    // header are used below.
    const Parsed first = Parse(ExactBuffer(builder.Build()));
    builder.configurationTag = 2;
    const Parsed second = Parse(ExactBuffer(builder.Build()));
    ASSERT_EQ(first.status, STATUS_SUCCESS);
    ASSERT_EQ(second.status, STATUS_SUCCESS);
    EXPECT_NE(HeaderBytes(first.config), HeaderBytes(second.config));
}

TEST(WovConfigurationParser, NullOrShortBlobLeavesTheConfigurationUntouched)
{
    QvConfiguration config;
    // The size alone would be acceptable, so the refusal can only come from the null pointer.
    const uint64_t size = 20;
    EXPECT_EQ(MakeParser()->Parse(nullptr, &size, nullptr, &config), STATUS_INVALID_PARAMETER);
    const std::vector<uint8_t> bytes = QvConfigurationBlobBuilder{}.Build();
    // One byte less than the 20 that stand before the record area.
    const ExactBuffer shortBlob(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 19));
    EXPECT_EQ(MakeParser()->Parse(shortBlob.data(), shortBlob.size_ptr(), nullptr, &config),
              STATUS_INVALID_PARAMETER);
    // A new configuration starts with a zeroed header, so any field written before the refusal
    // would show.
    EXPECT_EQ(HeaderBytes(config), std::vector<uint8_t>(96, 0));
}

struct StatusCase {
    const char* name;
    friend void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }
    std::vector<uint8_t> blob;
    NTSTATUS status;
    // Number of entries left after the parse. In the table it is 0 for every failure, because a
    // failed parse must not leave part of a list behind.
    size_t entries;
};

// Every blob is parsed from an exact-size heap copy at an odd address, so a
// read past the blob or a misaligned access fails under the sanitizers.
class WovConfigurationParserStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(WovConfigurationParserStatus, AnswersItsStatus)
{
    const ExactBuffer blob(GetParam().blob);
    const Parsed parsed = Parse(blob);
    EXPECT_EQ(parsed.status, GetParam().status);
    EXPECT_EQ(parsed.config.Entries.size(), GetParam().entries);
}

// Without areaLength the builder's own record area length stands. A given value replaces only the
// number in the blob and leaves the entries as they are; trailing bytes come after the record
// area.
std::vector<uint8_t> BlobWith(std::vector<std::vector<uint8_t>> entries, std::optional<uint32_t> areaLength = {},
                              std::vector<uint8_t> trailing = {})
{
    QvConfigurationBlobBuilder builder;
    builder.entries = std::move(entries);
    builder.recordAreaLength = areaLength;
    builder.trailing = std::move(trailing);
    return builder.Build();
}

std::vector<uint8_t> Container(size_t dataBytes)
{
    return ConfigEntryBuilder::Make(Substage::WakeWordContainer, TestGuid(1), TestGuid(2),
                                    fixtures::CountingBytes(dataBytes));
}

// Lets the stated length and the data that is really there differ, to build entries that claim
// more than they hold.
std::vector<uint8_t> ContainerClaiming(uint64_t dataLength, size_t dataBytes)
{
    ConfigEntryBuilder builder;
    builder.substage = SubstageGuid(Substage::WakeWordContainer);
    builder.data = fixtures::CountingBytes(dataBytes);
    builder.dataLength = dataLength;
    return builder.Build();
}

std::vector<uint8_t> Truncated(std::vector<uint8_t> bytes, size_t size)
{
    bytes.resize(size);
    return bytes;
}

// The entry is sound, so the channel count of 0 is the only reason to refuse the blob.
std::vector<uint8_t> NoMicrophones()
{
    QvConfigurationBlobBuilder builder;
    builder.descriptor.micChannels = 0;
    builder.entries = {Container(4)};
    return builder.Build();
}

// A blob of a few hundred bytes whose 65535 one-byte channels at 16001 Hz
// would ask for a capture ring of 10.5 GB.
std::vector<uint8_t> GigabyteCapture()
{
    QvConfigurationBlobBuilder builder;
    // 65534 + 1 channels of one byte give 65535, which still fits the 16-bit channel count and
    // block align. The formats can thus be expressed, and what must be refused is the ring: 65535
    // * 16001 * 10 seconds = 10,486,255,350 bytes.
    builder.descriptor.micChannels = 65534;
    builder.descriptor.refChannels = 1;
    builder.descriptor.samplesPerSec = 16001;
    builder.descriptor.containerBits = 8;
    builder.entries = {Container(4)};
    return builder.Build();
}

// A record that does not fit its area gives STATUS_UNSUCCESSFUL; an area longer than the blob, or
// unusable formats, give STATUS_INVALID_PARAMETER. Container(8) takes 64 bytes, one more than the
// stated 63, and Container(4) takes 60, so 61 reaches past the blob. The two wrapping lengths
// would add up to 15 and 0: the first looks small enough to fit, the second would keep the walk on
// the spot.
INSTANTIATE_TEST_SUITE_P(
    Cases, WovConfigurationParserStatus,
    ::testing::Values(
        StatusCase{"EmptyRecordArea", BlobWith({}), STATUS_SUCCESS, 0},
        StatusCase{"RecordWithoutDataCounts57Bytes",
                   BlobWith({ConfigEntryBuilder::Make(Substage::LinkMarker, TestGuid(1), TestGuid(2))}),
                   STATUS_SUCCESS, 1},
        StatusCase{"AreaOfOnlyARecordHeader",
                   BlobWith({Truncated(ConfigEntryBuilder::Make(Substage::LinkMarker, TestGuid(1), TestGuid(2)),
                                       56)}),
                   STATUS_UNSUCCESSFUL, 0},
        StatusCase{"RecordOneByteLargerThanTheArea", BlobWith({Container(8)}, 63), STATUS_UNSUCCESSFUL, 0},
        StatusCase{"DataLengthThatWrapsTheEntrySize", BlobWith({ContainerClaiming(~uint64_t{0} - 40, 8)}),
                   STATUS_UNSUCCESSFUL, 0},
        StatusCase{"DataLengthThatWrapsToZero", BlobWith({ContainerClaiming(~uint64_t{0} - 55, 8)}),
                   STATUS_UNSUCCESSFUL, 0},
        StatusCase{"LaterRecordTooLargeEmptiesTheKeptOnes",
                   BlobWith({Container(4), Container(4), ContainerClaiming(100, 4)}), STATUS_UNSUCCESSFUL, 0},
        StatusCase{"RecordAreaLongerThanTheBlob", BlobWith({Container(4)}, 60 + 1), STATUS_INVALID_PARAMETER, 0},
        StatusCase{"RecordAreaLengthFarBeyondTheBlob", BlobWith({Container(4)}, 0xFFFFFFFF),
                   STATUS_INVALID_PARAMETER, 0},
        StatusCase{"BytesAfterTheRecordAreaAreNotWalked", BlobWith({Container(4)}, 60, std::vector<uint8_t>(30, 0xEE)),
                   STATUS_SUCCESS, 1},
        StatusCase{"NoMicrophones", NoMicrophones(), STATUS_INVALID_PARAMETER, 0},
        StatusCase{"CaptureRingOfGigabytes", GigabyteCapture(), STATUS_INVALID_PARAMETER, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A validator that keeps everything: the walk must still stay inside the blob.
class KeepEverything final : public IConfigRecordValidator {
public:
    // Answers without looking at the length, so the parser gets no help in finding the oversized
    // entry.
    int Validate(const QvConfigEntry*, const uint64_t*) override { return kKeep; }
};

TEST(WovConfigurationParser, StepsOnlyBySizesItHasCheckedItself)
{
    // The second entry claims 56 + 1000 bytes where 60 exist. The walk has to stop there and drop
    // the first entry too, although the validator said keep.
    const ExactBuffer blob(BlobWith({Container(4), ContainerClaiming(1000, 4)}));
    WovConfigurationParser parser(std::make_unique<KeepEverything>(), 2, 1, 10);
    QvConfiguration config;
    EXPECT_EQ(parser.Parse(blob.data(), blob.size_ptr(), nullptr, &config), STATUS_UNSUCCESSFUL);
    EXPECT_TRUE(config.Entries.empty());
}

} // namespace
