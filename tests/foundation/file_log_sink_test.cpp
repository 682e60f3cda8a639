/*
 * Tests the sink that appends log entries of one level to a text file. Entries reach it directly
 * or through a Logger, which splits a message of several lines into entries first; the tests then
 * read the file back byte by byte. The sink opens the file anew for each entry, so the file may
 * vanish or be replaced between two writes. When the name cannot be opened or holds something the
 * sink must not write to, the entry is dropped and the trace session, which has to be started
 * beforehand, receives the error with the path.
 */
#include "foundation/file_log_sink.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "foundation/log_entry.h"
#include "foundation/log_entry_factory.h"
#include "foundation/log_level.h"
#include "foundation/logger.h"
#include "host/trace_session.h"
#include "platform/software_tracing.h"
#include "tests/fixtures/capturing_trace_consumer.h"
#include "tests/fixtures/temporary_folder.h"
#include "special_files.h"

namespace {

using fixtures::CapturingTraceConsumer;
using fixtures::TemporaryFolder;
using foundation_tests::Fifo;
using foundation_tests::kRegularFileMessages;
using foundation_tests::PlantedCase;
using foundation_tests::Planting;
using foundation_tests::ReturnsWithoutWaiting;
using foundation_tests::TempFolder;
using foundation_tests::UmaskForTheTest;
using OZLLogger::kLogLevelStatistics;

// Worked out from a source file's name at compile time. It picks the sink's own records out of the
// trace, apart from the refusals found under kRegularFileMessages.
constexpr GUID kSinkMessages = trace_detail::FileGuid("file_log_sink.cpp");

// A file that cannot be opened reads as an empty string, so a missing file and an empty one look
// alike to the callers.
std::string ReadAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Tests keep the returned entry and compare the file with its GetText(), so they need not know the
// time stamp in it.
std::shared_ptr<OZLLogger::ILogEntry> Entry(uint32_t level, const char* message)
{
    return std::make_shared<OZLLogger::LogEntry>(nullptr, OZLLogger::kNoLine, nullptr, level, message);
}

// How many of this process's descriptors are open on path.
int OpenDescriptorsOn(const std::filesystem::path& path)
{
    int count = 0;
    std::error_code error;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        std::error_code ignored;
        // Each name in that folder is a link to what the descriptor has open. A link that cannot
        // be read gives an empty path and is not counted.
        if (std::filesystem::read_symlink(fd.path(), ignored) == path) {
            ++count;
        }
    }
    return count;
}

TEST(FileLogSinkTest, WritesOnlyEntriesOfItsLevelOneLineEach)
{
    TemporaryFolder folder;
    FileLogSink sink(folder.WidePath("kpdStatistics.txt"), kLogLevelStatistics);

    const auto first = Entry(kLogLevelStatistics, "first");
    const auto second = Entry(kLogLevelStatistics, "second");
    sink.Write(Entry(OZLLogger::kLogLevelInformation, "information"));
    sink.Write(first);
    sink.Write(Entry(OZLLogger::kLogLevelError, "error"));
    // The level is matched for equality, not as a threshold: a more severe entry is left out just
    // like a less severe one.
    sink.Write(Entry(0xFFFFFFFEu, "near miss"));
    sink.Write(second);

    EXPECT_EQ(ReadAll(folder.Path() / "kpdStatistics.txt"),
              std::string(first->GetText()) + "\r\n" + second->GetText() + "\r\n");
}

TEST(FileLogSinkTest, SinkOfAnotherLevelIgnoresStatistics)
{
    TemporaryFolder folder;
    FileLogSink sink(folder.WidePath("info.txt"), OZLLogger::kLogLevelInformation);
    const auto information = Entry(OZLLogger::kLogLevelInformation, "taken");
    sink.Write(Entry(kLogLevelStatistics, "not taken"));
    sink.Write(information);
    EXPECT_EQ(ReadAll(folder.Path() / "info.txt"), std::string(information->GetText()) + "\r\n");
}

