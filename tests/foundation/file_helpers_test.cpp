/*
 * Tests the three file helpers, which tell whether a file exists, measure it, and read it into a
 * caller's buffer. Outputs and buffers are filled with marker values first, so the tests see both
 * what was written and what was left alone. The capacity tests walk around the file's exact size,
 * and the planted tests put something other than a plain file at the name. For those, each helper
 * must return promptly, refuse, and leave one trace record that names the path.
 */
#include "foundation/file_helpers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <numeric>
#include <string>

#include "host/trace_session.h"
#include "tests/fixtures/capturing_trace_consumer.h"
#include "special_files.h"
#include "temp_folder.h"

namespace {

using foundation_tests::Fifo;
using foundation_tests::kRegularFileMessages;
using foundation_tests::PlantedCase;
using foundation_tests::Planting;
using foundation_tests::ReturnsWithoutWaiting;
using foundation_tests::TempFolder;

// Counts up from 1, so the short contents used here hold neither 0, the value of a cleared byte,
// nor the 0xEE that fills the buffers.
std::vector<uint8_t> Bytes(size_t count)
{
    std::vector<uint8_t> bytes(count);
    std::iota(bytes.begin(), bytes.end(), uint8_t{1});
    return bytes;
}

class FileHelpersTest : public ::testing::Test {
protected:
    TempFolder folder_;
};

TEST_F(FileHelpersTest, FileExistsOnlyForReadableFiles)
{
    EXPECT_TRUE(FileExists(folder_.Write("a.bin", Bytes(3)).wstring().c_str()));
    EXPECT_FALSE(FileExists(folder_.File("missing.bin").wstring().c_str()));
    EXPECT_FALSE(FileExists(folder_.Path().wstring().c_str())) << "a folder is not a file";
    EXPECT_FALSE(FileExists(nullptr));
}

TEST_F(FileHelpersTest, GetFileSizeMeasuresTheFile)
{
    // A value none of these files has as its size, so a result of 10 or 0 must have been written
    // by the call.
    uint64_t size = 77;
    EXPECT_EQ(GetFileSize(folder_.Write("ten.bin", Bytes(10)).wstring().c_str(), &size), STATUS_SUCCESS);
    EXPECT_EQ(size, 10u);
    // An empty file is a success with size 0, not a failure.
    EXPECT_EQ(GetFileSize(folder_.Write("empty.bin", {}).wstring().c_str(), &size), STATUS_SUCCESS);
    EXPECT_EQ(size, 0u);
}

TEST_F(FileHelpersTest, GetFileSizeFailuresLeaveTheSizeAlone)
{
    uint64_t size = 77;
    EXPECT_EQ(GetFileSize(nullptr, &size), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(GetFileSize(folder_.File("missing.bin").wstring().c_str(), &size), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(size, 77u);
    // The file is there, so it is the null output alone that is refused.
    EXPECT_EQ(GetFileSize(folder_.Write("x.bin", Bytes(1)).wstring().c_str(), nullptr), STATUS_INVALID_PARAMETER);
}

struct CapacityCase {
    size_t fileSize;
    // Signed like the helper's parameter. The test turns it into a buffer size, so cases here must
    // not be negative; -1 is tested separately.
    int64_t capacity;
    NTSTATUS status;
};

class ReadFileToBufferCapacityTest : public FileHelpersTest, public ::testing::WithParamInterface<CapacityCase> {};

TEST_P(ReadFileToBufferCapacityTest, FillsExactlyTheFileOrRefuses)
{
    const CapacityCase& c = GetParam();
    const std::vector<uint8_t> content = Bytes(c.fileSize);
    const std::wstring path = folder_.Write("file.bin", content).wstring();

    // One buffer with a guard byte behind it, and one of exactly capacity bytes
    // on the heap, so that a write past it shows under the address sanitizer.
    const size_t bytes = static_cast<size_t>(c.capacity);
    // The extra byte keeps buffer[fileSize] inside the vector even when the file fills the
    // capacity: with 10 and 10 the guard is at index 10.
    std::vector<uint8_t> buffer(bytes + 1, 0xEE);
    auto exact = std::make_unique<uint8_t[]>(bytes);
    std::fill_n(exact.get(), bytes, 0xEE);

    EXPECT_EQ(ReadFileToBuffer(path.c_str(), c.capacity, buffer.data()), c.status);
    // The second read repeats the first on the block without a guard byte, where a write past the
    // end is outside the allocation.
    EXPECT_EQ(ReadFileToBuffer(path.c_str(), c.capacity, exact.get()), c.status);
    if (c.status == STATUS_SUCCESS) {
        EXPECT_TRUE(std::equal(content.begin(), content.end(), buffer.begin()));
        EXPECT_TRUE(std::equal(content.begin(), content.end(), exact.get()));
        // Nothing follows the file's bytes: no terminating NUL is added.
        EXPECT_EQ(buffer[c.fileSize], 0xEE);
    } else {
        // Refused before reading: only the first byte of a non-empty buffer is cleared.
        EXPECT_EQ(buffer[0], c.capacity > 0 ? 0 : 0xEE);
        // For a 10-byte file and capacity 9, index 0 is cleared and 1 to 9 keep 0xEE. With
        // capacity 0 the guard is the sole element, so the check above covers it and this range is
        // empty.
        EXPECT_TRUE(std::all_of(buffer.begin() + 1, buffer.end(), [](uint8_t b) { return b == 0xEE; }));
    }
}

INSTANTIATE_TEST_SUITE_P(Capacities, ReadFileToBufferCapacityTest,
                         ::testing::Values(CapacityCase{10, 9, STATUS_BUFFER_TOO_SMALL},
                                           CapacityCase{10, 10, STATUS_SUCCESS},
                                           CapacityCase{10, 11, STATUS_SUCCESS},
                                           CapacityCase{1, 0, STATUS_BUFFER_TOO_SMALL}),
                         [](const auto& info) {
                             // GoogleTest allows no minus sign in a test name, so a negative
                             // capacity would need another spelling here. The first case is named
                             // File10Capacity9.
                             return "File" + std::to_string(info.param.fileSize) + "Capacity" +
                                    std::to_string(info.param.capacity);
                         });

TEST_F(FileHelpersTest, ReadFileToBufferNeverWritesIntoAZeroByteBuffer)
{
    // An empty file read into the block of an empty file: zero bytes, nothing written.
    const std::wstring path = folder_.Write("empty.bin", {}).wstring();
    // The pointer is non-null although it has no bytes, so this is a valid buffer argument and not
    // the null one that is refused.
    auto none = std::make_unique<uint8_t[]>(0); // any access shows under the address sanitizer
    EXPECT_EQ(ReadFileToBuffer(path.c_str(), 0, none.get()), STATUS_SUCCESS);
    uint8_t guard = 0x5A;
    // The same read with a byte that can be looked at: clearing the first byte is left out when
    // the capacity is 0.
    EXPECT_EQ(ReadFileToBuffer(path.c_str(), 0, &guard), STATUS_SUCCESS);
    EXPECT_EQ(guard, 0x5A);
    EXPECT_EQ(ReadFileToBuffer(folder_.File("missing.bin").wstring().c_str(), 0, &guard), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(guard, 0x5A);
    // Even an empty file does not fit in -1 bytes. The capacity has to be compared as a signed
    // number, since as an unsigned one -1 would be huge and pass.
    EXPECT_EQ(ReadFileToBuffer(path.c_str(), -1, &guard), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(guard, 0x5A);
}

TEST_F(FileHelpersTest, ReadFileToBufferArgumentErrors)
{
    uint8_t buffer[4] = {7, 7, 7, 7};
    // A null path is refused before the buffer is touched, whereas the missing file below is
    // noticed after the first byte has been cleared. The numbered status codes say which argument
    // was wrong.
    EXPECT_EQ(ReadFileToBuffer(nullptr, 4, buffer), STATUS_INVALID_PARAMETER_1);
    EXPECT_EQ(buffer[0], 7);
    EXPECT_EQ(ReadFileToBuffer(folder_.Write("a.bin", Bytes(2)).wstring().c_str(), 4, nullptr),
              STATUS_INVALID_PARAMETER_3);
    EXPECT_EQ(ReadFileToBuffer(folder_.File("missing.bin").wstring().c_str(), 4, buffer), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(buffer[0], 0) << "the first byte is cleared before the file is looked at";
}

class FileHelpersPlantedTest : public FileHelpersTest, public ::testing::WithParamInterface<PlantedCase> {
protected:
    // The session runs for the whole test, so that refusals are traced while the test's consumer
    // is listening.
    void SetUp() override { GetTraceSession().Start(nullptr, nullptr); }
    void TearDown() override { GetTraceSession().Stop(); }
};

// What a local user may leave at a file's name: none counts as a file, none
// is waited for, and nothing is read through a link.
TEST_P(FileHelpersPlantedTest, IsNoFileAndNothingWaitsForIt)
{
    Planting planting(folder_, "topology.bin");
    ASSERT_TRUE(planting.Plant(GetParam().planted));
    const std::wstring path = planting.Path().wstring();
    Fifo& fifo = planting.FifoAtThePath();
    fixtures::CapturingTraceConsumer consumer(kQuoraneTraceControlGuid, TRACE_LEVEL_ERROR, TRACE_FLAG_SYSTEM);

    // The results start at the opposite of what is expected, true here and success below, so a
    // call that returned without assigning them would fail the test.
    bool exists = true;
    EXPECT_TRUE(ReturnsWithoutWaiting([&] { exists = FileExists(path.c_str()); }, fifo));
    EXPECT_FALSE(exists);

    uint64_t size = 77;
    NTSTATUS sizeStatus = STATUS_SUCCESS;
    EXPECT_TRUE(ReturnsWithoutWaiting([&] { sizeStatus = GetFileSize(path.c_str(), &size); }, fifo));
    EXPECT_EQ(sizeStatus, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(size, 77u);

    uint8_t buffer[8] = {7, 7, 7, 7, 7, 7, 7, 7};
    NTSTATUS readStatus = STATUS_SUCCESS;
    EXPECT_TRUE(ReturnsWithoutWaiting([&] { readStatus = ReadFileToBuffer(path.c_str(), 8, buffer); }, fifo));
    EXPECT_EQ(readStatus, STATUS_UNSUCCESSFUL);
    // The first byte is cleared before the file is opened, as for a missing file; the second would
    // change only if content had been read.
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(buffer[1], 7) << "nothing was read through the link";
    planting.ExpectNothingWrittenThrough();

    // Each call looked, refused and traced it once.
    const auto refusals = consumer.RecordsOf(kRegularFileMessages);
    // One record each from FileExists, GetFileSize and ReadFileToBuffer. A helper that tried the
    // name twice would add a fourth.
    ASSERT_EQ(refusals.size(), 3u);
    for (const auto& refusal : refusals) {
        EXPECT_EQ(refusal.WideString(0), path);
    }
}

// Each kind of planting becomes a test of its own, named by PlantingName.
INSTANTIATE_TEST_SUITE_P(AtTheName, FileHelpersPlantedTest, foundation_tests::kEveryPlanting,
                         foundation_tests::PlantingName);

} // namespace
