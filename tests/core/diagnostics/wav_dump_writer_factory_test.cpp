#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/diagnostics/null_dump_writer.h"
#include "core/diagnostics/wav_dump_writer.h"
#include "core/diagnostics/wav_dump_writer_factory.h"
#include "foundation/file_writer_factory.h"
#include "tests/core/diagnostics/diagnostics_test_support.h"
#include "tests/fixtures/temporary_folder.h"

namespace {

using diagnostics_tests::FilesIn;
using diagnostics_tests::IsNullDumpWriter;
using diagnostics_tests::Mono16k;

class CountingFileWriterFactory : public IFileWriterFactory {
public:
    IFileWriter* CreateFileWriter(const std::wstring& /*path*/) override
    {
        ++created;
        // Null is enough here: a dump writer without a file still counts as a non-null dump, and
        // the counter shows that a file was asked for.
        return nullptr;
    }
    int created = 0;
};

TEST(WavDumpWriterFactory, DumpsAreOffUntilFlagsSayOtherwise)
{
    CountingFileWriterFactory files;
    WavDumpWriterFactory factory(&files, "/dumps");
    const tWAVEFORMATEX format = Mono16k();
    std::unique_ptr<IDumpWriter> writer = factory.CreateDumpWriter(&format, "RAW");
    ASSERT_NE(writer, nullptr);
    EXPECT_TRUE(IsNullDumpWriter(writer));
    const uint8_t bytes[2] = {1, 2};
    const uint32_t size = 2;
    // A null writer reports success, so code that dumps audio need not know whether dumps are on.
    EXPECT_EQ(writer->Write(bytes, &size), 0);
    EXPECT_EQ(files.created, 0);
}

TEST(WavDumpWriterFactory, OnlyBitZeroSwitchesDumps)
{
    struct Case {
        uint8_t flags;
        bool dumps;
    };
    // 0xFE sets all bits except bit zero and stays off; 0x05 sets bits zero and two and switches
    // dumps on.
    const Case cases[] = {{0x00, false}, {0x01, true}, {0x04, false}, {0xFE, false}, {0xFF, true}, {0x05, true}};
    const tWAVEFORMATEX format = Mono16k();
    for (const Case& c : cases) {
        CountingFileWriterFactory files;
        WavDumpWriterFactory factory(&files, "/dumps");
        factory.SetFlags(c.flags);
        const std::unique_ptr<IDumpWriter> writer = factory.CreateDumpWriter(&format, "RAW");
        ASSERT_NE(writer, nullptr);
        EXPECT_EQ(!IsNullDumpWriter(writer), c.dumps) << "flags " << int{c.flags};
        EXPECT_EQ(files.created, c.dumps ? 1 : 0) << "flags " << int{c.flags};
    }
}

TEST(WavDumpWriterFactory, SwitchingOffAgainGivesNullWriters)
{
    CountingFileWriterFactory files;
    WavDumpWriterFactory factory(&files, "/dumps");
    const tWAVEFORMATEX format = Mono16k();
    factory.SetFlags(1);
    EXPECT_FALSE(IsNullDumpWriter(factory.CreateDumpWriter(&format, "RAW")));
    factory.SetFlags(0);
    EXPECT_TRUE(IsNullDumpWriter(factory.CreateDumpWriter(&format, "RAW")));
    // The one request comes from the first call; after the flags return to 0, no further file is
    // asked for.
    EXPECT_EQ(files.created, 1);
}

TEST(WavDumpWriterFactory, WithoutFolderEveryDumpIsNull)
{
    CountingFileWriterFactory files;
    WavDumpWriterFactory factory(&files, "");
    factory.SetFlags(1);
    const tWAVEFORMATEX format = Mono16k();
    EXPECT_TRUE(IsNullDumpWriter(factory.CreateDumpWriter(&format, "RAW")));
    EXPECT_EQ(files.created, 0);
}

// The Verify thread, buffer-module tasks and wake-word workers all open dumps
// at the same time through the one file-writer factory.
TEST(WavDumpWriterFactory, DumpsOpenedFromManyThreadsAllReachTheDisk)
{
    fixtures::TemporaryFolder folder;
    constexpr int kThreads = 6;
    constexpr int kDumpsPerThread = 15;
    {
        // The file-writer factory lives in an inner block because its end waits for the background
        // writes; the files may be counted only after that.
        FileWriterFactory files(nullptr);
        WavDumpWriterFactory factory(&files, folder.Path().string());
        factory.SetFlags(1);
        const tWAVEFORMATEX format = Mono16k();
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&factory, &format, t] {
                for (int i = 0; i < kDumpsPerThread; ++i) {
                    // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on "T" + std::string.
                    std::string name = "T";
                    // Thread and loop number make each name unique, from T0_0 to T5_14, so two
                    // dumps opened at the same instant still get different files.
                    name.append(std::to_string(t)).append("_").append(std::to_string(i));
                    auto writer = factory.CreateDumpWriter(&format, name);
                    const uint8_t bytes[4] = {1, 2, 3, 4};
                    const uint32_t size = 4;
                    EXPECT_EQ(writer->Write(bytes, &size), 0);
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
    }
    const auto files = FilesIn(folder.Path());
    EXPECT_EQ(files.size(), static_cast<size_t>(kThreads * kDumpsPerThread));
    for (const auto& file : files) {
        // 72 bytes are the 68-byte header plus the 4 bytes written.
        EXPECT_EQ(std::filesystem::file_size(file), 72u) << file;
    }
}

} // namespace
