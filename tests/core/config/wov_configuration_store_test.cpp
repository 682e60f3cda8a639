/*
 * Checks the store that collects preprocessing and wake-on-voice blobs and assembles them into one
 * configuration. Updates cut a blob into entries and keep copies in memory blocks;
 * GetConfiguration then lists the preprocessing entry, one container per phrase and one link
 * marker per phrase, and hands out the geometry. The tests cover this order, what a refused blob
 * leaves behind, and which blocks are allocated and released. Most run with plain allocations,
 * while the memory tests use a recording framework. Assembled entries belong to the store, so they
 * are copied before being compared.
 */
#include "core/config/wov_configuration_store.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <tuple>
#include <vector>

#include "foundation/host_memory.h"
#include "foundation/pool_tags.h"
#include "tests/fixtures/byte_writer.h"
#include "tests/fixtures/config_entry_builder.h"
#include "tests/fixtures/exact_buffer.h"
#include "tests/fixtures/mic_array_geometry_builder.h"
#include "tests/fixtures/mic_geometry_block_builder.h"
#include "tests/fixtures/pp_configuration_blob_builder.h"
#include "tests/fixtures/recording_memory_framework.h"
#include "tests/fixtures/wov_configuration_blob_builder.h"

namespace {

using fixtures::ByteWriter;
using fixtures::ConfigEntryBuilder;
using fixtures::CountingBytes;
using fixtures::ExactBuffer;
using fixtures::MicArrayGeometryBuilder;
using fixtures::MicGeometryBlockBuilder;
using fixtures::PpConfigurationBlobBuilder;
using fixtures::TestGuid;
using fixtures::WovConfigurationBlobBuilder;

constexpr GUID kPreprocessingVendor = {0x70FC3A9A, 0xD1BE, 0x43F6, {0x97, 0x2C, 0x62, 0xC9, 0x06, 0x2E, 0x26, 0x07}};

// Repeats the size rule in the test itself, so the check does not lean on the code under test. A
// length of 0 gives 57 and a length of 4 gives 60.
uint64_t EntrySize(const QvConfigEntry* entry)
{
    uint64_t dataLength = 0;
    // Entries may lie at any address, for example behind a 57-byte one, so the length at offset 48
    // is copied out instead of being read through the structure.
    std::memcpy(&dataLength, reinterpret_cast<const uint8_t*>(entry) + 48, sizeof(dataLength));
    return dataLength == 0 ? 57 : 56 + dataLength;
}

// The entry must be complete, as its own length field decides how many bytes are copied.
std::vector<uint8_t> EntryBytes(const QvConfigEntry* entry)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(entry);
    return std::vector<uint8_t>(bytes, bytes + EntrySize(entry));
}

std::vector<uint8_t> Concat(const std::vector<std::vector<uint8_t>>& parts)
{
    ByteWriter writer;
    for (const auto& part : parts) {
        writer.Bytes(part);
    }
    return writer.Take();
}

class WovConfigurationStoreTest : public ::testing::Test {
protected:
    // Turns the second allocation setting off and keeps the first, so these tests need no memory
    // framework.
    void SetUp() override { SetAllocationMode(GetAllocationMode(), false); }

    NTSTATUS UpdatePp(const std::vector<uint8_t>& bytes)
    {
        // The buffer is gone when the call returns. Whatever a later assembly shows must therefore
        // come from the store's own copies, and a kept pointer into the blob would be found by the
        // sanitizers.
        const ExactBuffer blob(bytes);
        return store_.UpdatePPConfiguration(blob.data(), blob.size());
    }
    NTSTATUS UpdateWov(const std::vector<uint8_t>& bytes)
    {
        const ExactBuffer blob(bytes);
        return store_.UpdateWovConfiguration(blob.data(), blob.size());
    }
    // Goes to the separate reference update, whose entries are grouped with the ordinary ones but
    // which treats a failing blob differently.
    NTSTATUS UpdateReferenceWov(const std::vector<uint8_t>& bytes)
    {
        const ExactBuffer blob(bytes);
        return store_.UpdateReferenceWovConfiguration(blob.data(), blob.size());
    }
    // Runs one assembly and returns the entries by value. The configuration and the geometry
    // pointer stay in config_ and geometry_ for further checks, so a test has to call this before
    // it looks at either of them.
    std::vector<std::vector<uint8_t>> AssembledEntries(NTSTATUS expected = STATUS_SUCCESS)
    {
        // Starts from an empty configuration, so nothing from an earlier assembly can be taken for
        // a new result.
        config_ = QvConfiguration{};
        EXPECT_EQ(store_.GetConfiguration(&config_, &geometry_), expected);
        std::vector<std::vector<uint8_t>> entries;
        for (const QvConfigEntry* entry : config_.Entries) {
            entries.push_back(EntryBytes(entry));
        }
        return entries;
    }

