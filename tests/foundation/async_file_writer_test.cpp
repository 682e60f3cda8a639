/*
 * Checks a file writer that collects its writes in memory and puts them on disk from a thread of
 * its own once Close is called, and the factory that owns such writers. The usual path is Write,
 * Close, a wait for IsClosed, then a look at the file and the captured log. Since Write works in
 * memory, a file that cannot be created shows up in the log rather than in a return value. The
 * factory tests partly replace the real writers with scripted ones, so that the moment a writer
 * finishes and the order of deletions are fixed by the test and not by thread timing.
 */
#include "foundation/async_file_writer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "foundation/file_writer_factory.h"
#include "foundation/log_level.h"
#include "host/trace_session.h"
#include "tests/fixtures/capturing_trace_consumer.h"
#include "captured_logger.h"
#include "special_files.h"
#include "temp_folder.h"

namespace {

using foundation_tests::ReadAll;
using foundation_tests::CapturedLogger;
using foundation_tests::TempFolder;
using foundation_tests::kRegularFileMessages;
using foundation_tests::PlantedCase;
using foundation_tests::Planting;

std::vector<uint8_t> Bytes(size_t count, uint8_t first)
{
    std::vector<uint8_t> bytes(count);
    // The values count up and wrap after 255: Bytes(68, 200) runs from 200 to 255 and goes on from
    // 0 to 11. Data in the wrong place therefore rarely matches by chance.
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

// The writer thread's line may come before or after Close's own exit line.
const foundation_tests::LoggedEntry* FindEntry(const std::vector<foundation_tests::LoggedEntry>& entries,
                                               const std::string& function)
{
    // Returns the first match as a pointer into the caller's vector, or null. Callers therefore
    // keep the entries in a local variable for as long as they use the result.
    for (const auto& entry : entries) {
        if (entry.function == function) {
            return &entry;
        }
    }
    return nullptr;
}

// Closed writers report it from their thread; wait for that with a generous bound.
bool WaitClosed(const IFileWriter& writer)
{
    // The steady clock is not moved by changes of the system time. Polling every millisecond keeps
    // the normal case short, and the 20 seconds are spent in full just when a writer never
    // finishes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!writer.IsClosed()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class AsyncFileWriterTest : public ::testing::Test {
protected:
    // The folder and the logger belong to the fixture, so they outlive the writers, which are
    // local to the test bodies and may still log in their destructors.
    TempFolder folder_;
    CapturedLogger logger_;
};

TEST_F(AsyncFileWriterTest, AppendsAndInsertsAtOffsets)
{
    const auto file = folder_.File("dump.wav");
    {
        AsyncFileWriter writer(file.wstring(), logger_.Logger());
        const auto body = Bytes(1000, 0);
        const auto header = Bytes(68, 200);
        // The body is handed over in two pieces of 600 and 400 bytes, which have to join without a
        // gap.
        ASSERT_EQ(writer.Write(body.data(), 600, IFileWriter::kAppend), S_OK);
        ASSERT_EQ(writer.Write(body.data() + 600, 400, IFileWriter::kAppend), S_OK);
        // Offset 0 inserts before the body instead of overwriting its start, so the size grows to
        // 68 + 1000 = 1068. A header can thus be written last, when the length of the data is
        // known.
        ASSERT_EQ(writer.Write(header.data(), header.size(), 0), S_OK);
        EXPECT_FALSE(std::filesystem::exists(file)) << "nothing touches the disk before Close";
        writer.Close();
        // Close returns before the file is finished, so the content is read after the writer
        // reports itself closed.
        ASSERT_TRUE(WaitClosed(writer));
        std::vector<uint8_t> expected = header;
        expected.insert(expected.end(), body.begin(), body.end());
        EXPECT_EQ(ReadAll(file), expected);
        EXPECT_EQ(ReadAll(file).size(), 1068u);
    }
}

TEST_F(AsyncFileWriterTest, InsertsInTheMiddleAndAtTheEnd)
{
    const auto file = folder_.File("f.bin");
    AsyncFileWriter writer(file.wstring(), logger_.Logger());
    const uint8_t a[4] = {1, 2, 3, 4};
    const uint8_t b[4] = {5, 6, 7, 8};
    const uint8_t c[2] = {9, 9};
    const uint8_t d[1] = {0};
    ASSERT_EQ(writer.Write(a, 4, -1), S_OK);
    ASSERT_EQ(writer.Write(b, 4, -1), S_OK);
    // The eight bytes 1 to 8 are in place by now; inserting two at offset 2 moves 3 to 8 back and
    // makes the size 10.
    ASSERT_EQ(writer.Write(c, 2, 2), S_OK);
    // Offset 10 equals that size, the highest offset accepted. One more would be refused, as the
    // PastTheEnd case below shows.
    ASSERT_EQ(writer.Write(d, 1, 10), S_OK) << "an offset equal to the size appends";
    writer.Close();
    ASSERT_TRUE(WaitClosed(writer));
    EXPECT_EQ(ReadAll(file), (std::vector<uint8_t>{1, 2, 9, 9, 3, 4, 5, 6, 7, 8, 0}));
}

// A dump holds captured speech: in a shared folder it is its owner's alone,
// whatever the umask.
TEST_F(AsyncFileWriterTest, CreatesTheDumpForItsOwnerOnly)
{
    const auto file = folder_.File("det_dump.wav");
    // With a umask of 0 the system removes no permission bits, so the 0600 found below must come
    // from the mode the writer itself asks for.
    const foundation_tests::UmaskForTheTest umask(0);
    AsyncFileWriter writer(file.wstring(), logger_.Logger());
    const uint8_t bytes[4] = {1, 2, 3, 4};
    ASSERT_EQ(writer.Write(bytes, 4, -1), S_OK);
    writer.Close();
    ASSERT_TRUE(WaitClosed(writer));
    EXPECT_EQ(foundation_tests::PermissionsOf(file), 0600u);
}

// One refused call: each row breaks a single rule, so a failure names the rule that is no longer
// kept.
struct InvalidWrite {
    const char* name;
    bool nullData;
    size_t size;
    int32_t offset;
};

class AsyncFileWriterInvalidTest : public AsyncFileWriterTest, public ::testing::WithParamInterface<InvalidWrite> {};

TEST_P(AsyncFileWriterInvalidTest, IsRefusedAndChangesNothing)
{
    const auto file = folder_.File("f.bin");
    AsyncFileWriter writer(file.wstring(), logger_.Logger());
    const uint8_t start[3] = {1, 2, 3};
    // Three accepted bytes come first, so the test can show that a refused write leaves earlier
    // data alone and that the writer can still be closed normally.
    ASSERT_EQ(writer.Write(start, 3, -1), S_OK);
    const uint8_t more[2] = {7, 7};
    const InvalidWrite& w = GetParam();
    EXPECT_EQ(writer.Write(w.nullData ? nullptr : more, w.size, w.offset), E_FAIL);

    const auto calls = logger_.Entries();
    // Each Write logs an entry and an exit line, whether accepted or not, and construction logs
    // nothing. The refused call is therefore at indexes 2 and 3.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[2].function, "AsyncFileWriter::Write");
    EXPECT_EQ(calls[2].level, OZLLogger::kLogLevelInformation);
    EXPECT_EQ(calls[2].message,
              "Entry, data size: " + std::to_string(w.size) + ", offset: " + std::to_string(w.offset));
    // 0x80004005 is E_FAIL, the value the call returned.
    EXPECT_EQ(calls[3].message, "Exit, status=0x80004005.");

    writer.Close();
    ASSERT_TRUE(WaitClosed(writer));
    EXPECT_EQ(ReadAll(file), (std::vector<uint8_t>{1, 2, 3}));
}

// The offsets are chosen against the three bytes already held: 3 would append, so 4 is the first
// one past the end. -1 means append, so -2 is the nearest negative value to refuse, and INT32_MIN
// guards the far end of the range. The names become part of the test names and must stay unique
// and alphanumeric.
INSTANTIATE_TEST_SUITE_P(Writes, AsyncFileWriterInvalidTest,
                         ::testing::Values(InvalidWrite{"SizeZero", false, 0, -1}, InvalidWrite{"NullData", true, 2, -1},
                                           InvalidWrite{"PastTheEnd", false, 2, 4},
                                           InvalidWrite{"Negative", false, 2, -2},
                                           InvalidWrite{"Lowest", false, 2, INT32_MIN}),
                         [](const auto& info) { return std::string(info.param.name); });

// A dump is a file of its own: a name that is already taken (here by a
// regular file) is left as it is, and the writer still closes.
TEST_F(AsyncFileWriterTest, AnExistingFileIsLeftUntouched)
{
    const auto file = folder_.Write("existing.bin", {1, 2});
    AsyncFileWriter writer(file.wstring(), logger_.Logger());
    const uint8_t more[2] = {3, 4};
    // Accepted although the name is taken, because the disk is not looked at until after Close.
    ASSERT_EQ(writer.Write(more, 2, -1), S_OK);
    writer.Close();
    ASSERT_TRUE(WaitClosed(writer));
    EXPECT_EQ(ReadAll(file), (std::vector<uint8_t>{1, 2}));
    const auto entries = logger_.Entries();
    // The refusal is logged by the writer's thread, so it is searched for by function name instead
    // of by position.
    const auto* refused = FindEntry(entries, "AsyncFileWriter::WriteToFile");
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->level, OZLLogger::kLogLevelError);
    EXPECT_EQ(refused->message, "Could not write data to file, file path: " + file.string());
}

class AsyncFileWriterPlantedTest : public AsyncFileWriterTest, public ::testing::WithParamInterface<PlantedCase> {
protected:
    // The trace session has to run before the test body attaches its consumer, and it is stopped
    // after the body's consumer is gone.
    void SetUp() override { GetTraceSession().Start(nullptr, nullptr); }
    void TearDown() override { GetTraceSession().Stop(); }
};

// What a local user may leave at a dump's name in the shared temporary folder.
TEST_P(AsyncFileWriterPlantedTest, IsRefusedAndTracedWithoutWaitingOrWritingThroughIt)
{
    Planting planting(folder_, "det_dump.wav");
    ASSERT_TRUE(planting.Plant(GetParam().planted));
    const auto& path = planting.Path();
    // Attached before the writer exists, so the refusal cannot be traced before anyone listens.
    fixtures::CapturingTraceConsumer consumer(kQuoraneTraceControlGuid, TRACE_LEVEL_ERROR, TRACE_FLAG_SYSTEM);
    {
        // The inner block destroys the writer, and with it joins its thread, before the log and
        // the trace are examined.
        AsyncFileWriter writer(path.wstring(), logger_.Logger());
        const uint8_t bytes[3] = {1, 2, 3};
        ASSERT_EQ(writer.Write(bytes, 3, -1), S_OK);
        writer.Close();
        // The result is kept and checked after Release. An ASSERT here would leave the block
        // early, and the writer's destructor would wait for a thread still stuck in the open.
        const bool closed = WaitClosed(writer);
        // A writer stuck in opening the FIFO is let go, so that it fails here
        // instead of hanging in its destructor.
        planting.FifoAtThePath().Release();
        EXPECT_TRUE(closed) << "the writer waited for the FIFO's other end";
    }
    planting.ExpectNothingWrittenThrough();
    const auto entries = logger_.Entries();
    const auto* refused = FindEntry(entries, "AsyncFileWriter::WriteToFile");
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->level, OZLLogger::kLogLevelError);
    const auto refusals = consumer.RecordsOf(kRegularFileMessages);
    // Exactly one record is expected, and its first string is the full path, so the trace tells
    // which dump was refused.
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_EQ(refusals[0].WideString(0), path.wstring());
}

