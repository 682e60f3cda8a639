/*
 * Runs a real DiagnosticsHub against a captured log, switchable settings and a temporary folder.
 * Configuration flags decide what the hub hands out: bit zero gives dump writers that leave WAV
 * files, and the value 4 gives timing lines, which a setting can also force on. Dumps are judged
 * by the files left once writer and hub are gone, timing lines by the captured messages. Flags
 * count when a writer or logger is made, while the session number also reaches loggers that
 * already exist.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/diagnostics/diagnostics_hub.h"
#include "core/diagnostics/null_dump_writer.h"
#include "core/diagnostics/performance_logger.h"
#include "core/diagnostics/wav_dump_writer.h"
#include "foundation/log_level.h"
#include "tests/core/diagnostics/diagnostics_test_support.h"
#include "tests/fixtures/temporary_folder.h"

namespace {

using diagnostics_tests::CapturedLogger;
using diagnostics_tests::FilesIn;
using diagnostics_tests::IsNullDumpWriter;
using diagnostics_tests::Mono16k;
using diagnostics_tests::EntriesOfLevel;
using diagnostics_tests::LoggedEntry;
using diagnostics_tests::SwitchableSettings;

constexpr GUID kPhrase = {0xA1B2C3D4, 0x0001, 0x0002, {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80}};
// The form in which the identifier opens a timing line: upper-case digits in braces, with the last
// eight bytes split into two and six.
const std::string kPhraseText = "{A1B2C3D4-0001-0002-1020-304050607080}";

// Each test runs in its own process, so the dump folder can be set through
// the environment that "%temp%" expands from.
class DiagnosticsHubTest : public ::testing::Test {
protected:
    void SetUp() override { setenv("TEMP", temp_.Path().c_str(), 1); }

    std::unique_ptr<DiagnosticsHub> MakeHub()
    {
        return std::make_unique<DiagnosticsHub>(captured_.Logger(), &settings_);
    }
    // Picks timing lines out of all information messages by their start. Lines for kPhrase open
    // with its text and lines for GUID_NULL with an empty name, hence the leading comma. A find
    // result of 0 means the match is at the start. Each call reads the log anew, so a vector
    // fetched earlier does not grow.
    std::vector<std::string> TimingLines() const
    {
        std::vector<std::string> messages;
        for (const LoggedEntry& line : EntriesOfLevel(captured_, OZLLogger::kLogLevelInformation)) {
            if (line.message.find(kPhraseText) == 0 || line.message.find(", ") == 0) {
                messages.push_back(line.message);
            }
        }
        return messages;
    }

    // The hub is given pointers to the log and the settings. Tests keep it in a local variable, so
    // it is gone before these members are destroyed.
    fixtures::TemporaryFolder temp_;
    CapturedLogger captured_;
    SwitchableSettings settings_;
};

TEST_F(DiagnosticsHubTest, DumpsLandInTheTemporaryFolderOnlyWhileBitZeroIsSet)
{
    const tWAVEFORMATEX format = Mono16k();
    const uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
    const uint32_t size = 6;
    {
        auto hub = MakeHub();
        // The factory handed out at the start serves for the hub's whole
        // life: the dumps below are made through it after new sessions and flags.
        IDiagnosticsFactory* factory = hub->GetFactory();
        EXPECT_EQ(factory, static_cast<IDiagnosticsFactory*>(hub.get()));
        // No flags have been set yet, so a new hub starts with dumps off.
        EXPECT_TRUE(IsNullDumpWriter(factory->CreateDumpWriter(&format, "RAW")));

        hub->NewSession();
        hub->SetFlags(1);
        EXPECT_EQ(hub->GetFactory(), factory);
        {
            auto writer = factory->CreateDumpWriter(&format, "RAW");
            EXPECT_FALSE(IsNullDumpWriter(writer));
            EXPECT_EQ(writer->Write(bytes, &size), 0);
            // Nothing reaches the disk while the dump is open.
            EXPECT_TRUE(FilesIn(temp_.Path()).empty());
        }

        // 4 is binary 100, so bit zero is clear and the next writer is a null one. Its Write still
        // returns 0, so callers need no special case.
        hub->SetFlags(4);
        auto off = factory->CreateDumpWriter(&format, "OFF");
        EXPECT_TRUE(IsNullDumpWriter(off));
        EXPECT_EQ(off->Write(bytes, &size), 0);
    }
    // Looked at after the hub's scope has closed. Of the three writers made, only the one created
    // under flag 1 leaves a file.
    const auto files = FilesIn(temp_.Path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_THAT(files[0].filename().string(), ::testing::MatchesRegex("det_[0-9_]+_RAW\\.wav"));
    EXPECT_EQ(std::filesystem::file_size(files[0]), 74u);
}

struct FolderLengthCase {
    size_t length;
    bool dumps;
};

// GoogleTest finds this function through the argument's type and uses it to print the parameter;
// otherwise it would show the struct's raw bytes.
void PrintTo(const FolderLengthCase& value, std::ostream* out)
{
    *out << value.length;
}

class DiagnosticsHubFolderLengthTest : public DiagnosticsHubTest,
                                       public ::testing::WithParamInterface<FolderLengthCase> {};

// The temporary folder's expansion gets 260 characters, its terminator
// included: a folder of 259 takes the dumps, a longer one none.
TEST_P(DiagnosticsHubFolderLengthTest, DumpsOnlyIntoATemporaryFolderThatFits)
{
    const std::filesystem::path folder = temp_.FolderOfLength(GetParam().length);
    // Makes sure the folder has exactly the wanted length, as one character decides the outcome.
    ASSERT_EQ(folder.string().size(), GetParam().length);
    // Replaces the value from SetUp and has to come before the hub is made and used.
    setenv("TEMP", folder.c_str(), 1);
    {
        auto hub = MakeHub();
        hub->SetFlags(1);
        const tWAVEFORMATEX format = Mono16k();
        auto writer = hub->GetFactory()->CreateDumpWriter(&format, "RAW");
        EXPECT_EQ(IsNullDumpWriter(writer), !GetParam().dumps);
        const uint8_t bytes[2] = {1, 2};
        const uint32_t size = 2;
        writer->Write(bytes, &size);
    }
    EXPECT_EQ(FilesIn(folder).size(), GetParam().dumps ? 1u : 0u);
}

// 259 characters and the terminator fill the 260 exactly, while 260 characters would need 261. The
// length serves as the test name, which must be unique.
INSTANTIATE_TEST_SUITE_P(Lengths, DiagnosticsHubFolderLengthTest,
                         ::testing::Values(FolderLengthCase{259, true}, FolderLengthCase{260, false},
                                           FolderLengthCase{300, false}),
                         [](const auto& info) { return std::to_string(info.param.length); });

TEST_F(DiagnosticsHubTest, TimingLinesFollowTheConfigurationFlags)
{
    auto hub = MakeHub();
    const auto before = hub->GetPerformanceLogger(kPhrase);
    before->Log(0, "off");
    EXPECT_TRUE(TimingLines().empty());

    hub->SetFlags(4);
    // The hub keeps one logger per identifier, so asking again returns the first object with the
    // choice it was made with.
    const auto same = hub->GetPerformanceLogger(kPhrase);
    EXPECT_EQ(same, before);
    // The logger made while lines were off stays silent.
    same->Log(0, "still off");
    EXPECT_TRUE(TimingLines().empty());

    // An identifier not used before, so this logger is created under the new flags and writes.
    const auto other = hub->GetPerformanceLogger(GUID_NULL);
    other->Log(0, "on");
    ASSERT_EQ(TimingLines().size(), 1u);
    // After the empty name come the session, still 0, the fixed 10000000 and the number passed to
    // Log.
    EXPECT_THAT(TimingLines()[0], ::testing::StartsWith(", 0, 10000000, 0, "));
}

TEST_F(DiagnosticsHubTest, SettingKeepsTimingLinesOnWhateverTheConfiguration)
{
    settings_.enablePerformanceLogger = true;
    auto hub = MakeHub();
    hub->GetPerformanceLogger(kPhrase)->Log(0, "first");
    // Clearing all flags must not silence a logger made afterwards, because the setting alone is
    // enough.
    hub->SetFlags(0);
    hub->GetPerformanceLogger(GUID_NULL)->Log(0, "second");
    const auto lines = TimingLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[0], ::testing::StartsWith(kPhraseText + ", 0, "));
    EXPECT_THAT(lines[0], ::testing::EndsWith(", first"));
    EXPECT_THAT(lines[1], ::testing::EndsWith(", second"));

    // The setting brings timing lines only, never dumps.
    const tWAVEFORMATEX format = Mono16k();
    EXPECT_TRUE(IsNullDumpWriter(hub->GetFactory()->CreateDumpWriter(&format, "RAW")));
}

TEST_F(DiagnosticsHubTest, SessionsCountUpAndReachEveryLogger)
{
    settings_.enablePerformanceLogger = true;
    auto hub = MakeHub();
    const auto logger = hub->GetPerformanceLogger(kPhrase);
    // The end of a verification does not count as a new session: the line logged next still
    // carries 0.
    hub->OnVerifyDone();
    logger->Log(1, "a");
    hub->NewSession();
    hub->NewSession();
    hub->OnVerifyDone();
    // The logger was made in session 0 but writes 2 after two NewSession calls, so it follows the
    // hub's count. The 1 and the 640 in the line are the arguments given here.
    logger->InvokeWithLogs(1, "Verify", [] {}, 640);
    // A logger created late starts with the current session 2 and not with 0.
    hub->GetPerformanceLogger(GUID_NULL)->Log(1, "b");
    const auto lines = TimingLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_THAT(lines[0], ::testing::StartsWith(kPhraseText + ", 0, "));
    EXPECT_THAT(lines[1], ::testing::StartsWith(kPhraseText + ", 2, 10000000, 1, Verify, 640, "));
    EXPECT_THAT(lines[2], ::testing::StartsWith(", 2, "));
}

} // namespace
