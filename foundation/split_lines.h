#pragma once
#include <string>
#include <vector>

namespace OZLLogger {

// Cuts message at every line feed. With at least one line feed, appends every
// line (the last one even when empty) to lines and returns true; without one,
// appends nothing and returns false. Carriage returns stay in the lines.
bool SplitLines(const char* message, std::vector<std::string>& lines);

} // namespace OZLLogger