// Repeats the test for every kind of planted object in the shared list, so a kind added there is
// covered here too.
INSTANTIATE_TEST_SUITE_P(AtTheName, AsyncFileWriterPlantedTest, foundation_tests::kEveryPlanting,
                         foundation_tests::PlantingName);

TEST_F(AsyncFileWriterTest, AFileThatCannotBeOpenedIsLoggedAndStillCloses)
{
    // The parent folder does not exist and the writer does not create it, so opening the file
    // fails on the writer's thread.
    const auto file = folder_.File("no-such-folder") / "f.bin";
    AsyncFileWriter writer(file.wstring(), logger_.Logger());
    const uint8_t byte = 1;
    ASSERT_EQ(writer.Write(&byte, 1, -1), S_OK);
    writer.Close();
    // IsClosed says that the thread is done, not that the file was written; a failed write has to
    // reach this state as well.
    ASSERT_TRUE(WaitClosed(writer));
    const auto entries = logger_.Entries();
    const auto* failed = FindEntry(entries, "AsyncFileWriter::WriteToFile");
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->level, OZLLogger::kLogLevelError);
    EXPECT_EQ(failed->message, "Could not write data to file, file path: " + file.string());
}

TEST_F(AsyncFileWriterTest, DestructionWithoutCloseLogsAndWritesNothing)
{
    const auto file = folder_.File("never.bin");
    {
        AsyncFileWriter writer(file.wstring(), logger_.Logger());
        const uint8_t byte = 1;
        // The accepted byte is held in memory and is lost with the writer, since without Close
        // nothing starts the write to disk.
        writer.Write(&byte, 1, -1);
    }
    EXPECT_FALSE(std::filesystem::exists(file));
    const auto calls = logger_.Entries();
    ASSERT_FALSE(calls.empty());
    // The complaint is the last entry because the destructor is the last thing to run on this
    // writer.
    EXPECT_EQ(calls.back().function, "AsyncFileWriter::~AsyncFileWriter");
    EXPECT_EQ(calls.back().level, OZLLogger::kLogLevelError);
    EXPECT_EQ(calls.back().message, "Failed to join write thread, file path: " + file.string());
}

