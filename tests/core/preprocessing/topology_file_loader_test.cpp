// Topology files: the file name from the channel count and the echo
// cancellation choice, the "Cfg" folder under the base driver path, the
// whole file in a tagged block, and the failures that hand out no block.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/preprocessing/topology_file_loader.h"
#include "foundation/i_settings_provider.h"
#include "foundation/pool_tags.h"
#include "tests/fixtures/recording_memory_framework.h"
#include "tests/fixtures/temporary_folder.h"

namespace {

// Checks the topology loader against real files in a temporary folder. This settings fake supplies
// the base path; the loader adds the Cfg folder and a file name chosen by channel count and echo
// cancellation, then reads the file into an allocated block. After a successful load the block
// belongs to the test, which has to free it. The base path, its status and the noted capacity are
// what the tests vary or read, while the other settings give fixed answers.
class FolderSettings : public ISettingsProvider {
public:
    std::wstring basePath;
    NTSTATUS baseStatus = STATUS_SUCCESS;
    uint16_t capacitySeen = 0;

    NTSTATUS GetBaseDriverPath(wchar_t* buffer, uint16_t* capacity) override
    {
        capacitySeen = *capacity;
        if (baseStatus != STATUS_SUCCESS) {
            return baseStatus;
        }
        // The capacity is in bytes and must cover the terminator: with two-byte characters, a path
        // of 10 needs 22 bytes.
        if ((basePath.size() + 1) * sizeof(wchar_t) > *capacity) {
            return STATUS_BUFFER_TOO_SMALL;
        }
        // The copy writes no terminator, so the next line has to add it.
        basePath.copy(buffer, basePath.size());
        buffer[basePath.size()] = L'\0';
        return STATUS_SUCCESS;
    }
    uint32_t GetProcessingTimeout() override { return 2000; }
    uint32_t GetSelfTriggerTimeout() override { return 200; }
    NTSTATUS GetWweDllPath(wchar_t*, uint16_t*) override { return STATUS_NOT_SUPPORTED; }
    uint32_t GetBurstProcessingMask() override { return 0; }
    GUID GetWweDllVaPhraseId() override { return GUID_NULL; }
    NTSTATUS GetWweDllPathForVendor(const GUID&, std::string&) override { return STATUS_NOT_SUPPORTED; }
    bool GetLogKpdStatistics() override { return false; }
    uint32_t GetSilenceStability10ms() override { return 100; }
    uint32_t GetNonSilenceStability10ms() override { return 5; }
    bool GetEnablePerformanceLogger() override { return false; }
};

class TopologyFileLoaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetAllocationMode(GetAllocationMode(), false);
        settings_.basePath = folder_.Path().wstring();
        std::filesystem::create_directories(folder_.Path() / "Cfg");
    }
    // The temporary stream is closed at the end of the statement, so the content is complete on
    // disk before a load. Opening it truncates an existing file, and binary mode keeps line ends
    // as they are.
    void Write(const std::string& name, const std::string& content)
    {
        std::ofstream(folder_.Path() / "Cfg" / name, std::ios::binary) << content;
    }
    NTSTATUS Load(uint16_t channels, uint8_t aec, MemoryBlockRecord* record)
    {
        return loader_.Load(&channels, &aec, record);
    }

    fixtures::TemporaryFolder folder_;
    FolderSettings settings_;
    // Holds the address of the settings, which are declared before it and so are destroyed after
    // it.
    TopologyFileLoader loader_{&settings_};
};

struct FileCase {
    uint16_t channels;
    uint8_t aec;
    const char* file;
};

