/*
 * Builds the sentence on exit codes for a tool's help from the codes it passes, in their order.
 */
#include "tools/common/tool_exit_code.h"

namespace tool_common {

namespace {

const char* Meaning(ExitCode code)
{
    // There is no default branch, so a compiler can warn when a new code has no words here.
    switch (code) {
    case ExitCode::Success: return "done";
    case ExitCode::Internal: return "internal error";
    case ExitCode::Usage: return "command line";
    case ExitCode::Capture: return "capture file";
    case ExitCode::Configuration: return "configuration, data or registry file";
    case ExitCode::Mismatch: return "capture and configuration disagree";
    case ExitCode::Host: return "the system cannot be loaded or initialised";
    case ExitCode::System: return "the system answered a request with a failure status";
    }
    return "unknown";
}

} // namespace

std::string ExitCodeHelp(std::initializer_list<ExitCode> codes)
{
    std::string text = "Exit codes:";
    // The first code follows a blank, later ones a comma: Success and Usage give "Exit codes: 0
    // done, 2 command line."
    const char* separator = " ";
    for (const ExitCode code : codes) {
        text += separator + std::to_string(static_cast<int>(code)) + " " + Meaning(code);
        separator = ", ";
    }
    return text + ".";
}

} // namespace tool_common
