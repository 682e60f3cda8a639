// The framework host program run as a user runs it: every bad invocation ends
// with its exit code and a message that names the program and the reason,
// and none of them hangs or aborts.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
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

// `levels` names of a key path, each after its backslash.
std::string Below(size_t levels)
{
    std::string path;
    // Below(2) gives "\k\k", and Below(0) gives an empty string, which leaves the text before it
    // as the whole path.
    for (size_t level = 0; level < levels; ++level) {
        path += "\\k";
    }
    return path;
}

// A registry file with one key `levels` names below the hive, after one line
// of header and one empty line.
std::string DeepKeyFile(size_t levels)
{
    return kHeader + "[HKEY_LOCAL_MACHINE" + Below(levels) + "]\r\n\"A\"=dword:00000001\r\n";
}

// A registry file written key by key and value by value, counting what the
// file's bounds count.
class RegistryText {
public:
    // A key below HKEY_LOCAL_MACHINE.
    RegistryText& Key(const std::string& path)
    {
        text_ += "[HKEY_LOCAL_MACHINE\\" + path + "]\r\n";
        // 19 is the length of "HKEY_LOCAL_MACHINE\", hive name and backslash. Key("V") therefore
        // counts 20 characters, which the cases at the character bound subtract from 4194304.
        characters_ += 19 + path.size();
        ++keys_;
        return *this;
    }
    RegistryText& Value(const std::string& name, const std::string& data = "\"\"")
    {
        // Name and data are written as they are, without escaping, so the data must bring its own
        // quotes and a name must hold neither quotes nor backslashes.
        text_ += "\"" + name + "\"=" + data + "\r\n";
        // Only the name counts towards the characters; the data costs file size alone.
        characters_ += name.size();
        return *this;
    }
    // Keys `levels` below the hive, the first name told apart by the key's
    // number in the file, so that each makes keys of its own.
    RegistryText& DeepKeys(size_t count, size_t levels)
    {
        for (size_t i = 0; i < count; ++i) {
            // Called first on a new text, DeepKeys(2, 3) writes 0\k\k and 1\k\k. The number is
            // read before Key raises it. The numbered name is itself one level, hence levels - 1;
            // levels must be at least 1, or the subtraction wraps to a huge count.
            Key(std::to_string(keys_) + Below(levels - 1));
        }
        return *this;
    }
    // Values of the last key, named by number.
    RegistryText& Values(size_t count)
    {
        for (size_t i = 0; i < count; ++i) {
            // The names start at 0 on each call, so a second call for the same key would repeat
            // them.
            Value(std::to_string(i));
        }
        return *this;
    }
    size_t Characters() const
    {
        return characters_;
    }
    // The text, filled up to `bytes` with one text value of the last key: of
    // all data, text costs the most, held wide.
    std::string FilledTo(size_t bytes) const
    {
        // This is the line with no data in it, measured so that the filling comes out at exactly
        // the wanted size. It is 8 bytes long, so the text must be at least 8 bytes shorter than
        // the size asked for, or the subtraction below wraps. The callers stop adding lines early
        // enough to leave that room. The extra value is in the returned copy only and is not
        // counted by Characters().
        const std::string value = "\"t\"=\"\"\r\n";
        return text_ + "\"t\"=\"" + std::string(bytes - text_.size() - value.size(), 'a') + "\"\r\n";
    }
    const std::string& Text() const
    {
        return text_;
    }

private:
    std::string text_ = kHeader;
    size_t characters_ = 0;
    size_t keys_ = 0;
};

