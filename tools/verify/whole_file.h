#pragma once
// A file the user names, read whole: a regular file of at most maxBytes,
// read into one buffer of its size. Anything else (missing, a directory, a
// FIFO, a device, too large, unreadable) gives nothing, and reason says why
// in words that follow the file's name ("is a FIFO").
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace verify_tool {

std::optional<std::vector<uint8_t>> ReadWholeFile(const std::filesystem::path& path, uint64_t maxBytes,
                                                  std::string& reason);

// A file of the configuration (the description or blob, the registry file),
// read whole within maxBytes; throws a VerifyError (configuration) when it
// cannot be: "<what> <path>: cannot be read (is a FIFO)".
std::vector<uint8_t> ReadConfigurationFile(const std::filesystem::path& path, const std::string& what,
                                           uint64_t maxBytes);

} // namespace verify_tool
