// The framework host program run as a user runs it: every bad invocation ends
// with its exit code and a message that names the program and the reason,
// and none of them hangs or aborts.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/fixtures/output_folder.h"
#include "tests/fixtures/program_run.h"
#include "tests/fixtures/temporary_folder.h"

namespace {

const std::string kHeader = "Windows Registry Editor Version 5.00\r\n\r\n";

// A registry file with one key `levels` names below the hive, after one line
// of header and one empty line.
std::string DeepKeyFile(size_t levels)
{
    std::string text = kHeader + "[HKEY_LOCAL_MACHINE";
    for (size_t level = 0; level < levels; ++level) {
        text += "\\k";
    }
    return text + "]\r\n\"A\"=dword:00000001\r\n";
}

// One invocation: its arguments (given the test's folder), the exit code and
// what its output must hold.
struct Invocation {
    const char* name;
    std::function<std::vector<std::string>(const std::filesystem::path&)> arguments;
    int exitCode;
    std::string message; // on standard error, or on standard output for exit code 0
    fixtures::ProgramPlace place = {};
};

void PrintTo(const Invocation& value, std::ostream* out)
{
    *out << value.name;
}

std::filesystem::path WriteFile(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

class FrameworkHostProgramTest : public ::testing::TestWithParam<Invocation> {
protected:
    fixtures::ProgramRun Run(const std::vector<std::string>& arguments, const fixtures::ProgramPlace& place = {})
    {
        return fixtures::RunProgram(QUORANE_FRAMEWORK_HOST_PROGRAM, arguments, folder_.Path(), 50, place);
    }

    fixtures::TemporaryFolder folder_;
};

TEST_P(FrameworkHostProgramTest, EndsWithItsExitCodeAndMessage)
{
    const fixtures::ProgramRun run = Run(GetParam().arguments(folder_.Path()), GetParam().place);
    EXPECT_EQ(run.exitCode, GetParam().exitCode) << run.err;
    const std::string& output = GetParam().exitCode == 0 ? run.out : run.err;
    EXPECT_NE(output.find(GetParam().message), std::string::npos) << "stdout: " << run.out << "\nstderr: " << run.err;
    if (GetParam().exitCode != 0) {
        EXPECT_EQ(run.err.rfind("quorane_framework_host: ", 0), 0u) << run.err;
    }
}

std::vector<std::string> Registry(const std::filesystem::path& file)
{
    return {"--registry", file.string()};
}

INSTANTIATE_TEST_SUITE_P(
    Invocations, FrameworkHostProgramTest,
    ::testing::Values(
        Invocation{"FIFO",
                   [](const std::filesystem::path& folder) {
                       const std::filesystem::path fifo = folder / "driver.reg";
                       EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
                       return Registry(fifo);
                   },
                   4, "driver.reg is a FIFO"},
        Invocation{"directory", [](const std::filesystem::path& folder) { return Registry(folder); }, 4,
                   "is a directory"},
        Invocation{"device", [](const std::filesystem::path&) { return Registry("/dev/zero"); }, 4,
                   "--registry /dev/zero is a device"},
        Invocation{"missing file",
                   [](const std::filesystem::path& folder) { return Registry(folder / "missing.reg"); }, 4,
                   "missing.reg no such file"},
        Invocation{"sparse file beyond 64 MiB",
                   [](const std::filesystem::path& folder) {
                       const std::filesystem::path file = WriteFile(folder / "large.reg", kHeader);
                       std::filesystem::resize_file(file, (uint64_t{64} << 20) + 1);
                       return Registry(file);
                   },
                   4, "large.reg is larger than 64 MiB (67108865 bytes)"},
        Invocation{"malformed file",
                   [](const std::filesystem::path& folder) {
                       return Registry(WriteFile(folder / "bad.reg", kHeader + "[HKEY_LOCAL_MACHINE\\Software\\T]\r\n"
                                                                               "\"A\"=dword:1\r\n"));
                   },
                   4, "bad.reg: line 4: a dword value needs eight hex digits; nothing was loaded"},
        Invocation{"key 513 levels deep",
                   [](const std::filesystem::path& folder) {
                       return Registry(WriteFile(folder / "deep.reg", DeepKeyFile(513)));
                   },
                   4, "deep.reg: line 3: a key path may be at most 512 levels deep"},
        Invocation{"key a million levels deep",
                   [](const std::filesystem::path& folder) {
                       return Registry(WriteFile(folder / "deeper.reg", DeepKeyFile(1000000)));
                   },
                   4, "deeper.reg: line 3: a key path may be at most 512 levels deep"},
        Invocation{"unknown option", [](const std::filesystem::path&) { return std::vector<std::string>{"--bogus"}; },
                   2, "--bogus"},
        Invocation{"option without its value",
                   [](const std::filesystem::path&) { return std::vector<std::string>{"--registry"}; }, 2,
                   "--registry"},
        Invocation{"malformed trace setting",
                   [](const std::filesystem::path&) { return std::vector<std::string>{"--trace", "x"}; }, 2,
                   "--trace: expected LEVEL[:FLAGS]"},
        Invocation{"empty trace setting",
                   [](const std::filesystem::path&) { return std::vector<std::string>{"--trace", ""}; }, 2,
                   "--trace: expected LEVEL[:FLAGS]"},
        Invocation{"trace level above 5",
                   [](const std::filesystem::path&) { return std::vector<std::string>{"--trace", "6"}; }, 2,
                   "--trace: expected LEVEL[:FLAGS], a level of 1 to 5"},
        Invocation{"trace flags with an octal look",
                   [](const std::filesystem::path&) { return std::vector<std::string>{"--trace", "4:08"}; }, 0,
                   "GetVersion: status 0x00000000"},
        Invocation{"empty registry file name",
                   [](const std::filesystem::path&) { return std::vector<std::string>{"--registry", ""}; }, 2,
                   "--registry: an empty name names no file"},
        Invocation{"answer to a full standard output",
                   [](const std::filesystem::path&) { return std::vector<std::string>{}; }, 1,
                   "cannot write the answer to standard output", fixtures::ProgramPlace{{}, {}, 0, "/dev/full"}},
        Invocation{"version", [](const std::filesystem::path&) { return std::vector<std::string>{"--version"}; }, 0,
                   "quorane_framework_host 1.3"},
        Invocation{"help lists the exit codes and the environment",
                   [](const std::filesystem::path&) { return std::vector<std::string>{"--help"}; }, 0,
                   "2 command line"},
        Invocation{"a key 512 levels deep loads",
                   [](const std::filesystem::path& folder) {
                       return Registry(WriteFile(folder / "deepest.reg", DeepKeyFile(512)));
                   },
                   0, "GetVersion: status 0x00000000"}));

// A deploy folder whose QuoraneDrv.dll is no regular file: the driver does
// not load, at once, and the program ends as for any driver that does not.
TEST_F(FrameworkHostProgramTest, ADriverThatIsNoRegularFileDoesNotLoad)
{
    struct StandIn {
        const char* what;
        void (*make)(const std::filesystem::path& path);
        const char* kind; // as the load error names it
    };
    const StandIn standIns[] = {
        {"a FIFO",
         [](const std::filesystem::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << std::strerror(errno); },
         "is a FIFO"},
        {"a directory", [](const std::filesystem::path& path) { ASSERT_TRUE(std::filesystem::create_directory(path)); },
         "is a directory"},
    };
    for (const StandIn& standIn : standIns) {
        SCOPED_TRACE(standIn.what);
        const std::filesystem::path deploy = folder_.Path() / ("deploy with " + std::string(standIn.what));
        fixtures::LinkOutputFolderWithout(deploy, "QuoraneDrv.dll");
        standIn.make(deploy / "QuoraneDrv.dll");
        fixtures::ProgramPlace place;
        place.deployFolder = deploy;
        const fixtures::ProgramRun run =
            fixtures::RunProgram(QUORANE_FRAMEWORK_HOST_PROGRAM, {}, folder_.Path(), 50, place);
        EXPECT_EQ(run.exitCode, 6) << run.err;
        EXPECT_EQ(run.err, "quorane_framework_host: driver load failed: 0xC0000142 " +
                               (deploy / "QuoraneDrv.dll").string() + ": " + standIn.kind + "\n");
    }
}

TEST_F(FrameworkHostProgramTest, HelpNamesTheEnvironment)
{
    const fixtures::ProgramRun run = Run({"--help"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.out.find("QUORANE_OUTPUT_DIR"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("QUORANE_TRACE"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("64 MiB"), std::string::npos) << run.out;
}

TEST_F(FrameworkHostProgramTest, HelpListsOnlyTheExitCodesItEndsWith)
{
    const fixtures::ProgramRun run = Run({"--help"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.out.find("Exit codes: 0 done, 1 internal error, 2 command line, 4 configuration, data or registry "
                           "file, 6 the system cannot be loaded or initialised, 7 the system answered a request with "
                           "a failure status.\n"),
              std::string::npos)
        << run.out;
}

// Sanitizers reserve more address space than any bound on it leaves.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Out of memory is a message and exit code 1, never an abort: a 40 MiB text
// value takes four times its size as wide text, beyond a 150 MB address space.
TEST_F(FrameworkHostProgramTest, OutOfMemoryEndsWithAMessage)
{
    if (kSanitized) {
        GTEST_SKIP() << "an address-space bound does not work under a sanitizer";
    }
    const std::filesystem::path file =
        WriteFile(folder_.Path() / "large_text.reg",
                  kHeader + "[HKEY_LOCAL_MACHINE\\Software\\T]\r\n\"T\"=\"" + std::string(40u << 20, 'a') + "\"\r\n");
    const fixtures::ProgramRun run =
        fixtures::RunProgram("/bin/sh",
                             {"-c", "ulimit -v 150000 && exec \"$0\" --registry \"$1\"", QUORANE_FRAMEWORK_HOST_PROGRAM,
                              file.string()},
                             folder_.Path());
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_EQ(run.err, "quorane_framework_host: out of memory\n");
}

} // namespace
