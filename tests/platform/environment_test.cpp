/*
 * Expands percent-quoted variables through the narrow and wide calls and compares the text and the
 * returned sizes. The fixture sets one known variable and removes another before each test.
 * Variables belong to the whole process, so a test sets or clears what it relies on before it
 * expands anything.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/environment.h"

namespace {

// Makes two calls: the first, with no buffer, yields the size including the terminator, and the
// second must report that same size. For "%QuoraneTestFolder%" that is 13 characters plus 1, so
// 14.
std::string Expand(const char* source)
{
    const DWORD needed = ExpandEnvironmentStringsA(source, nullptr, 0);
    std::vector<char> buffer(needed);
    EXPECT_EQ(ExpandEnvironmentStringsA(source, buffer.data(), needed), needed);
    return std::string(buffer.data());
}

class EnvironmentTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The mixed-case name lets the tests look it up in upper and lower case too.
        setenv("QuoraneTestFolder", "/data/quorane", 1);
        unsetenv("QUORANE_NO_SUCH_VARIABLE");
    }
};

TEST_F(EnvironmentTest, ExpandsNamesCaseInsensitivelyAndKeepsUnknownOnes)
{
    struct Case {
        const char* source;
        const char* expanded;
    };
    const Case cases[] = {
        {"%QuoraneTestFolder%/dump.wav", "/data/quorane/dump.wav"},
        {"%QUORANETESTFOLDER%", "/data/quorane"},
        {"a%quoranetestfolder%b%QuoraneTestFolder%c", "a/data/quoraneb/data/quoranec"},
        {"%QUORANE_NO_SUCH_VARIABLE%/x", "%QUORANE_NO_SUCH_VARIABLE%/x"},
        {"100% sure", "100% sure"},
        {"%%", "%%"},
        {"no variables", "no variables"},
        {"", ""},
    };
    for (const auto& [source, expanded] : cases) {
        EXPECT_EQ(Expand(source), expanded) << source;
    }
}

TEST_F(EnvironmentTest, ReturnsTheNeededSizeWhenTheBufferIsTooSmall)
{
    const char* source = "%QuoraneTestFolder%";
    const DWORD needed = static_cast<DWORD>(std::string("/data/quorane").size() + 1);
    EXPECT_EQ(ExpandEnvironmentStringsA(source, nullptr, 0), needed);

    // 13 characters of room against 14 needed: the call still returns the full need, so a caller
    // can retry with the right size.
    std::vector<char> small(needed - 1, '#');
    EXPECT_EQ(ExpandEnvironmentStringsA(source, small.data(), needed - 1), needed);

    std::vector<char> exact(needed);
    EXPECT_EQ(ExpandEnvironmentStringsA(source, exact.data(), needed), needed);
    EXPECT_STREQ(exact.data(), "/data/quorane");
}

TEST_F(EnvironmentTest, TempFallsBackToTmpdirThenSlashTmp)
{
    unsetenv("TEMP");
    unsetenv("TMP");
    setenv("TMPDIR", "/var/quorane-tmp", 1);
    EXPECT_EQ(Expand("%TEMP%/a"), "/var/quorane-tmp/a");
    EXPECT_EQ(Expand("%tmp%/a"), "/var/quorane-tmp/a");

    unsetenv("TMPDIR");
    EXPECT_EQ(Expand("%TEMP%/a"), "/tmp/a");
    EXPECT_EQ(Expand("%TMP%/a"), "/tmp/a");

    setenv("TEMP", "/own/temp", 1);
    EXPECT_EQ(Expand("%TEMP%/a"), "/own/temp/a");
}

TEST_F(EnvironmentTest, WideFormCountsCharactersAndKeepsNonAsciiText)
{
    // The literal is split before "e" because a hex escape takes in every hex digit that follows
    // it. The value is 7 bytes of UTF-8 but 5 characters; with the euro sign and the terminator
    // the wide call must return 7.
    setenv("QuoraneTestName", "Gr\xC3\xBC\xC3\x9F" "e", 1);
    const wchar_t* source = L"%quoranetestname%\u20AC";
    const std::wstring expected = L"Gr\u00FC\u00DFe\u20AC";
    const DWORD needed = ExpandEnvironmentStringsW(source, nullptr, 0);
    ASSERT_EQ(needed, expected.size() + 1);
    std::vector<wchar_t> buffer(needed);
    EXPECT_EQ(ExpandEnvironmentStringsW(source, buffer.data(), needed), needed);
    EXPECT_EQ(std::wstring(buffer.data()), expected);
}

TEST_F(EnvironmentTest, PathSeparatorIsSlash)
{
    EXPECT_EQ(platform::kPathSeparator, L'/');
    EXPECT_EQ(platform::kPathSeparatorA, '/');
}

} // namespace
