/*
 * Checks the two text services: GUIDs to and from their braced form, and conversion between wide
 * text and UTF-8. Most tests run a table of cases through both directions, or through one call
 * that must fail. Failing conversions return 0 and leave the reason in the last error, so the
 * tests clear that code before the call they examine. Inputs and outputs are often exact-size heap
 * blocks, which lets a memory checker notice an access past the end.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/dll_loading.h"
#include "platform/text.h"

namespace {

// ---- GUID text ------------------------------------------------------------

struct GuidText {
    // The GUID and the one text that formatting it must produce, in capitals.
    GUID guid;
    const wchar_t* text;
};

// Other tests pick rows by index: row 1 has letters and digits in every group, and row 2 has all
// bits set. New rows therefore belong at the end. The last row has small values, which show that
// each field is padded with zeros.
const GuidText kGuidTexts[] = {
    {GUID_NULL, L"{00000000-0000-0000-0000-000000000000}"},
    {{0x0123ABCD, 0x4567, 0x89EF, {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10}},
     L"{0123ABCD-4567-89EF-FEDC-BA9876543210}"},
    {{0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
     L"{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}"},
    {{0x00000001, 0x0002, 0x0003, {0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B}},
     L"{00000001-0002-0003-0405-060708090A0B}"},
};

TEST(GuidTextTest, FormatsUpperCaseBracedTextAndParsesItBack)
{
    for (const auto& [guid, text] : kGuidTexts) {
        wchar_t buffer[64];
        // The result counts characters with the NUL: 32 digits, 4 hyphens, 2 braces and the
        // terminator make 39.
        ASSERT_EQ(StringFromGUID2(guid, buffer, 64), 39);
        EXPECT_EQ(std::wstring(buffer), text);

        GUID parsed{};
        ASSERT_EQ(CLSIDFromString(buffer, &parsed), S_OK);
        EXPECT_EQ(parsed, guid);
    }
}

TEST(GuidTextTest, ParsesLowerCaseDigits)
{
    GUID parsed{};
    ASSERT_EQ(CLSIDFromString(L"{0123abcd-4567-89ef-fedc-ba9876543210}", &parsed), S_OK);
    // Digits match in either letter case, so this equals the row written in capitals.
    EXPECT_EQ(parsed, kGuidTexts[1].guid);
}

TEST(GuidTextTest, NeedsRoomForTheTerminator)
{
    wchar_t buffer[39];
    std::fill(std::begin(buffer), std::end(buffer), L'#');
    // With room for 38 the text would fit but not its NUL. The call returns 0 and writes nothing,
    // which the next line shows by the first character.
    EXPECT_EQ(StringFromGUID2(kGuidTexts[1].guid, buffer, 38), 0);
    EXPECT_EQ(buffer[0], L'#');
    EXPECT_EQ(StringFromGUID2(kGuidTexts[1].guid, buffer, 39), 39);
    // At the exact size of 39 the terminator takes the last element.
    EXPECT_EQ(buffer[38], L'\0');
    EXPECT_EQ(StringFromGUID2(kGuidTexts[1].guid, nullptr, 39), 0);
}

TEST(GuidTextTest, RejectsMalformedText)
{
    // Each row breaks one rule of the form: length, braces, hyphen positions or digits. The row
    // with a blank after the brace has the right length, so a number parser that skips spaces
    // would wrongly take it.
    const wchar_t* const malformed[] = {
        L"",
        L"{",
        L"{0123ABCD",
        L"0123ABCD-4567-89EF-FEDC-BA9876543210",    // no braces
        L"{0123ABCD-4567-89EF-FEDC-BA9876543210",   // no closing brace
        L"{0123ABCD-4567-89EF-FEDC-BA9876543210}x", // trailing text
        L"{0123ABCD-4567-89EF-FEDCBA9876543210}",   // missing hyphen
        L"{0123ABCD-4567-89EF-FEDC-BA987654321G}",  // not a hex digit
        L"{0123ABC-D4567-89EF-FEDC-BA9876543210}",  // hyphen misplaced
        L"{ 123ABCD-4567-89EF-FEDC-BA9876543210}",
        L"(0123ABCD-4567-89EF-FEDC-BA9876543210)",
    };
    for (const wchar_t* text : malformed) {
        // An exact-size heap copy, so that reading past the terminator shows.
        std::vector<wchar_t> copy(text, text + std::wcslen(text) + 1);
        // Starts with all bits set, so the comparison with GUID_NULL proves that a failed parse
        // clears the output.
        GUID parsed = kGuidTexts[2].guid;
        EXPECT_EQ(CLSIDFromString(copy.data(), &parsed), CO_E_CLASSSTRING) << "text: " << copy.size();
        EXPECT_EQ(parsed, GUID_NULL);
    }
}

TEST(GuidTextTest, NullArgumentsFailClearly)
{
    GUID parsed{};
    // A null text is a bad argument here, unlike empty text, which counts as malformed and gives
    // CO_E_CLASSSTRING.
    EXPECT_EQ(CLSIDFromString(nullptr, &parsed), E_INVALIDARG);
    EXPECT_EQ(CLSIDFromString(L"{00000000-0000-0000-0000-000000000000}", nullptr), E_INVALIDARG);
}

// ---- Code-page conversion ---------------------------------------------------

// "Grüße € 𝄞": two-, three- and four-byte UTF-8 sequences.
const std::wstring kWideText = L"Gr\u00FC\u00DFe \u20AC \U0001D11E";
// Nine wide characters become 1 + 1 + 2 + 2 + 1 + 1 + 3 + 1 + 4 = 16 bytes. With the NUL the
// counts are 10 and 17. The last character is a single wchar_t, so the conversion must not expect
// surrogate pairs.
const std::string kUtf8Text = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9D\x84\x9E";

TEST(CodePageConversionTest, ConvertsNonAsciiTextBothWaysInBothCodePages)
{
    // Both code pages must give the same bytes, so CP_ACP stands for UTF-8 here as well.
    for (UINT codePage : {CP_UTF8, CP_ACP}) {
        char narrow[64] = {};
        const int bytes =
            WideCharToMultiByte(codePage, 0, kWideText.c_str(), -1, narrow, sizeof(narrow), nullptr, nullptr);
        ASSERT_EQ(bytes, static_cast<int>(kUtf8Text.size() + 1)); // the NUL is converted and counted
        EXPECT_EQ(std::string(narrow), kUtf8Text);

        wchar_t wide[64] = {};
        const int chars = MultiByteToWideChar(codePage, 0, kUtf8Text.c_str(), -1, wide, 64);
        ASSERT_EQ(chars, static_cast<int>(kWideText.size() + 1));
        EXPECT_EQ(std::wstring(wide), kWideText);
    }
}

TEST(CodePageConversionTest, SizeQueriesAndExplicitLengths)
{
    // An output size of 0 asks for the needed size, and the null buffer is then allowed. A length
    // of -1 reads up to the NUL and includes it, which gives 17.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, kWideText.c_str(), -1, nullptr, 0, nullptr, nullptr),
              static_cast<int>(kUtf8Text.size() + 1));
    // An explicit length converts exactly that many characters, no NUL.
    const int withoutNul = static_cast<int>(kWideText.size());
    // Nine characters are passed, so the answer is 16 with no terminator counted.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, kWideText.c_str(), withoutNul, nullptr, 0, nullptr, nullptr),
              static_cast<int>(kUtf8Text.size()));
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, kUtf8Text.c_str(), -1, nullptr, 0),
              static_cast<int>(kWideText.size() + 1));
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, kUtf8Text.c_str(), static_cast<int>(kUtf8Text.size()), nullptr, 0),
              static_cast<int>(kWideText.size()));
}

TEST(CodePageConversionTest, TooSmallOutputFailsWithInsufficientBuffer)
{
    const int bytes = static_cast<int>(kUtf8Text.size() + 1);
    // Sixteen bytes hold all the text but not its NUL, the smallest shortage possible.
    std::vector<char> narrow(static_cast<size_t>(bytes) - 1);
    SetLastError(0);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, kWideText.c_str(), -1, narrow.data(), bytes - 1, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

    const int chars = static_cast<int>(kWideText.size() + 1);
    // Nine elements for the ten that are needed, the same shortage in the other direction.
    std::vector<wchar_t> wide(static_cast<size_t>(chars) - 1);
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, kUtf8Text.c_str(), -1, wide.data(), chars - 1), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST(CodePageConversionTest, BadArgumentsFailWithInvalidParameter)
{
    char narrow[8];
    wchar_t wide[8];
    BOOL usedDefault = FALSE;
    // Wrapping the calls in functions lets both directions share one table. Apart from the
    // argument under test, each call is valid and the eight elements are ample, so a refusal
    // cannot come from lack of space. A null output fails because its size is 8; with size 0 it
    // would be a size query.
    const std::pair<const char*, std::function<int()>> cases[] = {
        {"unknown code page", [&] { return WideCharToMultiByte(1252, 0, L"a", -1, narrow, 8, nullptr, nullptr); }},
        {"zero length", [&] { return WideCharToMultiByte(CP_UTF8, 0, L"a", 0, narrow, 8, nullptr, nullptr); }},
        {"null input", [&] { return WideCharToMultiByte(CP_UTF8, 0, nullptr, -1, narrow, 8, nullptr, nullptr); }},
        {"null output", [&] { return WideCharToMultiByte(CP_UTF8, 0, L"a", -1, nullptr, 8, nullptr, nullptr); }},
        {"default char", [&] { return WideCharToMultiByte(CP_UTF8, 0, L"a", -1, narrow, 8, "?", nullptr); }},
        {"used default",
         [&] { return WideCharToMultiByte(CP_UTF8, 0, L"a", -1, narrow, 8, nullptr, &usedDefault); }},
        {"unknown code page", [&] { return MultiByteToWideChar(1252, 0, "a", -1, wide, 8); }},
        {"zero length", [&] { return MultiByteToWideChar(CP_UTF8, 0, "a", 0, wide, 8); }},
        {"negative length", [&] { return MultiByteToWideChar(CP_UTF8, 0, "a", -2, wide, 8); }},
        {"null input", [&] { return MultiByteToWideChar(CP_UTF8, 0, nullptr, -1, wide, 8); }},
        {"null output", [&] { return MultiByteToWideChar(CP_UTF8, 0, "a", -1, nullptr, 8); }},
    };
    for (const auto& [what, call] : cases) {
        SetLastError(0);
        EXPECT_EQ(call(), 0) << what;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << what;
    }
}

// The first and last scalar value of each UTF-8 length and lead byte range.
struct BoundaryCharacter {
    // One wchar_t holds any of these values, up to U+10FFFF.
    wchar_t character;
    std::string utf8;
};

TEST(CodePageConversionTest, EveryLeadByteRangeConvertsAtItsBoundariesBothWays)
{
    // The values sit where the encoded length or the allowed bytes change: U+007F is the last of
    // one byte, U+0080 the first of two, U+0800 the first of three and U+10000 the first of four.
    // U+D7FF is the last value before the surrogates.
    const BoundaryCharacter cases[] = {
        {L'\u007F', "\x7F"},
        {L'\u0080', "\xC2\x80"}, // the lowest lead byte of two-byte sequences
        {L'\u00BF', "\xC2\xBF"},
        {L'\u00C0', "\xC3\x80"},
        {L'\u07FF', "\xDF\xBF"},
        {L'\u0800', "\xE0\xA0\x80"},
        {L'\uD7FF', "\xED\x9F\xBF"},
        {L'\uFFFD', "\xEF\xBF\xBD"},
        {L'\U00010000', "\xF0\x90\x80\x80"},
        {L'\U0010FFFF', "\xF4\x8F\xBF\xBF"},
    };
    for (const auto& [character, utf8] : cases) {
        SCOPED_TRACE(static_cast<uint32_t>(character));
        wchar_t wide[4] = {};
        SetLastError(0);
        // The strict flag makes the call fail on ill-formed input, so a result of 1 also shows
        // that the sequence was accepted as valid and not replaced.
        ASSERT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), wide,
                                      4),
                  1);
        EXPECT_EQ(wide[0], character);

        const wchar_t text[2] = {character, L'\0'};
        char narrow[8] = {};
        // The length of 1 leaves the NUL out, so the result is the length of the sequence alone.
        ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, text, 1, narrow, sizeof(narrow), nullptr, nullptr),
                  static_cast<int>(utf8.size()));
        EXPECT_EQ(std::string(narrow, utf8.size()), utf8);
    }
}

struct InvalidUtf8 {
    // The raw input and what it decodes to when errors are tolerated. Strict decoding must reject
    // every row.
    std::string bytes;
    std::wstring decoded;
};

TEST(CodePageConversionTest, IllFormedUtf8BecomesReplacementCharacters)
{
    // A sequence that starts correctly but breaks off gives one replacement for all its bytes.
    // When the lead byte is never valid, or the second byte is not allowed after it, every byte is
    // replaced on its own: A0 may not follow ED, so ED A0 80 gives three.
    const InvalidUtf8 cases[] = {
        {"a\xFF" "b", L"a\uFFFDb"},
        {"\xE2\x82", L"\uFFFD"},                // truncated sequence: one replacement
        {"\xE2\x82" "x", L"\uFFFDx"},
        {"\xC0\xAF", L"\uFFFD\uFFFD"},          // overlong form
        {"\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"}, // encoded surrogate
        {"\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"}, // beyond U+10FFFF
        {"\x80", L"\uFFFD"},
    };
    for (const auto& [bytes, decoded] : cases) {
        // Exact-size input: a truncated sequence at the end must not be read past.
        std::vector<char> input(bytes.begin(), bytes.end());
        const int length = static_cast<int>(input.size());
        wchar_t wide[16] = {};
        const int chars = MultiByteToWideChar(CP_UTF8, 0, input.data(), length, wide, 16);
        // No NUL was converted, so the returned count sets the length of the result.
        EXPECT_EQ(std::wstring(wide, static_cast<size_t>(chars)), decoded);

        SetLastError(0);
        // The same input with the strict flag returns 0 and stores nothing to count, with its own
        // error code.
        EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, input.data(), length, wide, 16), 0);
        EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
    }
}

TEST(CodePageConversionTest, WideValuesThatAreNoCharactersBecomeReplacementCharacters)
{
    // A surrogate and a value above U+10FFFF cannot be written as character literals, so they are
    // cast from numbers.
    const wchar_t invalid[] = {L'a', static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0x110000), L'b', 0};
    char narrow[16] = {};
    // One byte for a, three for each replacement, one for b and one for the NUL make 9.
    ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, invalid, -1, narrow, sizeof(narrow), nullptr, nullptr), 9);
    EXPECT_EQ(std::string(narrow), "a\xEF\xBF\xBD\xEF\xBF\xBD" "b");

    SetLastError(0);
    // The strict flag turns the same replacements into a failure, as it does when decoding.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, invalid, -1, narrow, 16, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
}

} // namespace