TEST(FileLogSinkTest, AppendsToAnExistingFileAndKeepsNothingOpen)
{
    TemporaryFolder folder;
    const auto path = folder.Path() / "kpdStatistics.txt";
    {
        std::ofstream(path, std::ios::binary) << "earlier line\r\n";
    }
    FileLogSink sink(path.wstring(), kLogLevelStatistics);
    const auto entry = Entry(kLogLevelStatistics, "appended");
    sink.Write(entry);

    EXPECT_EQ(ReadAll(path), "earlier line\r\n" + std::string(entry->GetText()) + "\r\n");
    // No descriptor is left after the write, so the sink does not hold on to a file that is
    // removed or replaced.
    EXPECT_EQ(OpenDescriptorsOn(path), 0);

    // The file may disappear between entries; the next entry starts it again.
    std::filesystem::remove(path);
    // The same sink object creates the file again, and the earlier lines are gone with the old
    // one.
    sink.Write(entry);
    EXPECT_EQ(ReadAll(path), std::string(entry->GetText()) + "\r\n");
}

TEST(FileLogSinkTest, MultiLineMessageGivesOneLinePerEntryWithOneTimeStamp)
{
    TemporaryFolder folder;
    FileLogSink sink(folder.WidePath("kpdStatistics.txt"), kLogLevelStatistics);
    OZLLogger::Logger logger(std::make_unique<LogEntryFactory>(), nullptr);
    logger.AddSink(&sink);

    // Becomes "row 1" and "row 2", two entries from one call, each written as a line with its own
    // prefix.
    logger.Log(kLogLevelStatistics, "row %d\nrow %d", 1, 2);
    logger.Log(OZLLogger::kLogLevelInformation, "not a statistics line");

    const std::string content = ReadAll(folder.Path() / "kpdStatistics.txt");
    const size_t split = content.find("\r\n");
    ASSERT_NE(split, std::string::npos);
    const std::string line1 = content.substr(0, split);
    const std::string line2 = content.substr(split + 2);
    // "row 1" has five characters. The size is unsigned, so without this check a shorter line
    // would wrap around in the subtraction below.
    ASSERT_GE(line1.size(), 5u);
    EXPECT_EQ(line1.substr(line1.size() - 5), "row 1");
    // Everything before the text is the same in both lines, including the time stamp, so the stamp
    // was taken once for the whole message.
    EXPECT_EQ(line2, line1.substr(0, line1.size() - 5) + "row 2\r\n");
    // The call gave no source line, and the text shows -1 in that field.
    EXPECT_NE(line1.find("][-1] row 1"), std::string::npos) << line1;
}

TEST(FileLogSinkTest, UnopenablePathDropsTheEntryAndTracesThePath)
{
    TemporaryFolder folder;
    // The parent folder does not exist, and the sink must not create it; the open fails on each
    // attempt.
    const std::wstring path = folder.WidePath("missing-folder/kpdStatistics.txt");
    GetTraceSession().Start(nullptr, nullptr);
    // Created before the sink and at the verbose level, so that the record from the sink's
    // construction is captured as well.
    CapturingTraceConsumer consumer(kQuoraneTraceControlGuid, TRACE_LEVEL_VERBOSE, TRACE_FLAG_SYSTEM);

    FileLogSink sink(path, kLogLevelStatistics);
    OZLLogger::Logger logger(std::make_unique<LogEntryFactory>(), nullptr);
    logger.AddSink(&sink);
    logger.Log(kLogLevelStatistics, "dropped");
    logger.Log(kLogLevelStatistics, "dropped again");

    EXPECT_FALSE(std::filesystem::exists(folder.Path() / "missing-folder"));
    const auto records = consumer.RecordsOf(kSinkMessages);
    // One record from the construction and one for each of the two dropped entries: a failure is
    // traced every time, not just once.
    ASSERT_EQ(records.size(), 3u);
    // Construction: path and level.
    EXPECT_EQ(records[0].WideString(0), path);
    EXPECT_EQ(static_cast<uint32_t>(records[0].Int32(1)), kLogLevelStatistics);
    // One error per entry that could not be written, with the path.
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(records[i].WideString(0), path);
        // A different message number shows that this is the error and not the construction record
        // again, which holds the same path.
        EXPECT_NE(records[i].number, records[0].number);
    }
    GetTraceSession().Stop();
}

// The statistics file in a shared folder is its owner's alone, whatever the umask.
TEST(FileLogSinkTest, CreatesTheFileForItsOwnerOnly)
{
    TemporaryFolder folder;
    // A umask of 0 takes no permission away, so the 0600 seen below must come from the mode the
    // sink itself asks for.
    const UmaskForTheTest umask(0);
    FileLogSink sink(folder.WidePath("kpdStatistics.txt"), kLogLevelStatistics);
    sink.Write(Entry(kLogLevelStatistics, "x"));
    EXPECT_EQ(foundation_tests::PermissionsOf(folder.Path() / "kpdStatistics.txt"), 0600u);
}