TEST_F(AsyncFileWriterTest, DestructionRightAfterCloseWaitsForTheFile)
{
    const auto file = folder_.File("big.bin");
    // Four mebibytes make it likely that the thread is still writing when the destructor starts.
    const auto bytes = Bytes(4 * 1024 * 1024, 3);
    {
        AsyncFileWriter writer(file.wstring(), logger_.Logger());
        writer.Write(bytes.data(), bytes.size(), -1);
        // There is no WaitClosed here on purpose: the destructor has to wait for the thread
        // itself, or the comparison below would find an incomplete file.
        writer.Close();
    }
    EXPECT_EQ(ReadAll(file), bytes);
}

TEST_F(AsyncFileWriterTest, ASecondCloseIsIgnored)
{
    const auto file = folder_.File("twice.bin");
    {
        AsyncFileWriter writer(file.wstring(), logger_.Logger());
        const uint8_t byte = 7;
        writer.Write(&byte, 1, -1);
        writer.Close();
        // The repeat is tried twice, here right after the first Close and again below when the
        // thread has finished. Neither may start a second write or fail.
        writer.Close();
        ASSERT_TRUE(WaitClosed(writer));
        writer.Close();
    }
    EXPECT_EQ(ReadAll(file), (std::vector<uint8_t>{7})) << "written once";
}

