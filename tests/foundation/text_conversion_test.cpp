/*
 * Fixes the exact text that GuidToWString and WStringToUtf8 return. The UTF-8 conversions share
 * one parameterised test, with a case for each encoded length from one to four bytes.
 */
#include "foundation/text_conversion.h"

#include <gtest/gtest.h>

namespace {

TEST(GuidToWStringTest, GivesTheBracedUpperCaseForm)
{
    const GUID guid = {0x8C4537FF, 0x3A21, 0x4B7E, {0xA0, 0xB5, 0xA9, 0x04, 0xA2, 0x23, 0xD5, 0x4A}};
    EXPECT_EQ(GuidToWString(guid), L"{8C4537FF-3A21-4B7E-A0B5-A904A223D54A}");
}

TEST(GuidToWStringTest, KeepsLeadingZeros)
{
    const GUID guid = {0x00000001, 0x0002, 0x0003, {0, 4, 0, 0, 0, 0, 0, 5}};
    EXPECT_EQ(GuidToWString(guid), L"{00000001-0002-0003-0004-000000000005}");
    EXPECT_EQ(GuidToWString(GUID_NULL), L"{00000000-0000-0000-0000-000000000000}");
}

struct Utf8Case {
    const char* name;
    const wchar_t* wide;
    const char* utf8;
};

class WStringToUtf8Test : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(WStringToUtf8Test, Converts)
{
    EXPECT_EQ(WStringToUtf8(GetParam().wide), GetParam().utf8);
}

// The literal "\x9F" "e" is split because a hex escape takes in every hex digit that follows, and
// e is one.
INSTANTIATE_TEST_SUITE_P(Texts, WStringToUtf8Test,
                         ::testing::Values(Utf8Case{"Empty", L"", ""}, Utf8Case{"Ascii", L"plain", "plain"},
                                           Utf8Case{"TwoByte", L"Gr\u00FC\u00DFe", "Gr\xC3\xBC\xC3\x9F" "e"},
                                           Utf8Case{"ThreeByte", L"\u20AC", "\xE2\x82\xAC"},
                                           Utf8Case{"FourByte", L"\U0001F600", "\xF0\x9F\x98\x80"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WStringToUtf8EmbeddedNulTest, StopsAtTheFirstNul)
{
    // The explicit length 5 keeps the nul and "cd" in the string; built from the pointer alone it
    // would end at "ab" and the test would prove nothing.
    const std::wstring text(L"ab\0cd", 5);
    EXPECT_EQ(WStringToUtf8(text), "ab");
    EXPECT_EQ(WStringToUtf8(std::wstring(L"\0x", 2)), "");
}

} // namespace