TEST(FileLogSinkTest, NonAsciiPathIsWrittenAsUtf8)
{
    TemporaryFolder folder;
    const std::wstring path = folder.Path().wstring() + L"/stat\u00e9\u4e2d.txt";
    FileLogSink sink(path, kLogLevelStatistics);
    sink.Write(Entry(kLogLevelStatistics, "x"));
    // The wide name must arrive as UTF-8: U+00E9 becomes the bytes C3 A9, and U+4E2D becomes E4 B8
    // AD.
    EXPECT_TRUE(std::filesystem::exists(folder.Path() / "stat\xc3\xa9\xe4\xb8\xad.txt"));
}

class FileLogSinkPlantedTest : public ::testing::TestWithParam<PlantedCase> {
protected:
    void SetUp() override { GetTraceSession().Start(nullptr, nullptr); }
    void TearDown() override { GetTraceSession().Stop(); }

    TempFolder folder_;
};

// What a local user may leave at the statistics file's name in the shared
// temporary folder.
TEST_P(FileLogSinkPlantedTest, IsRefusedAndTracedWithoutWaitingOrWritingThroughIt)
{
    // Changing a file's owner takes root rights, so this case is skipped where it cannot be set
    // up; the other plantings still run.
    if (GetParam().planted == foundation_tests::Planted::FileOfAnotherOwner && !foundation_tests::CanGiveFilesAway()) {
        GTEST_SKIP() << "giving a file another owner needs root";
    }
    Planting planting(folder_, "kpdStatistics.txt");
    ASSERT_TRUE(planting.Plant(GetParam().planted));
    const auto& path = planting.Path();
    // At the error level the sink's construction record is not captured. That is why two sink
    // records are expected below, while the verbose consumer of the unopenable path test sees
    // three.
    CapturingTraceConsumer consumer(kQuoraneTraceControlGuid, TRACE_LEVEL_ERROR, TRACE_FLAG_SYSTEM);
    FileLogSink sink(path.wstring(), kLogLevelStatistics);
    OZLLogger::Logger logger(std::make_unique<LogEntryFactory>(), nullptr);
    logger.AddSink(&sink);

    // Through the logger, whose lock a waiting sink would hold for every thread.
    Fifo& fifo = planting.FifoAtThePath();
    EXPECT_TRUE(ReturnsWithoutWaiting([&] { logger.Log(kLogLevelStatistics, "statistics line"); }, fifo));
    // The second entry shows that a refusal does not stall the logger and that the name is looked
    // at afresh each time.
    EXPECT_TRUE(ReturnsWithoutWaiting([&] { logger.Log(kLogLevelStatistics, "and the next"); }, fifo));
    planting.ExpectNothingWrittenThrough();

    // Each refusal is traced with the path, and the entry is dropped with the
    // sink's own error.
    const auto refusals = consumer.RecordsOf(kRegularFileMessages);
    ASSERT_EQ(refusals.size(), 2u);
    for (const auto& refusal : refusals) {
        EXPECT_EQ(refusal.WideString(0), path.wstring());
    }
    // Each dropped entry leaves two records: the refusal of the name, counted above, and the
    // sink's own error, counted here.
    EXPECT_EQ(consumer.RecordsOf(kSinkMessages).size(), 2u);

    // Once the name holds a file of the sink's own again, lines are appended to it.
    fifo.Release();
    // Removes the planted name itself; where that is a link, its target stays.
    std::filesystem::remove(path);
    // The next entry creates a regular file through the same sink, so earlier refusals leave
    // nothing behind that would block it.
    logger.Log(kLogLevelStatistics, "written");
    EXPECT_NE(ReadAll(path).find("] written\r\n"), std::string::npos);
}

// The same kinds of planting as in the file helper tests, so the sink and the helpers are held to
// one rule.
INSTANTIATE_TEST_SUITE_P(AtTheName, FileLogSinkPlantedTest, foundation_tests::kEveryPlanting,
                         foundation_tests::PlantingName);

// Regular files there that are not only the process user's are refused the same way.
INSTANTIATE_TEST_SUITE_P(ForeignFileAtTheName, FileLogSinkPlantedTest, foundation_tests::kForeignFiles,
                         foundation_tests::PlantingName);

} // namespace