// Any nonzero choice selects the echo cancellation file, as the 7 shows, and zero selects the
// bypass file. The channel count is written in decimal without padding: 4 gives str_4ch and 12
// gives str_12ch.
TEST_F(TopologyFileLoaderTest, ReadsTheFileOfTheLayoutWhole)
{
    const FileCase cases[] = {
        {4, 1, "aec_wov_str_def_4ch_in.tf"},
        {4, 0, "str_4ch_in_1_out_bypass.tf"},
        {2, 7, "aec_wov_str_def_2ch_in.tf"},
        {12, 0, "str_12ch_in_1_out_bypass.tf"},
    };
    for (const FileCase& entry : cases) {
        const std::string content = std::string("topology of ") + entry.file;
        Write(entry.file, content);
        MemoryBlockRecord record;
        ASSERT_EQ(Load(entry.channels, entry.aec, &record), STATUS_SUCCESS) << entry.file;
        // The block is exactly as long as the file, with no terminator added, so the text is
        // rebuilt from pointer and size.
        ASSERT_EQ(record.size, content.size());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.data), record.size), content);
        // Each successful load allocates anew, so the block is freed before the record goes out of
        // scope.
        FreeMemoryBlock(GetAllocationMode(), record);
    }
    // The capacity counts bytes of 260 wide characters.
    EXPECT_EQ(settings_.capacitySeen, 260 * sizeof(wchar_t));
}

TEST_F(TopologyFileLoaderTest, NoMicrophoneChannelsIsTheFirstParameter)
{
    MemoryBlockRecord record;
    // Zero channels are refused by a status that names the first argument, and the record keeps
    // its null data.
    EXPECT_EQ(Load(0, 1, &record), STATUS_INVALID_PARAMETER_1);
    EXPECT_EQ(record.data, nullptr);
}

TEST_F(TopologyFileLoaderTest, FailuresHandOutNoBlock)
{
    MemoryBlockRecord record;
    // Three channels are a valid count, but no such file was written; the test asks for some
    // failure, not for a particular code.
    EXPECT_LT(Load(3, 1, &record), 0); // no such file
    EXPECT_EQ(record.data, nullptr);
    EXPECT_EQ(record.size, 0u);

    // The file for two channels does exist this time, so the failure can come just from the base
    // path, and its status must be passed on unchanged.
    settings_.baseStatus = STATUS_BUFFER_TOO_SMALL;
    Write("aec_wov_str_def_2ch_in.tf", "data");
    EXPECT_EQ(Load(2, 1, &record), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(record.data, nullptr);
}

// The loader keeps no copy between calls. The second text is longer than the first, so a reused
// size or block would be noticed.
TEST_F(TopologyFileLoaderTest, AChangedFileIsReadAnew)
{
    Write("str_2ch_in_1_out_bypass.tf", "first");
    MemoryBlockRecord record;
    ASSERT_EQ(Load(2, 0, &record), STATUS_SUCCESS);
    FreeMemoryBlock(GetAllocationMode(), record);
    Write("str_2ch_in_1_out_bypass.tf", "second version");
    ASSERT_EQ(Load(2, 0, &record), STATUS_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.data), record.size), "second version");
    FreeMemoryBlock(GetAllocationMode(), record);
}

} // namespace

namespace {

TEST(TopologyFileMemory, IsAPagedBlockTaggedForTopologyFiles)
{
    // The recording framework is set up before the load, so that it sees the allocation.
    fixtures::RecordingMemoryFramework framework;
    fixtures::TemporaryFolder folder;
    std::filesystem::create_directories(folder.Path() / "Cfg");
    std::ofstream(folder.Path() / "Cfg" / "aec_wov_str_def_2ch_in.tf", std::ios::binary) << "12345678";
    FolderSettings settings;
    settings.basePath = folder.Path().wstring();
    TopologyFileLoader loader(&settings);
    const uint16_t channels = 2;
    const uint8_t aec = 1;
    MemoryBlockRecord record;
    ASSERT_EQ(loader.Load(&channels, &aec, &record), STATUS_SUCCESS);
    const auto live = framework.Live();
    // One live block means that the loader left no other recorded allocation behind.
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0].poolType, kPoolTypePaged);
    EXPECT_EQ(live[0].tag, MakePoolTag("QVmc"));
    // The eight characters written above, again without a terminator.
    EXPECT_EQ(live[0].size, 8u);
    // Freed before allocations are refused, since the same record is used for the next load.
    FreeMemoryBlock(GetAllocationMode(), record);

    // From here on allocations fail. The file is still readable, so the status must be the
    // allocator's own, and the record must hold no block.
    framework.RefuseFrom(0, STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(loader.Load(&channels, &aec, &record), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(record.data, nullptr);
}

} // namespace
