// Every name a user can hand a tool is either read whole within its bound or
// refused by its kind, at once: nothing waits on a FIFO or reads a device.
#include "tools/common/regular_input_file.h"

#include <sys/stat.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/fixtures/temporary_folder.h"
#include "tools/common/tool_exit_code.h"

namespace {

using tool_common::InputFileProblem;
using tool_common::RegularInputFile;

// Byte i holds i * 7 modulo 256, so neighbouring bytes differ and a shifted or zero-filled read
// shows up. A size of 0 still creates the file, because opening the stream does that.
void WriteFile(const std::filesystem::path& path, size_t size)
{
    std::ofstream file(path, std::ios::binary);
    for (size_t index = 0; index < size; ++index) {
        file.put(static_cast<char>(index * 7));
    }
}

TEST(RegularInputFileTest, ReadsARegularFileWholeWithinItsBound)
{
    const fixtures::TemporaryFolder folder;
    const auto path = folder.Path() / "data.bin";
    WriteFile(path, 1000);
    // The bound is inclusive: 1000 bytes pass a bound of exactly 1000 as well as a roomier one.
    // Each round opens the file anew.
    for (const uint64_t bound : {uint64_t{1000}, uint64_t{4096}}) {
        RegularInputFile file = RegularInputFile::Open(path);
        ASSERT_TRUE(file.IsOpen()) << file.Reason();
        EXPECT_EQ(file.Size(), 1000u);
        const std::vector<uint8_t> bytes = file.ReadAll(bound);
        ASSERT_EQ(bytes.size(), 1000u) << "bound " << bound;
        // 999 * 7 is 6993, which is 81 modulo 256; the last byte shows that the read got to the
        // end.
        EXPECT_EQ(bytes[999], static_cast<uint8_t>(999 * 7));
        EXPECT_EQ(file.Problem(), InputFileProblem::None);
    }
}

TEST(RegularInputFileTest, AnEmptyFileReadsAsNoBytes)
{
    const fixtures::TemporaryFolder folder;
    const auto path = folder.Path() / "empty.bin";
    WriteFile(path, 0);
    RegularInputFile file = RegularInputFile::Open(path);
    ASSERT_TRUE(file.IsOpen());
    EXPECT_TRUE(file.ReadAll(16).empty());
    // ReadAll gives an empty vector on refusal too, so Problem is what tells an empty file from a
    // refused one.
    EXPECT_EQ(file.Problem(), InputFileProblem::None);
}

TEST(RegularInputFileTest, AFileBeyondItsBoundIsRefusedWithBothSizes)
{
    const fixtures::TemporaryFolder folder;
    const auto path = folder.Path() / "data.bin";
    WriteFile(path, 1001);
    RegularInputFile file = RegularInputFile::Open(path);
    // One byte too many does not stop Open: the bound comes in only with ReadAll, which is where
    // the size is judged.
    ASSERT_TRUE(file.IsOpen());
    EXPECT_TRUE(file.ReadAll(1000).empty());
    EXPECT_EQ(file.Problem(), InputFileProblem::TooLarge);
    EXPECT_EQ(file.Reason(), "is larger than 1000 bytes (1001 bytes)");
    // The refusal in ReadAll also ends the open state that Open had reached.
    EXPECT_FALSE(file.IsOpen());
}

TEST(RegularInputFileTest, NamesThatAreNoRegularFileAreRefusedByTheirKind)
{
    const fixtures::TemporaryFolder folder;
    const auto fifo = folder.Path() / "fifo";
    // Nothing writes to this FIFO, so a plain blocking open for reading would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::filesystem::path path;
        InputFileProblem problem;
        std::string reason;
    };
    const Case cases[] = {
        {folder.Path() / "absent.bin", InputFileProblem::Missing, "no such file"},
        {folder.Path() / "absent" / "below.bin", InputFileProblem::Missing, "no such file"},
        {folder.Path(), InputFileProblem::NotRegularFile, "is a directory"},
        {fifo, InputFileProblem::NotRegularFile, "is a FIFO"},
        {"/dev/zero", InputFileProblem::NotRegularFile, "is a device"},
    };
    for (const Case& each : cases) {
        RegularInputFile file = RegularInputFile::Open(each.path);
        EXPECT_FALSE(file.IsOpen()) << each.path;
        EXPECT_EQ(file.Problem(), each.problem) << each.path;
        EXPECT_EQ(file.Reason(), each.reason) << each.path;
        // ReadAll may be called after a refused Open and then gives no bytes, even under the
        // largest data bound.
        EXPECT_TRUE(file.ReadAll(tool_common::kMaxDataFileBytes).empty()) << each.path;
    }
}

TEST(RegularInputFileTest, BoundsAreDescribedInMebibytesWhenWhole)
{
    EXPECT_EQ(tool_common::DescribeBound(tool_common::kMaxDataFileBytes), "256 MiB");
    EXPECT_EQ(tool_common::DescribeBound(tool_common::kMaxRegistryFileBytes), "64 MiB");
    // 1000 is no whole multiple of 1048576, so the text falls back to bytes.
    EXPECT_EQ(tool_common::DescribeBound(1000), "1000 bytes");
}

TEST(ToolExitCodeTest, TheVersionIsTheDriverInterfaceVersionAsMajorDotMinor)
{
    EXPECT_EQ(tool_common::VersionText("quorane-verify"),
              "quorane-verify " + std::to_string(kQuoraneDriverInterfaceVersion >> 16) + "." +
                  std::to_string(kQuoraneDriverInterfaceVersion & 0xFFFFu));
    // The upper 16 bits are 1 and the lower 16 bits are 3, which reads as "1.3". A new interface
    // version means changing this number and the literal below together.
    EXPECT_EQ(kQuoraneDriverInterfaceVersion, 0x00010003u);
    EXPECT_EQ(tool_common::VersionText("quorane_framework_host"), "quorane_framework_host 1.3");
}

} // namespace