// One invocation: its arguments (given the test's folder), the exit code and
// what its output must hold.
struct Invocation {
    const char* name;
    // A function rather than a finished list, because the folder exists only once the test runs.
    // It also creates the files a case needs, so the large ones are built one case at a time.
    std::function<std::vector<std::string>(const std::filesystem::path&)> arguments;
    int exitCode;
    std::string message; // on standard error, or on standard output for exit code 0
    // Left empty by nearly all cases; the one about a full standard output uses it to send the
    // output to /dev/full.
    fixtures::ProgramPlace place = {};
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name; without it, a
// failure would print the bytes of the structure.
void PrintTo(const Invocation& value, std::ostream* out)
{
    *out << value.name;
}

std::filesystem::path WriteFile(const std::filesystem::path& path, const std::string& text)
{
    // The stream is a temporary that is flushed and closed at the end of this statement, so the
    // text is on disk before a program is given the path. Binary mode keeps the line ends as
    // written.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// The TEST_F tests below share this fixture for its folder and Run. They must not call GetParam(),
// which has a value only in the TEST_P cases.
class FrameworkHostProgramTest : public ::testing::TestWithParam<Invocation> {
protected:
    fixtures::ProgramRun Run(const std::vector<std::string>& arguments, const fixtures::ProgramPlace& place = {})
    {
        return fixtures::RunProgram(QUORANE_FRAMEWORK_HOST_PROGRAM, arguments, folder_.Path(), 50, place);
    }

    // GoogleTest makes a new fixture for each test, so cases that use the same file name, such as
    // keys.reg, do not meet each other's files.
    fixtures::TemporaryFolder folder_;
};

TEST_P(FrameworkHostProgramTest, EndsWithItsExitCodeAndMessage)
{
    const fixtures::ProgramRun run = Run(GetParam().arguments(folder_.Path()), GetParam().place);
    EXPECT_EQ(run.exitCode, GetParam().exitCode) << run.err;
    // An invocation that succeeds is judged by its standard output, one that fails by its standard
    // error.
    const std::string& output = GetParam().exitCode == 0 ? run.out : run.err;
    EXPECT_NE(output.find(GetParam().message), std::string::npos) << "stdout: " << run.out << "\nstderr: " << run.err;
    if (GetParam().exitCode != 0) {
        // Searching backwards from position 0 can match only at the very start, so the message
        // must begin with the program's name and not merely hold it.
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
                       // EXPECT and not ASSERT: a failing ASSERT returns without a value, which a
                       // function that returns a list cannot do. Nothing ever writes to this FIFO,
                       // so a plain blocking open for reading would wait forever.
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
                       // Growing the file writes no data, so the case needs hardly any disk space.
                       // 64 MiB are 67108864 bytes, and one more gives the 67108865 in the
                       // message.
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
                       // A million names are also more than the 262144 a file may hold in all, yet
                       // the message must be the one about depth: a single path is judged by its
                       // own bound first.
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
                   0, "GetVersion: status 0x00000000"},
        // A file's bounds in number, each at the bound and one beyond it.
        Invocation{"65536 keys load",
                   [](const std::filesystem::path& folder) {
                       // With one level each, the paths are just the numbers 0 to 65535, so the
                       // count of keys is the only bound reached.
                       return Registry(WriteFile(folder / "keys.reg", RegistryText().DeepKeys(65536, 1).Text()));
                   },
                   0, "GetVersion: status 0x00000000"},
        Invocation{"65537 keys are refused",
                   [](const std::filesystem::path& folder) {
                       return Registry(WriteFile(folder / "keys.reg", RegistryText().DeepKeys(65537, 1).Text()));
                   },
                   4, "keys.reg: line 65539: a file may hold at most 65536 keys; nothing was loaded"},
        Invocation{"262144 names in key paths load",
                   [](const std::filesystem::path& folder) {
                       // 512 keys of 512 names make 262144 names, the bound itself. Their paths
                       // come to roughly 534000 characters, far from the character bound.
                       return Registry(WriteFile(folder / "names.reg", RegistryText().DeepKeys(512, 512).Text()));
                   },
                   0, "GetVersion: status 0x00000000"},
        Invocation{"262145 names in key paths are refused",
                   [](const std::filesystem::path& folder) {
                       return Registry(
                           WriteFile(folder / "names.reg", RegistryText().DeepKeys(512, 512).Key("x").Text()));
                   },
                   4, "names.reg: line 515: the key paths of a file may hold at most 262144 names in all"},
        Invocation{"262144 values load",
                   [](const std::filesystem::path& folder) {
                       // The numbers 0 to 262143 as names add up to about 1.46 million characters,
                       // so only the count of values is at its bound.
                       return Registry(WriteFile(folder / "values.reg", RegistryText().Key("V").Values(262144).Text()));
                   },
                   0, "GetVersion: status 0x00000000"},
        Invocation{"262145 values are refused",
                   [](const std::filesystem::path& folder) {
                       return Registry(WriteFile(folder / "values.reg", RegistryText().Key("V").Values(262145).Text()));
                   },
                   4, "values.reg: line 262148: a file may hold at most 262144 values"},
        Invocation{"4 Mi characters of names load",
                   [](const std::filesystem::path& folder) {
                       // Key("V") counts 20 characters, so a name of 4194304 - 20 brings the total
                       // to exactly 4194304.
                       return Registry(WriteFile(folder / "characters.reg",
                                                 RegistryText().Key("V").Value(std::string((4u << 20) - 20, 'n')).Text()));
                   },
                   0, "GetVersion: status 0x00000000"},
        Invocation{"a character more is refused",
                   [](const std::filesystem::path& folder) {
                       return Registry(WriteFile(folder / "characters.reg",
                                                 RegistryText().Key("V").Value(std::string((4u << 20) - 19, 'n')).Text()));
                   },
                   4, "characters.reg: line 4: the key paths and value names of a file may hold at most 4194304 "
                      "characters in all"}));

// A deploy folder whose QuoraneDrv.dll is no regular file: the driver does
// not load, at once, and the program ends as for any driver that does not.
TEST_F(FrameworkHostProgramTest, ADriverThatIsNoRegularFileDoesNotLoad)
{
    struct StandIn {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing. They return
        // void, so they may use ASSERT, but a failing one leaves only the lambda and not the test.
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
        // The driver's name has to be left free here, before make runs: mkfifo fails on a path
        // that exists, and create_directory returns false for a directory that is already there.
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
    // The sentence is matched from its first word to its line end, so a code added, dropped or
    // reworded in the help fails here until this text is changed with it.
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
// Clang answers through __has_feature, GCC through the macros tested first. The question needs an
// #if of its own, because a compiler without __has_feature could not parse it on the same line as
// the test for its existence.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
// A compiler with neither the macros nor __has_feature counts as not sanitized, and the memory
// tests run.
constexpr bool kSanitized = false;
#endif

// Out of memory is a message and exit code 1, never an abort: a 40 MiB text
// value takes four times its size as wide text, beyond a 150 MB address space.
TEST_F(FrameworkHostProgramTest, OutOfMemoryEndsWithAMessage)
{
    // The skip returns from the test, so the large file is not even written.
    if (kSanitized) {
        GTEST_SKIP() << "an address-space bound does not work under a sanitizer";
    }
    // 40 MiB of text stays below the 64 MiB a file may have, so the file is not refused for its
    // size and the program gets as far as running out of memory.
    const std::filesystem::path file =
        WriteFile(folder_.Path() / "large_text.reg",
                  kHeader + "[HKEY_LOCAL_MACHINE\\Software\\T]\r\n\"T\"=\"" + std::string(40u << 20, 'a') + "\"\r\n");
    // The shell takes the first argument after its command as $0 and the next as $1, and the
    // quotes keep paths with spaces whole. ulimit -v counts in KiB, so 150000 is about 146 MiB,
    // less than the 160 MiB the text needs at four bytes a character. exec puts the program in the
    // shell's place, so the exit code is the program's own, and && keeps it from starting without
    // the bound.
    const fixtures::ProgramRun run =
        fixtures::RunProgram("/bin/sh",
                             {"-c", "ulimit -v 150000 && exec \"$0\" --registry \"$1\"", QUORANE_FRAMEWORK_HOST_PROGRAM,
                              file.string()},
                             folder_.Path());
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_EQ(run.err, "quorane_framework_host: out of memory\n");
}

// The largest files within the bounds load in 1 GiB of address space, the
// most a file may cost: each at one bound or more, filled up to 64 MiB with
// text. Beyond a bound, a file of the same size is refused before it costs
// more: keys 512 levels deep, a value a line, an interface a key.
TEST_F(FrameworkHostProgramTest, TheLargestFilesLoadIn1GiB)
{
    if (kSanitized) {
        GTEST_SKIP() << "an address-space bound does not work under a sanitizer";
    }
    constexpr size_t kFile = size_t{64} << 20;
    constexpr size_t kCharacters = size_t{4} << 20;
    // Interfaces of names that long, each with a value, up to the bound of
    // the characters or the file's size.
    const auto interfaces = [](size_t nameLength, size_t characters) {
        const std::string deviceClass =
            "SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\{5C2E81A4-93D7-4B1F-A60E-3F71C824D95B}\\##?#";
        RegistryText text;
        // The margin of 2 * nameLength + 200 is more than one round adds: with names of 200, a
        // round counts 380 characters and the margin is 600. A round is checked before it is
        // written, so the total stays below the limit. The 1024 bytes likewise leave room for the
        // last round and for the value FilledTo adds.
        for (size_t i = 0; text.Characters() + 2 * nameLength + 200 < characters && text.Text().size() < kFile - 1024;
             ++i) {
            std::string device = std::to_string(i);
            // The number is padded to the wanted length, so 7 with a length of 8 becomes
            // "7ddddddd", and the leading number keeps the devices apart. The min keeps the
            // subtraction from wrapping if a number is longer than the name.
            device += std::string(nameLength - std::min(nameLength, device.size()), 'd');
            text.Key(deviceClass + device + "\\#" + std::string(nameLength / 4, 'r') + "\\Device Parameters")
                .Value("N", "dword:00000001");
        }
        return text.FilledTo(kFile);
    };
    // The text is a function so that only one file of 64 MiB is held at a time. The case of 65536
    // keys of 4 levels is at two bounds at once, as 65536 times 4 is also the 262144 names
    // allowed.
    const struct {
        const char* name;
        std::function<std::string()> text;
        int exitCode;
        std::string message;
    } files[] = {
        {"keys 512 levels deep, values and long value names at their bounds",
         [] {
             RegistryText text;
             text.DeepKeys(512, 512).Values(200000);
             // Keys and numbered values count about 1.7 million characters. Names of just over
             // 1000 use up the rest in some 2500 values, which keeps the values, about 202500,
             // below their own bound. A round adds less than the 2000 kept free.
             for (size_t i = 0; text.Characters() + 2000 < kCharacters; ++i) {
                 text.Value(std::to_string(i) + std::string(1000, 'n'));
             }
             return text.FilledTo(kFile);
         },
         0, "GetVersion: status 0x00000000"},
        {"65536 keys of 4 levels", [] { return RegistryText().DeepKeys(65536, 4).FilledTo(kFile); }, 0,
         "GetVersion: status 0x00000000"},
        {"interfaces of long names", [&] { return interfaces(200, kCharacters); }, 0,
         "GetVersion: status 0x00000000"},
        {"64 MiB of keys 512 levels deep",
         [] {
             RegistryText text;
             while (text.Text().size() < kFile - 2048) {
                 text.DeepKeys(1, 512);
             }
             return text.FilledTo(kFile);
         },
         4, "at most 4194304 characters in all"},
        {"64 MiB of empty values",
         [] {
             RegistryText text;
             text.Key("V");
             while (text.Text().size() < kFile - 64) {
                 // A line with an empty name is 7 bytes and adds no characters, so the count of
                 // values is the bound that is met. All of them repeat one name of one key, and
                 // each still has to count.
                 text.Value("");
             }
             return text.FilledTo(kFile);
         },
         4, "at most 262144 values"},
        {"64 MiB of interfaces", [&] { return interfaces(8, kFile); }, 4, "at most 4194304 characters in all"},
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        const std::string text = file.text();
        // Exactly 64 MiB is the largest size that is let in; a byte more would be refused for its
        // size, and the case would no longer reach the bound it is about.
        ASSERT_EQ(text.size(), kFile);
        // Each case overwrites the same file, so the folder holds no more than one of them.
        const std::filesystem::path path = WriteFile(folder_.Path() / "largest.reg", text);
        // 1u << 20 is 1048576, which in KiB is the 1 GiB of the test's name.
        const fixtures::ProgramRun run = fixtures::RunProgram(QUORANE_FRAMEWORK_HOST_PROGRAM, {"--registry", path.string()},
                                                              folder_.Path(), 50, fixtures::ProgramPlace{{}, {}, 1u << 20});
        EXPECT_EQ(run.exitCode, file.exitCode) << run.err;
        EXPECT_NE((file.exitCode == 0 ? run.out : run.err).find(file.message), std::string::npos)
            << run.out << run.err;
    }
}

} // namespace