// A writer the test closes by hand: Close starts its "thread", Finish ends
// it; its deletion is recorded by path, in order.
class ScriptedWriters {
public:
    // The maker and its writers keep a pointer to this object, so it has to outlive the factory
    // that uses them; the tests declare it first for that reason.
    FileWriterFactory::WriterMaker Maker()
    {
        return [this](const std::wstring& path, OZLLogger::ILogger*) -> std::unique_ptr<IFileWriter> {
            return std::make_unique<Writer>(path, this);
        };
    }
    // The state is kept by path, so writers with the same path would share it; each test uses
    // different ones.
    void Finish(const std::wstring& path) { finished_[path] = true; }
    const std::vector<std::wstring>& Deleted() const { return deleted_; }

private:
    class Writer : public IFileWriter {
    public:
        Writer(std::wstring path, ScriptedWriters* owner) : path_(std::move(path)), owner_(owner) {}
        // Records the deletion itself, so the order of this list is the order in which the factory
        // destroyed its writers.
        ~Writer() override { owner_->deleted_.push_back(path_); }
        HRESULT Write(const uint8_t*, size_t, int32_t) override { return S_OK; }
        // Entering the path as false stands for a thread that has started and not yet ended.
        void Close() override { owner_->finished_[path_] = false; }
        bool IsClosed() const override
        {
            // A path that is absent was never closed, false means still running, true means
            // finished. find is used because the map's [] would add an entry just by asking.
            const auto found = owner_->finished_.find(path_);
            return found != owner_->finished_.end() && found->second;
        }

    private:
        std::wstring path_;
        ScriptedWriters* owner_;
    };

    std::map<std::wstring, bool> finished_;
    std::vector<std::wstring> deleted_;
};

