#pragma once
// A failure the tool reports on standard error and ends with: the message
// and the exit code that tells the kind of failure apart.
#include <stdexcept>
#include <string>

#include "tools/common/tool_exit_code.h"

namespace verify_tool {

using ExitCode = tool_common::ExitCode;

class VerifyError : public std::runtime_error {
public:
    VerifyError(ExitCode code, const std::string& message) : std::runtime_error(message), code_(code) {}

    ExitCode Code() const noexcept { return code_; }

private:
    ExitCode code_;
};

} // namespace verify_tool
