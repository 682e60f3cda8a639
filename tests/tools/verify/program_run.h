#pragma once
// quorane-verify run as a user runs it: the built program in its own process,
// its exit code and both output streams kept; optionally from another
// working folder or over another deploy folder.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fixtures/program_run.h"

namespace verify_test {

inline std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// A TOML string of text. Built by appending: GCC's -O3 warns falsely of
// overlapping copies where a literal is joined with a temporary string.
inline std::string InQuotes(const std::string& text)
{
    std::string quoted = "\"";
    quoted += text;
    quoted += '"';
    return quoted;
}

using fixtures::ProgramPlace;
using fixtures::ProgramRun;

// Runs the program with arguments; its output streams go to files in scratch.
inline ProgramRun RunVerifyProgram(const std::vector<std::string>& arguments, const std::filesystem::path& scratch,
                                   const ProgramPlace& place = {})
{
    return fixtures::RunProgram(QUORANE_VERIFY_PROGRAM, arguments, scratch, 50, place);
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
