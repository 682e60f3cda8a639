/*
 * Turns LEVEL[:FLAGS] text into a trace setting, so "4:0x10" gives level 4 and flags 16, and
 * answers nothing when either number is malformed or too large.
 */
#include "tools/common/trace_setting.h"

#include <exception>

namespace tool_common {

std::optional<TraceSetting> ParseTraceSetting(const std::string& text)
{
    TraceSetting setting;
    const size_t colon = text.find(':');
    try {
        size_t used = 0;
        // Without a colon the count is npos, which takes the whole text.
        const std::string level = text.substr(0, colon);
        const unsigned long value = std::stoul(level, &used, 10);
        // "4x" is refused because stoul consumed only 1 of 2 characters.
        if (used != level.size() || value > 255) {
            return std::nullopt;
        }
        setting.level = static_cast<UCHAR>(value);
        if (colon != std::string::npos) {
            const std::string flags = text.substr(colon + 1);
            const unsigned long long bits = std::stoull(flags, &used, 0);
            if (used != flags.size() || bits > 0xFFFFFFFFull) {
                return std::nullopt;
            }
            setting.flags = static_cast<ULONG>(bits);
        }
    } catch (const std::exception&) {
        // Empty or non-numeric parts, as in "4:", throw and end here.
        return std::nullopt;
    }
    return setting;
}

} // namespace tool_common
