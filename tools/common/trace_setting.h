#pragma once
// The trace setting a person gives a tool on its command line, LEVEL[:FLAGS]:
// which of the system's trace messages it prints.
#include <optional>
#include <string>

#include "platform/types.h"

namespace tool_common {

struct TraceSetting {
    UCHAR level = 0;
    ULONG flags = 0xFFFFFFFFu; // every flag when none are given
};

// LEVEL[:FLAGS]: a level of 0 to 255 in decimal, flags in decimal or 0x hex
// of at most 32 bits; nothing for any other text.
std::optional<TraceSetting> ParseTraceSetting(const std::string& text);

} // namespace tool_common