    WovConfigurationStore store_{2, 1, 10};
    QvConfiguration config_;
    // Starts as a non-null address that is not to be read. A null seen after an assembly then
    // proves that the store wrote it.
    const void* geometry_ = reinterpret_cast<const void*>(1);
};

// The preprocessing entry as the store should build it: fixed vendor, zero phrase and the blob's
// remaining bytes as data.
std::vector<uint8_t> PpEntry(const std::vector<uint8_t>& data)
{
    return ConfigEntryBuilder::Make(Substage::Preprocessing, kPreprocessingVendor, GUID_NULL, data);
}

TEST_F(WovConfigurationStoreTest, DescriptorAloneGivesAnEmptyPreprocessingEntryAndTheFormats)
{
    PpConfigurationBlobBuilder pp;
    // A container of 24 bits is 3 bytes, and the capture block align of 12 is 4 channels of 3
    // bytes. The preprocessed format stays at 16 bits all the same.
    pp.descriptor.containerBits = 24;
    // Bit one is clear here, yet arming is expected below; the parser for complete blobs would
    // follow that bit.
    pp.descriptor.flags = 0x01;
    ASSERT_EQ(UpdatePp(pp.Build()), STATUS_SUCCESS);

    const auto entries = AssembledEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0], PpEntry({}));
    EXPECT_EQ(entries[0].size(), 57u);
    EXPECT_EQ(geometry_, nullptr);
    EXPECT_EQ(config_.Descriptor.ContainerSize, 3);
    EXPECT_EQ(config_.Formats[kCaptureFormat].nBlockAlign, 12);
    EXPECT_EQ(config_.Formats[kPreprocessedFormat].wBitsPerSample, 16);
    EXPECT_TRUE(config_.ArmAfterBuild); // whenever a descriptor is stored
    EXPECT_TRUE(config_.HavePp);
    EXPECT_EQ(config_.Flags, 0x01);
    EXPECT_EQ(config_.ChunkSize10ms, 1);
    EXPECT_EQ(config_.BufferSeconds, 10);
    EXPECT_EQ(config_.ConfigurationTag, 0u);
}

TEST_F(WovConfigurationStoreTest, GeometryBlockIsCopiedAndTheRestBecomesThePreprocessingData)
{
    PpConfigurationBlobBuilder pp;
    pp.geometryBlock = MicGeometryBlockBuilder{};
    // These bytes follow the geometry block. Only they may show up in the entry, without any part
    // of the block in front of them.
    pp.ppData = CountingBytes(33);
    ASSERT_EQ(UpdatePp(pp.Build()), STATUS_SUCCESS);

    const auto entries = AssembledEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0], PpEntry(CountingBytes(33)));
    ASSERT_NE(geometry_, nullptr);
    const std::vector<uint8_t> expected = MicArrayGeometryBuilder{}.Build();
    EXPECT_EQ(std::memcmp(geometry_, expected.data(), expected.size()), 0);
}

TEST_F(WovConfigurationStoreTest, BlockGuidWithoutRoomForTheBlockHeaderIsPreprocessingData)
{
    // A block header is 18 bytes, the GUID and a 16-bit size. With 17 the size is incomplete, so
    // the bytes are kept as ordinary data and the blob is not refused.
    ByteWriter tail;
    tail.Guid(kMicGeometryBlockId).U8(0x12); // 17 bytes only
    PpConfigurationBlobBuilder pp;
    pp.ppData = tail.Result();
    ASSERT_EQ(UpdatePp(pp.Build()), STATUS_SUCCESS);
    const auto entries = AssembledEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0], PpEntry(tail.Result()));
    EXPECT_EQ(geometry_, nullptr);
}

