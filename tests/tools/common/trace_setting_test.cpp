// LEVEL[:FLAGS] as both tools read it: a decimal level up to 255, flags in
// decimal, 0x hex or 0 octal up to 32 bits (every flag when left out), and
// nothing for any other text.
#include "tools/common/trace_setting.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using tool_common::ParseTraceSetting;
using tool_common::TraceSetting;

struct SettingCase {
    const char* text;
    std::optional<TraceSetting> expected;
};

TEST(TraceSettingTest, ReadsTheFormsTheFrameworkHostTakes)
{
    const SettingCase cases[] = {
        {"4", TraceSetting{4, 0xFFFFFFFFu}},
        {"2:0x1", TraceSetting{2, 0x1u}},
        {"5:3", TraceSetting{5, 3u}},
        {"0:0", TraceSetting{0, 0u}},
        {"255:0xFFFFFFFF", TraceSetting{255, 0xFFFFFFFFu}},
        {"3:010", TraceSetting{3, 8u}},
        {"256", std::nullopt},
        {"-1", std::nullopt},
        {"", std::nullopt},
        {"x", std::nullopt},
        {"4x", std::nullopt},
        {"0x4", std::nullopt},
        {"4:", std::nullopt},
        {"4:zz", std::nullopt},
        {"4:1x", std::nullopt},
        {"4:0x100000000", std::nullopt},
        {":1", std::nullopt},
    };
    for (const SettingCase& run : cases) {
        SCOPED_TRACE(run.text);
        const std::optional<TraceSetting> setting = ParseTraceSetting(run.text);
        ASSERT_EQ(setting.has_value(), run.expected.has_value());
        if (setting) {
            EXPECT_EQ(unsigned{setting->level}, unsigned{run.expected->level});
            EXPECT_EQ(setting->flags, run.expected->flags);
        }
    }
}

} // namespace
