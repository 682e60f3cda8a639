/*
 * Splits text in a single pass, with lineStart marking where the current line began.
 */
#include "foundation/split_lines.h"

namespace OZLLogger {

bool SplitLines(const char* message, std::vector<std::string>& lines)
{
    if (message == nullptr) {
        return false;
    }
    bool sawLineFeed = false;
    const char* lineStart = message;
    for (const char* p = message; *p != '\0'; ++p) {
        if (*p == '\n') {
            lines.emplace_back(lineStart, p);
            lineStart = p + 1;
            sawLineFeed = true;
        }
    }
    if (sawLineFeed) {
        // lineStart now sits just past the last line feed, so "a\n" yields "a" and an empty
        // string.
        lines.emplace_back(lineStart);
    }
    return sawLineFeed;
}

} // namespace OZLLogger