TEST_F(WovConfigurationStoreTest, BlockOf36BytesWithNoMicrophonesIsAnEighteenByteGeometry)
{
    // The smallest block that is accepted: 18 bytes of block header and 18 of geometry, with no
    // coordinates at all.
    MicArrayGeometryBuilder geometry;
    geometry.microphones = 0;
    MicGeometryBlockBuilder block;
    block.geometry = geometry.Build();
    PpConfigurationBlobBuilder pp;
    pp.geometryBlock = block;
    ASSERT_EQ(block.Build().size(), 36u);
    ASSERT_EQ(UpdatePp(pp.Build()), STATUS_SUCCESS);
    // Called only to fill geometry_; the returned entries do not matter here.
    AssembledEntries();
    ASSERT_NE(geometry_, nullptr);
    EXPECT_EQ(std::memcmp(geometry_, block.geometry.data(), 18), 0);
}

TEST_F(WovConfigurationStoreTest, LaterBlobWithoutGeometryKeepsTheStoredGeometry)
{
    PpConfigurationBlobBuilder first;
    first.geometryBlock = MicGeometryBlockBuilder{};
    ASSERT_EQ(UpdatePp(first.Build()), STATUS_SUCCESS);
    PpConfigurationBlobBuilder second;
    // The second blob replaces the preprocessing data but brings no geometry, so the one from the
    // first blob has to survive.
    second.ppData = {9, 9};
    ASSERT_EQ(UpdatePp(second.Build()), STATUS_SUCCESS);
    const auto entries = AssembledEntries();
    ASSERT_NE(geometry_, nullptr);
    const std::vector<uint8_t> expected = MicArrayGeometryBuilder{}.Build();
    EXPECT_EQ(std::memcmp(geometry_, expected.data(), expected.size()), 0);
    EXPECT_EQ(entries, std::vector<std::vector<uint8_t>>{PpEntry({9, 9})});
}

struct PpFailureCase {
    const char* name;
    friend void PrintTo(const PpFailureCase& c, std::ostream* os) { *os << c.name; }
    std::vector<uint8_t> blob;
    NTSTATUS status;
};

// The base fixture is already a test class, so the parameter comes in through the interface;
// TestWithParam would bring in a second test base.
class WovConfigurationStorePpFailure : public WovConfigurationStoreTest,
                                       public ::testing::WithParamInterface<PpFailureCase> {};

// Every refused blob also empties what an earlier blob stored.
TEST_P(WovConfigurationStorePpFailure, IsRefusedAndEmptiesThePreprocessingPart)
{
    // Data and geometry are stored first. Without them the empty result below would also pass if a
    // refused blob changed nothing.
    PpConfigurationBlobBuilder good;
    good.geometryBlock = MicGeometryBlockBuilder{};
    good.ppData = {1, 2, 3};
    ASSERT_EQ(UpdatePp(good.Build()), STATUS_SUCCESS);

    EXPECT_EQ(UpdatePp(GetParam().blob), GetParam().status);
    // The assembly itself still succeeds: with no descriptor stored it gives no entries, no
    // geometry and formats that are all zero.
    EXPECT_TRUE(AssembledEntries().empty());
    EXPECT_EQ(geometry_, nullptr);
    EXPECT_FALSE(config_.ArmAfterBuild);
    EXPECT_EQ(config_.Formats[kCaptureFormat].nChannels, 0);
}

PpConfigurationBlobBuilder WithBlock(MicGeometryBlockBuilder block)
{
    PpConfigurationBlobBuilder pp;
    pp.geometryBlock = std::move(block);
    return pp;
}

// Writes blockSize into the block whatever the geometry really takes. The default geometry is 42
// bytes, so the honest value would be 18 + 42 = 60.
std::vector<uint8_t> BlockSized(uint16_t blockSize, std::vector<uint8_t> geometry = MicArrayGeometryBuilder{}.Build())
{
    MicGeometryBlockBuilder block;
    block.geometry = std::move(geometry);
    block.blockSize = blockSize;
    return WithBlock(block).Build();
}

std::vector<uint8_t> GeometryCountLies()
{
    MicArrayGeometryBuilder geometry;
    // A count of 3 asks for 18 + 36 = 54 bytes, while the block carries 42.
    geometry.countField = 3;
    MicGeometryBlockBuilder block;
    block.geometry = geometry.Build();
    return WithBlock(block).Build();
}