TEST(FileWriterFactoryTest, DeletesClosedWritersWhenMakingANewOne)
{
    TempFolder folder;
    CapturedLogger logger;
    FileWriterFactory factory(logger.Logger());
    // The factory keeps ownership and gives out a plain pointer, which must not be used after the
    // factory deletes the writer.
    IFileWriter* closed = factory.CreateFileWriter(folder.File("a.bin").wstring());
    IFileWriter* open = factory.CreateFileWriter(folder.File("b.bin").wstring());
    const uint8_t byte = 1;
    closed->Write(&byte, 1, -1);
    closed->Close();
    ASSERT_TRUE(WaitClosed(*closed));

    // Asking for a new writer is what makes the factory look for finished ones, so the pointer
    // named closed is no longer valid after this line.
    IFileWriter* third = factory.CreateFileWriter(folder.File("c.bin").wstring());
    // The closed writer was deleted: its destructor joined without complaint.
    for (const auto& call : logger.Entries()) {
        // That destructor logs when it finds a writer that was never closed. No such line may
        // appear here, since the one writer deleted so far was closed and had finished.
        EXPECT_NE(call.function, "AsyncFileWriter::~AsyncFileWriter");
    }
    // The open one is kept and still usable.
    EXPECT_EQ(open->Write(&byte, 1, -1), S_OK);
    EXPECT_NE(third, nullptr);
    EXPECT_EQ(ReadAll(folder.File("a.bin")), (std::vector<uint8_t>{1}));

    // Which writers go, and when, seen through writers that record their deletion.
    ScriptedWriters writers;
    {
        FileWriterFactory scripted(logger.Logger(), writers.Maker());
        scripted.CreateFileWriter(L"a");
        // b and c are closed while a and d on either side stay open, so the cleanup has to take
        // entries out of the middle of its list and keep the others.
        scripted.CreateFileWriter(L"b")->Close();
        scripted.CreateFileWriter(L"c")->Close();
        scripted.CreateFileWriter(L"d");
        writers.Finish(L"b");
        writers.Finish(L"c");
        EXPECT_TRUE(writers.Deleted().empty()) << "nothing is deleted before the next writer is asked for";
        // Both finished writers go in this one call, in the order they were created.
        scripted.CreateFileWriter(L"e");
        EXPECT_EQ(writers.Deleted(), (std::vector<std::wstring>{L"b", L"c"}));
        scripted.CreateFileWriter(L"f");
        EXPECT_EQ(writers.Deleted().size(), 2u) << "writers never closed stay";
    }
    // After b and c, the writers still held go with the factory: a, d, e and f.
    EXPECT_EQ(writers.Deleted(), (std::vector<std::wstring>{L"b", L"c", L"a", L"d", L"e", L"f"}))
        << "the factory's end deletes the rest in creation order";
}

TEST(FileWriterFactoryTest, AWriterWhoseThreadIsStillRunningIsKept)
{
    CapturedLogger logger;
    ScriptedWriters writers;
    FileWriterFactory factory(logger.Logger(), writers.Maker());
    // Close alone leaves the writer marked as running. Deleting it now would make a real writer's
    // destructor wait for its thread and hold up whoever asked for the next writer.
    factory.CreateFileWriter(L"running")->Close();

    factory.CreateFileWriter(L"next");
    EXPECT_TRUE(writers.Deleted().empty()) << "closed, but its file is not yet written";

    writers.Finish(L"running");
    // The same writer is looked at again on each request, so one that was passed over goes once
    // its thread has ended.
    factory.CreateFileWriter(L"after");
    EXPECT_EQ(writers.Deleted(), (std::vector<std::wstring>{L"running"}));
}

TEST(FileWriterFactoryTest, DestructionDeletesEveryWriter)
{
    TempFolder folder;
    CapturedLogger logger;
    {
        // The factory's block ends without waiting for the closed writer, so its destruction must
        // wait for w.bin to be complete.
        FileWriterFactory factory(logger.Logger());
        IFileWriter* written = factory.CreateFileWriter(folder.File("w.bin").wstring());
        const uint8_t byte = 5;
        written->Write(&byte, 1, -1);
        written->Close();
        // Never written to and never closed: it should leave no file and cause the single
        // complaint counted below.
        factory.CreateFileWriter(folder.File("never.bin").wstring());
    }
    EXPECT_EQ(ReadAll(folder.File("w.bin")), (std::vector<uint8_t>{5}));
    EXPECT_FALSE(std::filesystem::exists(folder.File("never.bin")));
    int complaints = 0;
    for (const auto& call : logger.Entries()) {
        complaints += call.function == "AsyncFileWriter::~AsyncFileWriter" ? 1 : 0;
    }
    EXPECT_EQ(complaints, 1) << "only the writer that was never closed";
}

} // namespace
