#pragma once
// quorane-verify run as a user runs it: the built program in its own process,
// its exit code and both output streams kept; optionally from another
// working folder or over another deploy folder.
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace verify_test {

struct ProgramRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

struct ProgramPlace {
    std::filesystem::path workingFolder; // empty: the test's own
    std::filesystem::path deployFolder;  // empty: the build's
    uint64_t addressSpaceKiB = 0;        // a limit of the program's address space; 0: none
};

inline std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

inline std::string Quoted(const std::string& text)
{
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// Runs the program with arguments; its output streams go to files in scratch.
inline ProgramRun RunVerifyProgram(const std::vector<std::string>& arguments, const std::filesystem::path& scratch,
                                   const ProgramPlace& place = {})
{
    std::string command;
    if (!place.workingFolder.empty()) {
        command += "cd " + Quoted(place.workingFolder.string()) + " && ";
    }
    if (place.addressSpaceKiB != 0) {
        command += "ulimit -v " + std::to_string(place.addressSpaceKiB) + " && ";
    }
    if (!place.deployFolder.empty()) {
        command += "QUORANE_OUTPUT_DIR=" + Quoted(place.deployFolder.string()) + " ";
    }
    command += Quoted(QUORANE_VERIFY_PROGRAM);
    for (const std::string& argument : arguments) {
        command += " " + Quoted(argument);
    }
    const std::filesystem::path out = scratch / "out.txt";
    const std::filesystem::path err = scratch / "err.txt";
    command += " >" + Quoted(out.string()) + " 2>" + Quoted(err.string()) + " </dev/null";
    const int status = std::system(command.c_str());
    ProgramRun run;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = ReadText(out);
    run.err = ReadText(err);
    return run;
}

// The record's bytes from the JSON output.
inline std::vector<uint8_t> RecordOf(const ProgramRun& run)
{
    const std::string key = "\"record\" : \"";
    const size_t at = run.out.find(key);
    std::vector<uint8_t> bytes;
    if (at == std::string::npos) {
        return bytes;
    }
    std::istringstream hex(run.out.substr(at + key.size(), run.out.find('"', at + key.size()) - at - key.size()));
    unsigned byte = 0;
    while (hex >> std::hex >> byte) {
        bytes.push_back(static_cast<uint8_t>(byte));
    }
    return bytes;
}

} // namespace verify_test
