/*
 * Pins down what DefaultSettingsProvider answers when nothing is configured: fixed values, a
 * refusal for both engine path queries, and the process's current directory as base driver path.
 * The path tests move the whole process into a folder of a chosen length and compare the result
 * with that folder's name. Capacities are counted in bytes and must leave room for the terminator,
 * so the tests probe both sides of that limit. Since the current directory is shared by the
 * process, each test that changes it puts the old one back.
 */
#include "foundation/default_settings_provider.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "temp_folder.h"

namespace {

TEST(DefaultSettingsProviderTest, AnswersTheBuiltInDefaults)
{
    DefaultSettingsProvider provider;
    ISettingsProvider& settings = provider;
    EXPECT_EQ(settings.GetProcessingTimeout(), 2000u);
    EXPECT_EQ(settings.GetSelfTriggerTimeout(), 200u);
    EXPECT_EQ(settings.GetBurstProcessingMask(), 0u);
    EXPECT_EQ(settings.GetWweDllVaPhraseId(), GUID_NULL);
    EXPECT_FALSE(settings.GetLogKpdStatistics());
    EXPECT_EQ(settings.GetSilenceStability10ms(), 100u);
    EXPECT_EQ(settings.GetNonSilenceStability10ms(), 5u);
    EXPECT_FALSE(settings.GetEnablePerformanceLogger());
}

TEST(DefaultSettingsProviderTest, EnginePathsAreNotSupportedAndOutputsStayUntouched)
{
    DefaultSettingsProvider provider;
    wchar_t buffer[8] = {L'k', L'e', L'e', L'p', 0};
    // This is a size in bytes, not characters. It is compared again below, because a refused query
    // must leave the capacity alone as well as the text.
    uint16_t capacity = sizeof(buffer);
    EXPECT_EQ(provider.GetWweDllPath(buffer, &capacity), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(std::wstring(buffer), L"keep");
    EXPECT_EQ(capacity, sizeof(buffer));
    std::string path = "keep";
    const GUID vendor = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    EXPECT_EQ(provider.GetWweDllPathForVendor(vendor, path), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(path, "keep");
}

// Runs the test in a current directory of a chosen length.
class BaseDriverPathTest : public ::testing::Test {
protected:
    void SetUp() override { previous_ = std::filesystem::current_path(); }
    // TearDown runs before folder_ is destroyed, so the process has already left the folder by
    // then.
    void TearDown() override { std::filesystem::current_path(previous_); }

    // Enters a folder below the temporary one whose full path has exactly length characters.
    std::wstring EnterFolderOfLength(size_t length)
    {
        const std::filesystem::path path = folder_.FolderOfLength(length);
        // The failure is recorded without ending the test: the caller goes on with an empty
        // string, and the current directory stays as it was.
        if (path.empty()) {
            ADD_FAILURE() << "no folder of " << length << " characters below " << folder_.Path();
            return {};
        }
        std::filesystem::current_path(path);
        return path.wstring();
    }

    foundation_tests::TempFolder folder_;
    std::filesystem::path previous_;
};

TEST_F(BaseDriverPathTest, DeliversTheCurrentDirectoryWhenItFits)
{
    const std::wstring directory = EnterFolderOfLength(100);
    // Bytes including the terminator: with 4-byte wide characters, 100 characters need 101 * 4 =
    // 404.
    const size_t needed = (directory.size() + 1) * sizeof(wchar_t);

    std::vector<wchar_t> exact(directory.size() + 1, L'#');
    uint16_t capacity = static_cast<uint16_t>(needed);
    EXPECT_EQ(DefaultSettingsProvider().GetBaseDriverPath(exact.data(), &capacity), STATUS_SUCCESS);
    EXPECT_EQ(std::wstring(exact.data()), directory);
    EXPECT_EQ(capacity, needed) << "the capacity is left as it was";

    std::vector<wchar_t> small(directory.size() + 1, L'#');
    // One byte short, 403 in the example above, is already refused, and not even a part of the
    // path is written.
    capacity = static_cast<uint16_t>(needed - 1);
    EXPECT_EQ(DefaultSettingsProvider().GetBaseDriverPath(small.data(), &capacity), STATUS_BUFFER_TOO_SMALL);
    EXPECT_TRUE(std::all_of(small.begin(), small.end(), [](wchar_t c) { return c == L'#'; }));
}

// The topology loader passes a buffer of 260 wide characters.
TEST_F(BaseDriverPathTest, ATopologyBufferHoldsAt259Characters)
{
    constexpr uint16_t kTopologyCapacity = 260 * sizeof(wchar_t);
    wchar_t buffer[260];
    uint16_t capacity = kTopologyCapacity;

    const std::wstring fits = EnterFolderOfLength(259);
    EXPECT_EQ(DefaultSettingsProvider().GetBaseDriverPath(buffer, &capacity), STATUS_SUCCESS);
    EXPECT_EQ(std::wstring(buffer), fits);

    // 260 characters need 261 with the terminator, one more than the buffer has, whereas 259
    // filled it exactly.
    EnterFolderOfLength(260);
    EXPECT_EQ(DefaultSettingsProvider().GetBaseDriverPath(buffer, &capacity), STATUS_BUFFER_TOO_SMALL);
}

TEST(DefaultSettingsProviderFailureTest, AVanishedCurrentDirectoryThrows)
{
    // Read while the current directory still exists; once it is gone, this call would throw too.
    const std::filesystem::path previous = std::filesystem::current_path();
    {
        // The folder goes away at the end of this scope while the process is still in it, which
        // leaves a current directory without a path.
        foundation_tests::TempFolder folder;
        std::filesystem::current_path(folder.Path());
    }
    wchar_t buffer[260];
    uint16_t capacity = sizeof(buffer);
    EXPECT_THROW(DefaultSettingsProvider().GetBaseDriverPath(buffer, &capacity), std::filesystem::filesystem_error);
    std::filesystem::current_path(previous);
}

} // namespace
