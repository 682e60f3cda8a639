#pragma once
// The exit codes of the programs around the system, one scheme for all of
// them, and the lines their help and version output share.
#include <cstdint>
#include <initializer_list>
#include <string>

#include "quorane/quorane.h"

namespace tool_common {

// 0 is a run that ended as asked (for quorane-verify: a verdict printed,
// whatever the verdict).
enum class ExitCode : int {
    Success = 0,
    Internal = 1,      // the tool itself failed (out of memory, an unexpected error)
    Usage = 2,         // the command line itself
    Capture = 3,       // the capture file is missing, no regular file, too long to read or no audio
    Configuration = 4, // a configuration, data or registry file is missing, unreadable or malformed
    Mismatch = 5,      // capture and configuration disagree
    Host = 6,          // the system could not be loaded or initialised in its host
    System = 7,        // the system answered a request with a failure status
};

// For --help: the codes a tool ends with, in words ("Exit codes: 0 done,
// 1 internal error, ..."), so that no tool lists a code it never uses.
std::string ExitCodeHelp(std::initializer_list<ExitCode> codes);

// For --help: the environment the tools read.
inline constexpr const char* kEnvironmentHelp =
    "Environment: QUORANE_OUTPUT_DIR names the deploy folder (QuoraneDrv.dll and its engines; default: the "
    "\"out\" folder beside the program's folder); QUORANE_TRACE=LEVEL[:FLAGS] prints every trace message of "
    "the system on standard error.";

// "quorane-verify 1.3": the tool's name and the driver interface version it speaks.
inline std::string VersionText(const std::string& toolName)
{
    return toolName + " " + std::to_string(kQuoraneDriverInterfaceVersion >> 16) + "." +
           std::to_string(kQuoraneDriverInterfaceVersion & 0xFFFFu);
}

} // namespace tool_common
