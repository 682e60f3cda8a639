// Both hosts over what only the driver host's registry or the current folder
// gives: the preprocessing topology file found under the current folder (the
// library host's base driver path, the driver host's default one), and a
// second wake-word vendor mapped by samples/driver.reg.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "quorane/verify_status.h"
#include "tests/fixtures/output_folder.h"
#include "tests/fixtures/temporary_folder.h"
#include "tests/tools/verify/program_run.h"
#include "tests/tools/verify/sample_files.h"

namespace {

using verify_test::ProgramPlace;
using verify_test::ProgramRun;
using verify_test::RecordOf;
using verify_test::SamplePath;

// The second vendor that samples/driver.reg maps to its engine.
constexpr GUID kSecondVendor = {0x5E1C0A7D, 0x2B44, 0x4C8E, {0x9A, 0x31, 0x7F, 0x0D, 0x3C, 0x6B, 0x8E, 0x52}};

class VerifyProgramHostsTest : public ::testing::Test {
protected:
    // The sample description with its data files named by absolute path and
    // the edits applied.
    std::string WriteDescription(const std::string& name,
                                 const std::vector<std::pair<std::string, std::string>>& edits) const
    {
        std::string text = verify_test::ReadText(SamplePath("stand_in.toml"));
        for (const auto& [from, to] : edits) {
            const size_t at = text.find(from);
            EXPECT_NE(at, std::string::npos) << from;
            if (at != std::string::npos) {
                text.replace(at, from.size(), to);
            }
        }
        for (const char* data : {"hey_quorane.detector", "ok_quorane.detector"}) {
            const std::string quoted = verify_test::InQuotes(data);
            text.replace(text.find(quoted), quoted.size(), verify_test::InQuotes(SamplePath(data).string()));
        }
        const std::filesystem::path path = folder_.Path() / name;
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }

    ProgramRun Run(const std::vector<std::string>& arguments, const std::filesystem::path& workingFolder) const
    {
        return verify_test::RunVerifyProgram(arguments, folder_.Path(), ProgramPlace{workingFolder, {}});
    }

    static VerifyStatusRecord Fields(const std::vector<uint8_t>& record)
    {
        VerifyStatusRecord fields = DefaultVerifyStatusRecord();
        std::memcpy(&fields, record.data(), std::min(record.size(), sizeof(fields)));
        return fields;
    }

    fixtures::TemporaryFolder folder_;
};

TEST_F(VerifyProgramHostsTest, TheTopologyFileOfTheCurrentFolderServesBothHostsAlike)
{
    // Without "data" the preprocessing library gets the topology file
    // Cfg/aec_wov_str_def_2ch_in.tf under the base driver path.
    const std::string description =
        WriteDescription("topology.toml", {{"data = \"stand_in_preprocessing.txt\"\n", ""}});
    const std::filesystem::path working = folder_.Path() / "run";
    std::filesystem::create_directories(working / "Cfg");
    std::filesystem::copy_file(SamplePath("stand_in_preprocessing.txt"), working / "Cfg" / "aec_wov_str_def_2ch_in.tf");
    const std::string capture = SamplePath("loud_key_phrase.wav").string();

    const ProgramRun library = Run({"--json", "--host", "library", "--config", description, capture}, working);
    ASSERT_EQ(library.exitCode, 0) << library.err;
    // Twice through the driver host: a registry file without "BaseDriverPath"
    // leaves the default in place as well.
    const std::string registry = (folder_.Path() / "timeout.reg").string();
    std::ofstream(registry) << "Windows Registry Editor Version 5.00\n\n"
                               "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\QuoraneDrv\\Parameters]\n"
                               "\"ProcessingTiemout\"=dword:000007d0\n";
    for (const std::vector<std::string>& extra : {std::vector<std::string>{}, {"--registry", registry}}) {
        std::vector<std::string> arguments = {"--json", "--host", "driver"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        arguments.insert(arguments.end(), {"--config", description, capture});
        const ProgramRun driver = Run(arguments, working);
        ASSERT_EQ(driver.exitCode, 0) << driver.err;
        ASSERT_EQ(RecordOf(library).size(), sizeof(VerifyStatusRecord)) << library.out;
        EXPECT_EQ(RecordOf(driver), RecordOf(library));
    }
    EXPECT_EQ(uint32_t{Fields(RecordOf(library)).VerifyStatus.Status}, kVerifyStatusDetected);

    // Elsewhere there is no topology file: the current folder is the one read.
    const ProgramRun elsewhere = Run({"--host", "driver", "--config", description, capture}, folder_.Path());
    EXPECT_EQ(elsewhere.exitCode, 7) << elsewhere.err;
    EXPECT_NE(elsewhere.err.find((folder_.Path() / "Cfg" / "aec_wov_str_def_2ch_in.tf").string()), std::string::npos)
        << elsewhere.err;
}

TEST_F(VerifyProgramHostsTest, ASecondVendorIsVerifiedThroughTheSampleRegistryFile)
{
    // The sample maps the vendor to build/default/out/variants/..., relative
    // to the folder the host runs in: a folder where that path leads to this
    // build's deploy folder.
    const std::filesystem::path working = folder_.Path() / "checkout";
    std::filesystem::create_directories(working / "build" / "default");
    std::filesystem::create_directory_symlink(std::filesystem::absolute(fixtures::OutputFolder()),
                                              working / "build" / "default" / "out");
    const std::string description = WriteDescription(
        "second_vendor.toml",
        {{"vendor = \"{70FC3A9A-D1BE-43F6-972C-62C9062E2607}\"\nid = \"{5EEDC0DE-0001",
          "vendor = \"{5E1C0A7D-2B44-4C8E-9A31-7F0D3C6B8E52}\"\nid = \"{5EEDC0DE-0001"},
         {"\"stand_in_preprocessing.txt\"", verify_test::InQuotes(SamplePath("stand_in_preprocessing.txt").string())}});
    const std::string capture = SamplePath("loud_key_phrase.wav").string();

    const ProgramRun withRegistry = Run({"--json", "--host", "driver", "--registry", SamplePath("driver.reg").string(),
                                         "--config", description, capture},
                                        working);
    ASSERT_EQ(withRegistry.exitCode, 0) << withRegistry.err;
    const VerifyStatusRecord fields = Fields(RecordOf(withRegistry));
    EXPECT_EQ(uint32_t{fields.VerifyStatus.Status}, kVerifyStatusDetected);
    const GUID vendor = fields.DetectedVaId;
    const GUID phrase = fields.DetetedVaPhraseId;
    EXPECT_EQ(vendor, kSecondVendor);
    EXPECT_EQ(phrase, verify_test::kHeyQuorane);

    // Without the registry file the vendor has no engine.
    const ProgramRun without = Run({"--host", "driver", "--config", description, capture}, working);
    EXPECT_EQ(without.exitCode, 7) << without.err;
    EXPECT_NE(without.err.find("no engine for vendor {5E1C0A7D-2B44-4C8E-9A31-7F0D3C6B8E52}"), std::string::npos)
        << without.err;
}

} // namespace
