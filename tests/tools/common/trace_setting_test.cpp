// LEVEL[:FLAGS] as both tools and QUORANE_TRACE read it: a level of 1 to 5 in
// decimal digits, flags in decimal digits or 0x hex up to 32 bits (every flag
// when left out), and nothing for any other text.
#include "tools/common/trace_setting.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using tool_common::ParseTraceSetting;
using tool_common::TraceSetting;

struct SettingCase {
    const char* text;
    // An empty optional means the text must be refused as a whole.
    std::optional<TraceSetting> expected;
};

TEST(TraceSettingTest, ReadsTheFormsTheFrameworkHostTakes)
{
    // A leading zero does not make a number octal: "3:010" gives flags 10, not 8, and "3:08" is
    // valid. Both spellings of the highest flags, 0xFFFFFFFF and 4294967295, are taken, and one
    // more, 0x100000000 or 4294967296, is refused rather than wrapped to 0.
    const SettingCase cases[] = {
        {"4", TraceSetting{4, 0xFFFFFFFFu}},
        {"2:0x1", TraceSetting{2, 0x1u}},
        {"5:3", TraceSetting{5, 3u}},
        {"1:0", TraceSetting{1, 0u}},
        {"5:0xFFFFFFFF", TraceSetting{5, 0xFFFFFFFFu}},
        {"5:4294967295", TraceSetting{5, 0xFFFFFFFFu}},
        {"3:010", TraceSetting{3, 10u}},
        {"3:08", TraceSetting{3, 8u}},
        {"05", TraceSetting{5, 0xFFFFFFFFu}},
        {"0:0", std::nullopt},
        {"6", std::nullopt},
        {"255:0xFFFFFFFF", std::nullopt},
        {"256", std::nullopt},
        {"-1", std::nullopt},
        {"+2", std::nullopt},
        {" 2", std::nullopt},
        {"2 ", std::nullopt},
        {"", std::nullopt},
        {"x", std::nullopt},
        {"4x", std::nullopt},
        {"0x4", std::nullopt},
        {"4:", std::nullopt},
        {"4:zz", std::nullopt},
        {"4:1x", std::nullopt},
        {"4:0x", std::nullopt},
        {"4:+1", std::nullopt},
        {"4:-1", std::nullopt},
        {"4: 1", std::nullopt},
        {"4:0x-1", std::nullopt},
        {"4:1:2", std::nullopt},
        {"4:0x100000000", std::nullopt},
        {"4:4294967296", std::nullopt},
        {"4:99999999999999999999999", std::nullopt},
        {":1", std::nullopt},
    };
    for (const SettingCase& run : cases) {
        SCOPED_TRACE(run.text);
        const std::optional<TraceSetting> setting = ParseTraceSetting(run.text);
        // The assertion ends the test at the first text that disagrees, because reading
        // run.expected below would be undefined if only the parser gave a value. The texts after
        // it are then not tried.
        ASSERT_EQ(setting.has_value(), run.expected.has_value());
        if (setting) {
            // The braces accept only a conversion that loses nothing, and as unsigned a failing
            // level prints as a number even if its own type is a character type.
            EXPECT_EQ(unsigned{setting->level}, unsigned{run.expected->level});
            EXPECT_EQ(setting->flags, run.expected->flags);
        }
    }
}

} // namespace
