/*
 * Leaves the parsing to the platform and words the refusal with the platform's own grammar text.
 */
#include "tools/common/trace_setting.h"

namespace tool_common {

std::optional<TraceSetting> ParseTraceSetting(const std::string& text)
{
    return platform::ParseTraceSetting(text);
}

std::string TraceSettingRefusal(const std::string& text)
{
    return std::string("--trace: expected ") + platform::kTraceSettingGrammar + ", got \"" + text + "\"";
}

} // namespace tool_common
