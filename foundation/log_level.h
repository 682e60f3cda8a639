#pragma once
// The log levels the system uses. The logger gives no value a meaning of its
// own: every level passes through unchanged and sinks choose by it.
#include <cstdint>

namespace OZLLogger {

using LogLevel = uint32_t;

inline constexpr LogLevel kLogLevelError = 2;
inline constexpr LogLevel kLogLevelWarning = 3;
inline constexpr LogLevel kLogLevelInformation = 4;
inline constexpr LogLevel kLogLevelVerbose = 5;
// Key-phrase-detection statistics lines; only the statistics file sink takes them.
inline constexpr LogLevel kLogLevelStatistics = 0xFFFFFFFFu;

} // namespace OZLLogger
