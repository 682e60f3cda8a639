/*
 * Holds a reference count given on the command line against the configured one: an absent or equal
 * count passes, and a different one ends in a Mismatch error naming both.
 */
#include "tools/verify/capture_format.h"

#include <string>

#include "tools/verify/count_text.h"
#include "tools/verify/verify_error.h"

namespace verify_tool {

void CheckReferenceCount(std::optional<uint16_t> given, uint16_t configured)
{
    if (given && *given != configured) {
        throw VerifyError(ExitCode::Mismatch, "--reference " + std::to_string(*given) +
                                                  " does not match the configuration's " +
                                                  CountText(configured, "reference channel"));
    }
}

} // namespace verify_tool
