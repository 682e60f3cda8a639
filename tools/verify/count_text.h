#pragma once
// A count with its noun, in the singular for one: "1 channel", "3 channels".
#include <cstdint>
#include <string>

namespace verify_tool {

inline std::string CountText(uint64_t count, const std::string& noun)
{
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

} // namespace verify_tool
