/*
 * Reads a named file into memory under a size limit. ReadWholeFile reports failure through an
 * empty optional and a reason; ReadConfigurationFile turns that into a VerifyError with the
 * configuration exit code.
 */
#include "tools/verify/whole_file.h"

#include "tools/common/regular_input_file.h"
#include "tools/verify/verify_error.h"

namespace verify_tool {

std::optional<std::vector<uint8_t>> ReadWholeFile(const std::filesystem::path& path, uint64_t maxBytes,
                                                  std::string& reason)
{
    tool_common::RegularInputFile file = tool_common::RegularInputFile::Open(path);
    std::vector<uint8_t> bytes = file.ReadAll(maxBytes);
    // Checked once, after both steps, so a problem from opening or from reading ends here and
    // partial bytes are not returned.
    if (file.Problem() != tool_common::InputFileProblem::None) {
        reason = file.Reason();
        return std::nullopt;
    }
    // Keeps a reason from an earlier call from outliving this success.
    reason.clear();
    return bytes;
}

std::vector<uint8_t> ReadConfigurationFile(const std::filesystem::path& path, const std::string& what,
                                           uint64_t maxBytes)
{
    std::string reason;
    std::optional<std::vector<uint8_t>> bytes = ReadWholeFile(path, maxBytes, reason);
    if (!bytes) {
        throw VerifyError(ExitCode::Configuration, what + " " + path.string() + ": cannot be read (" + reason + ")");
    }
    return std::move(*bytes);
}

} // namespace verify_tool
