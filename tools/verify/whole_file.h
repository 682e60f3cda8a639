#pragma once
// A file's bytes, read whole; nothing for a missing or unreadable file.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace verify_tool {

std::optional<std::vector<uint8_t>> ReadWholeFile(const std::filesystem::path& path);

} // namespace verify_tool
