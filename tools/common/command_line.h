#pragma once
// Reading a tool's command line with CLI11, so that both tools report its
// problems alike: every message starts with the tool's name.
#include <CLI/CLI.hpp>

#include <optional>
#include <string>

namespace tool_common {

// Parses the line. --help and --version print as CLI11 prints them and give
// exit code 0; any other problem is printed on standard error as
// "<tool>: <CLI11's words>; run with --help for more information" and gives
// the command line's exit code. Nothing when the run goes on.
std::optional<int> ParseCommandLine(CLI::App& app, int argc, char** argv, const std::string& toolName);

// For a file option: an empty name names no file, and is refused as part of
// the command line rather than looked up.
CLI::Validator NonEmptyFileName();

} // namespace tool_common
