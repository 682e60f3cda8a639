#pragma once
// A failure the tool reports on standard error and ends with: the message
// and the exit code that tells the kind of failure apart.
#include <stdexcept>
#include <string>

namespace verify_tool {

// Exit codes: 0 is a verdict printed, whatever the verdict.
enum class ExitCode : int {
    Usage = 2,         // the command line itself
    Capture = 3,       // the capture file is missing or no audio
    Configuration = 4, // the configuration file is missing, unreadable or malformed
    Mismatch = 5,      // capture and configuration disagree
    Host = 6,          // the system could not be loaded in its host
    System = 7,        // the system answered a request with a failure status
};

class VerifyError : public std::runtime_error {
public:
    VerifyError(ExitCode code, const std::string& message) : std::runtime_error(message), code_(code) {}

    ExitCode Code() const noexcept { return code_; }

private:
    ExitCode code_;
};

} // namespace verify_tool
