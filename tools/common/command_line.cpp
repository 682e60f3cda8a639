/*
 * Turns the exceptions of CLI11 into an optional exit code: a caller ends with the value if there
 * is one and goes on if not.
 */
#include "tools/common/command_line.h"

#include <cstdio>

#include "tools/common/tool_exit_code.h"

namespace tool_common {

std::optional<int> ParseCommandLine(CLI::App& app, int argc, char** argv, const std::string& toolName)
{
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // CLI11 throws for --help and --version too, with its success code; exit() then prints the
        // text.
        if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
            return app.exit(error);
        }
        std::fprintf(stderr, "%s: %s; run with --help for more information\n", toolName.c_str(), error.what());
        return static_cast<int>(ExitCode::Usage);
    }
    return std::nullopt;
}

CLI::Validator NonEmptyFileName()
{
    // An empty result means accepted, any other text is the refusal.
    return CLI::Validator(
        [](const std::string& name) { return name.empty() ? std::string("an empty name names no file") : std::string(); },
        "");
}

} // namespace tool_common