// The descriptor takes 12 bytes, so 11 are too few. A block size of 61 is one more than the 60
// bytes present. Sizes of 18, 5 and 0 leave nothing for the geometry and get the status of the
// geometry check; for 5 and 0, taking off the header of 18 must not wrap to a huge size.
INSTANTIATE_TEST_SUITE_P(
    Cases, WovConfigurationStorePpFailure,
    ::testing::Values(
        PpFailureCase{"Empty", {}, STATUS_INVALID_PARAMETER},
        PpFailureCase{"ShorterThanTheDescriptor", std::vector<uint8_t>(11, 1), STATUS_INVALID_PARAMETER},
        PpFailureCase{"BlockLargerThanTheBlob", BlockSized(18 + 42 + 1), STATUS_INVALID_PARAMETER},
        PpFailureCase{"BlockOfOnlyItsHeader", BlockSized(18), STATUS_INVALID_PARAMETER_2},
        PpFailureCase{"BlockSizeBelowItsHeader", BlockSized(5), STATUS_INVALID_PARAMETER_2},
        PpFailureCase{"BlockSizeZero", BlockSized(0), STATUS_INVALID_PARAMETER_2},
        PpFailureCase{"GeometryCountDoesNotMatch", GeometryCountLies(), STATUS_INVALID_PARAMETER_2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WovConfigurationStoreTest, NullPreprocessingBlobIsRefused)
{
    // Twelve bytes would be enough for a descriptor, so the null pointer alone causes the refusal.
    EXPECT_EQ(store_.UpdatePPConfiguration(nullptr, 12), STATUS_INVALID_PARAMETER);
}

// The start value of the counting data makes entries of the same kind and phrase differ, so a
// swapped order is noticed.
std::vector<uint8_t> WovEntry(Substage kind, const GUID& vendor, const GUID& phrase, size_t dataBytes, uint8_t first)
{
    return ConfigEntryBuilder::Make(kind, vendor, phrase, CountingBytes(dataBytes, first));
}

// A container is itself an entry whose data is the complete entries back to back, headers
// included. It is built here independently of the store.
std::vector<uint8_t> ContainerOf(const GUID& vendor, const GUID& phrase, const std::vector<std::vector<uint8_t>>& entries)
{
    return ConfigEntryBuilder::Make(Substage::WakeWordContainer, vendor, phrase, Concat(entries));
}

// A marker carries no data and so takes 57 bytes.
std::vector<uint8_t> Marker(const GUID& vendor, const GUID& phrase)
{
    return ConfigEntryBuilder::Make(Substage::LinkMarker, vendor, phrase);
}

TEST_F(WovConfigurationStoreTest, AssemblesPreprocessingThenContainersThenMarkersInFirstSeenPhraseOrder)
{
    const GUID phraseA = TestGuid(1);
    const GUID phraseB = TestGuid(2);
    const GUID engineB = TestGuid(3);
    const GUID engineOther = TestGuid(4);
    const auto b1 = WovEntry(Substage::WovEntryKind1, engineB, phraseB, 10, 1);
    const auto a1 = WovEntry(Substage::WovEntryKind2, engineOther, phraseA, 0, 0);
    const auto b2 = WovEntry(Substage::WovEntryKind3, engineOther, phraseB, 20, 100);
    WovConfigurationBlobBuilder wov;
    // Phrase B comes first, so its container and its marker lead, although A was declared first.
    // The third entry goes back to B and must join the first one and not open a new container.
    wov.entries = {b1, a1, b2};
    ASSERT_EQ(UpdateWov(wov.Build()), STATUS_SUCCESS);
    // Stored after the wake-on-voice blob, yet its entry is expected first: the order of the
    // update calls does not decide the order of the result.
    ASSERT_EQ(UpdatePp(PpConfigurationBlobBuilder{}.Build()), STATUS_SUCCESS);

    const std::vector<std::vector<uint8_t>> expected = {
        PpEntry({}),
        ContainerOf(engineB, phraseB, {b1, b2}), // the first entry of a phrase names its engine
        ContainerOf(engineOther, phraseA, {a1}),
        Marker(kPreprocessingVendor, phraseB),
        Marker(kPreprocessingVendor, phraseA),
    };
    EXPECT_EQ(AssembledEntries(), expected);
}

TEST_F(WovConfigurationStoreTest, ReferenceEntriesJoinTheirPhraseGroups)
{
    const auto a1 = WovEntry(Substage::WovEntryKind1, TestGuid(3), TestGuid(1), 4, 1);
    const auto a3 = WovEntry(Substage::WovEntryKind3, TestGuid(3), TestGuid(1), 4, 50);
    const auto c3 = WovEntry(Substage::WovEntryKind3, TestGuid(5), TestGuid(6), 4, 80);
    // A single entry is a valid blob by itself; there is no header in front of it.
    ASSERT_EQ(UpdateWov(a1), STATUS_SUCCESS);
    WovConfigurationBlobBuilder reference;
    // The first entry shares phrase 1 with the entry already stored and lands behind it in the
    // same container. The second has a new phrase and gets a container of its own.
    reference.entries = {a3, c3};
    ASSERT_EQ(UpdateReferenceWov(reference.Build()), STATUS_SUCCESS);

    const std::vector<std::vector<uint8_t>> expected = {
        ContainerOf(TestGuid(3), TestGuid(1), {a1, a3}),
        ContainerOf(TestGuid(5), TestGuid(6), {c3}),
        Marker(GUID_NULL, TestGuid(1)), // no preprocessing entry: the zero vendor
        Marker(GUID_NULL, TestGuid(6)),
    };
    EXPECT_EQ(AssembledEntries(), expected);
    // No descriptor was stored, and only a descriptor arms the configuration.
    EXPECT_FALSE(config_.ArmAfterBuild);
}

// Two good entries come before the bad one, so a test can tell whether entries read before the
// failure are kept. The preprocessing kind is not accepted in these blobs.
std::vector<uint8_t> BlobWhoseThirdEntryIsPreprocessing()
{
    WovConfigurationBlobBuilder wov;
    wov.entries = {WovEntry(Substage::WovEntryKind1, TestGuid(3), TestGuid(1), 4, 1),
                   WovEntry(Substage::WovEntryKind2, TestGuid(3), TestGuid(2), 4, 1),
                   WovEntry(Substage::Preprocessing, TestGuid(3), TestGuid(1), 4, 1)};
    return wov.Build();
}

TEST_F(WovConfigurationStoreTest, FailedWovBlobDropsEveryWakeOnVoiceEntry)
{
    // Phrase 7 does not occur in the failing blob. The empty result thus shows that older entries
    // go too, besides the two read before the failure.
    ASSERT_EQ(UpdateWov(WovEntry(Substage::WovEntryKind1, TestGuid(3), TestGuid(7), 4, 1)), STATUS_SUCCESS);
    EXPECT_EQ(UpdateWov(BlobWhoseThirdEntryIsPreprocessing()), STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(AssembledEntries().empty());
}

TEST_F(WovConfigurationStoreTest, FailedReferenceBlobKeepsWhatWasReadBeforeTheFailingEntry)
{
    // The same blob as in the test before, sent down the reference path: the status is equal, but
    // phrases 1 and 2 stay stored and are assembled.
    EXPECT_EQ(UpdateReferenceWov(BlobWhoseThirdEntryIsPreprocessing()), STATUS_INVALID_PARAMETER);
    const std::vector<std::vector<uint8_t>> expected = {
        ContainerOf(TestGuid(3), TestGuid(1), {WovEntry(Substage::WovEntryKind1, TestGuid(3), TestGuid(1), 4, 1)}),
        ContainerOf(TestGuid(3), TestGuid(2), {WovEntry(Substage::WovEntryKind2, TestGuid(3), TestGuid(2), 4, 1)}),
        Marker(GUID_NULL, TestGuid(1)),
        Marker(GUID_NULL, TestGuid(2)),
    };
    EXPECT_EQ(AssembledEntries(), expected);
}

struct WovFailureCase {
    const char* name;
    friend void PrintTo(const WovFailureCase& c, std::ostream* os) { *os << c.name; }
    std::vector<uint8_t> blob;
};

class WovConfigurationStoreWovFailure : public WovConfigurationStoreTest,
                                        public ::testing::WithParamInterface<WovFailureCase> {};

TEST_P(WovConfigurationStoreWovFailure, IsRefusedWithInvalidParameter)
{
    EXPECT_EQ(UpdateWov(GetParam().blob), STATUS_INVALID_PARAMETER);
    // A refused blob must not leave its first entry behind, which several cases place in front of
    // the faulty one.
    EXPECT_TRUE(AssembledEntries().empty());
}

// A sound entry comes first, so the fault is met in the middle of the walk. The second one holds 8
// data bytes and states dataLength instead.
std::vector<uint8_t> EntryClaiming(uint64_t dataLength)
{
    ConfigEntryBuilder entry;
    entry.data = CountingBytes(8);
    entry.dataLength = dataLength;
    return Concat({WovEntry(Substage::WovEntryKind1, TestGuid(3), TestGuid(1), 4, 1), entry.Build()});
}

// The 56 trailing bytes are one short of the smallest entry. A length of 9 reaches one byte past
// the 8 present. The wrapping length would give 56 + length = 5, which looks as if it fits.
// Containers are built by the store and are not accepted as input.
INSTANTIATE_TEST_SUITE_P(
    Cases, WovConfigurationStoreWovFailure,
    ::testing::Values(WovFailureCase{"Empty", {}},
                      WovFailureCase{"TrailingBytesShorterThanAnEntry",
                                     Concat({WovEntry(Substage::WovEntryKind1, TestGuid(3), TestGuid(1), 4, 1),
                                             std::vector<uint8_t>(56, 0)})},
                      WovFailureCase{"DataLengthPastTheBlob", EntryClaiming(9)},
                      WovFailureCase{"DataLengthThatWraps", EntryClaiming(~uint64_t{0} - 50)},
                      WovFailureCase{"ContainerInsteadOfAnEntry",
                                     WovEntry(Substage::WakeWordContainer, TestGuid(3), TestGuid(1), 4, 1)},
                      WovFailureCase{"UnknownKind", [] {
                                         ConfigEntryBuilder entry;
                                         entry.substage = TestGuid(12);
                                         return entry.Build();
                                     }()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WovConfigurationStoreTest, NullWovBlobsAreRefused)
{
    // The size of 57 would hold an entry, so only the null pointer can be the reason.
    EXPECT_EQ(store_.UpdateWovConfiguration(nullptr, 57), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(store_.UpdateReferenceWovConfiguration(nullptr, 57), STATUS_INVALID_PARAMETER);
}

TEST_F(WovConfigurationStoreTest, RepeatedAssemblyRebuildsEqualContainers)
{
    WovConfigurationBlobBuilder wov;
    wov.entries = {WovEntry(Substage::WovEntryKind1, TestGuid(3), TestGuid(1), 30, 1),
                   WovEntry(Substage::WovEntryKind2, TestGuid(3), TestGuid(2), 3, 1)};
    ASSERT_EQ(UpdateWov(wov.Build()), STATUS_SUCCESS);
    const auto first = AssembledEntries();
    // The first result was copied out as bytes, so it can still be compared after the store has
    // built its containers anew.
    const auto second = AssembledEntries();
    EXPECT_EQ(first, second);
    // Two phrases give two containers and two markers; entries left over from the first assembly
    // would raise the number.
    EXPECT_EQ(first.size(), 4u);
}

TEST_F(WovConfigurationStoreTest, ClearDropsEverything)
{
    PpConfigurationBlobBuilder pp;
    pp.geometryBlock = MicGeometryBlockBuilder{};
    ASSERT_EQ(UpdatePp(pp.Build()), STATUS_SUCCESS);
    ASSERT_EQ(UpdateWov(WovEntry(Substage::WovEntryKind1, TestGuid(3), TestGuid(1), 4, 1)), STATUS_SUCCESS);
    // Has to drop the descriptor, the geometry and the wake-on-voice entries together; the three
    // checks below look at one part each.
    store_.Clear();
    EXPECT_TRUE(AssembledEntries().empty());
    EXPECT_EQ(geometry_, nullptr);
    EXPECT_FALSE(config_.ArmAfterBuild);
}

TEST_F(WovConfigurationStoreTest, DescriptorWhoseFormatsOverflowFailsTheAssembly)
{
    PpConfigurationBlobBuilder pp;
    // The capture format needs the sum of both counts, 131070, which does not fit into 16 bits.
    // The update still succeeds because the formats are worked out only during the assembly.
    pp.descriptor.micChannels = 0xFFFF;
    pp.descriptor.refChannels = 0xFFFF;
    ASSERT_EQ(UpdatePp(pp.Build()), STATUS_SUCCESS);
    AssembledEntries(STATUS_INVALID_PARAMETER);
}

TEST_F(WovConfigurationStoreTest, DescriptorWhoseRingsExceedTheBoundFailsTheAssembly)
{
    struct Case {
        uint16_t mic, ref;
        uint32_t rate;
        uint8_t containerBits;
        NTSTATUS status;
    };
    // 5.2 GB of capture ring, then the format of a real microphone array.
    for (const Case& c : {Case{16383, 1, 16000, 16, STATUS_INVALID_PARAMETER}, Case{32, 2, 192000, 32, STATUS_SUCCESS}}) {
        PpConfigurationBlobBuilder pp;
        pp.descriptor.micChannels = c.mic;
        pp.descriptor.refChannels = c.ref;
        pp.descriptor.samplesPerSec = c.rate;
        pp.descriptor.containerBits = c.containerBits;
        ASSERT_EQ(UpdatePp(pp.Build()), STATUS_SUCCESS);
        AssembledEntries(c.status);
    }
}

using Allocation = fixtures::RecordingMemoryFramework::Allocation;

// Pool type, tag and size of every allocation, for comparison.
std::vector<std::tuple<uint32_t, uint32_t, uint64_t>> Shapes(const std::vector<Allocation>& allocations)
{
    std::vector<std::tuple<uint32_t, uint32_t, uint64_t>> shapes;
    for (const auto& allocation : allocations) {
        shapes.emplace_back(allocation.poolType, allocation.tag, allocation.size);
    }
    return shapes;
}

// Leaves the allocation mode alone, so the store's blocks come from the recording framework, which
// knows their tags, sizes and whether they are still alive.
class WovConfigurationStoreMemoryTest : public ::testing::Test {
protected:
    // The method is passed in, so one helper serves the different update calls. As in the other
    // fixture, the blob is gone once it returns.
    NTSTATUS Update(NTSTATUS (WovConfigurationStore::*update)(const uint8_t*, uint64_t), const std::vector<uint8_t>& bytes)
    {
        const ExactBuffer blob(bytes);
        return (store_.*update)(blob.data(), blob.size());
    }

    // Members are destroyed in reverse order, so the store must be declared second to release its
    // blocks while the framework still exists.
    fixtures::RecordingMemoryFramework framework_; // outlives the store's blocks
    WovConfigurationStore store_{2, 1, 10};
};

TEST_F(WovConfigurationStoreMemoryTest, EveryBlockHasTheTagOfItsContentAndTheEntrySize)
{
    WovConfigurationBlobBuilder wov;
    // All three share one phrase, so the assembly makes a single container. Their sizes are 60, 57
    // and 66.
    wov.entries = {WovEntry(Substage::WovEntryKind1, TestGuid(3), TestGuid(1), 4, 1),
                   WovEntry(Substage::WovEntryKind2, TestGuid(3), TestGuid(1), 0, 0),
                   WovEntry(Substage::WovEntryKind3, TestGuid(3), TestGuid(1), 10, 1)};
    ASSERT_EQ(Update(&WovConfigurationStore::UpdateWovConfiguration, wov.Build()), STATUS_SUCCESS);
    PpConfigurationBlobBuilder pp;
    pp.geometryBlock = MicGeometryBlockBuilder{};
    pp.ppData = CountingBytes(5);
    ASSERT_EQ(Update(&WovConfigurationStore::UpdatePPConfiguration, pp.Build()), STATUS_SUCCESS);
    QvConfiguration config;
    const void* geometry = nullptr;
    ASSERT_EQ(store_.GetConfiguration(&config, &geometry), STATUS_SUCCESS);

    // The blocks appear in the order of the calls: three entries, the geometry of 42 bytes, the
    // preprocessing entry of 56 + 5, and last the container of 56 + 183 = 239. The link marker of
    // the phrase causes no allocation.
    const std::vector<std::tuple<uint32_t, uint32_t, uint64_t>> expected = {
        {1, MakePoolTag("QVcw"), 60}, {1, MakePoolTag("QVew"), 57}, {1, MakePoolTag("QVrw"), 66},
        {1, MakePoolTag("QVpm"), 42}, {1, MakePoolTag("QVpc"), 61}, {1, MakePoolTag("QVcw"), 56 + 60 + 57 + 66},
    };
    EXPECT_EQ(Shapes(framework_.All()), expected);
}

TEST_F(WovConfigurationStoreMemoryTest, RefusedContainerEmptiesTheAssemblyAndReleasesItsContainers)
{
    WovConfigurationBlobBuilder wov;
    wov.entries = {WovEntry(Substage::WovEntryKind1, TestGuid(3), TestGuid(1), 4, 1),
                   WovEntry(Substage::WovEntryKind1, TestGuid(3), TestGuid(2), 4, 1)};
    ASSERT_EQ(Update(&WovConfigurationStore::UpdateWovConfiguration, wov.Build()), STATUS_SUCCESS);
    QvConfiguration config;
    const void* geometry = nullptr;
    ASSERT_EQ(store_.GetConfiguration(&config, &geometry), STATUS_SUCCESS);
    // Two stored entries and the two containers of the first assembly.
    ASSERT_EQ(framework_.Live().size(), 4u);

    // Allocations count from 0 here, so one more succeeds and the next is refused.
    framework_.RefuseFrom(1, STATUS_INSUFFICIENT_RESOURCES); // the second container of the next assembly
    QvConfiguration again;
    EXPECT_EQ(store_.GetConfiguration(&again, &geometry), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_TRUE(again.Entries.empty());
    const std::vector<std::tuple<uint32_t, uint32_t, uint64_t>> entriesOnly = {{1, MakePoolTag("QVcw"), 60},
                                                                               {1, MakePoolTag("QVcw"), 60}};
    // The containers of the earlier assembly and the one built before the refusal are all
    // released, while the stored entries stay. Pointers in config are therefore no longer valid at
    // this point.
    EXPECT_EQ(Shapes(framework_.Live()), entriesOnly);
}

TEST_F(WovConfigurationStoreMemoryTest, RefusedEntryBlockIsAnsweredAndReferenceEntriesReadBeforeStay)
{
    WovConfigurationBlobBuilder reference;
    reference.entries = {WovEntry(Substage::WovEntryKind3, TestGuid(3), TestGuid(1), 4, 1),
                         WovEntry(Substage::WovEntryKind3, TestGuid(3), TestGuid(2), 4, 1)};
    // The block of the first entry is granted and that of the second refused, so the failure comes
    // after one entry has been stored.
    framework_.RefuseFrom(1, STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(Update(&WovConfigurationStore::UpdateReferenceWovConfiguration, reference.Build()),
              STATUS_INSUFFICIENT_RESOURCES);
    // Moves the limit out of reach, so that the container for the assembly can be allocated.
    framework_.RefuseFrom(SIZE_MAX / 2, STATUS_SUCCESS);
    QvConfiguration config;
    const void* geometry = nullptr;
    ASSERT_EQ(store_.GetConfiguration(&config, &geometry), STATUS_SUCCESS);
    ASSERT_EQ(config.Entries.size(), 2u); // one container, one marker
    // Phrase 1 was stored before the refusal and is complete; nothing of phrase 2 may show up.
    EXPECT_EQ(EntryBytes(config.Entries[0]),
              ContainerOf(TestGuid(3), TestGuid(1), {WovEntry(Substage::WovEntryKind3, TestGuid(3), TestGuid(1), 4, 1)}));
}

TEST(WovConfigurationStore, AllocationFailuresAreAnswered)
{
    // No framework is bound, so framework-mode allocations fail.
    WovConfigurationStore store(2, 1, 10);
    const ExactBuffer wov(ConfigEntryBuilder::Make(Substage::WovEntryKind1, TestGuid(1), TestGuid(2), {1}));
    EXPECT_EQ(store.UpdateWovConfiguration(wov.data(), wov.size()), STATUS_UNSUCCESSFUL);
    const ExactBuffer pp(PpConfigurationBlobBuilder{}.Build());
    EXPECT_EQ(store.UpdatePPConfiguration(pp.data(), pp.size()), STATUS_UNSUCCESSFUL);
    QvConfiguration config;
    const void* geometry = nullptr;
    // The failed updates stored nothing, so there is no container to build; the assembly needs no
    // memory and succeeds with an empty list.
    EXPECT_EQ(store.GetConfiguration(&config, &geometry), STATUS_SUCCESS);
    EXPECT_TRUE(config.Entries.empty());
}

} // namespace
