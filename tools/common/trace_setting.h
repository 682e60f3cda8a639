#pragma once
// The trace setting a person gives a tool on its command line, LEVEL[:FLAGS]:
// which of the system's trace messages it prints. Read as QUORANE_TRACE is.
#include <optional>
#include <string>

#include "platform/event_tracing.h"

namespace tool_common {

using TraceSetting = platform::TraceSetting;

// --trace's value; nothing for any text outside the platform's one grammar.
std::optional<TraceSetting> ParseTraceSetting(const std::string& text);

// The message that refuses such a text.
std::string TraceSettingRefusal(const std::string& text);

} // namespace tool_common
