/*
 * Checks the bounded printf functions by the status they return and the bytes they leave in the
 * buffer. Capacity counts the terminating NUL, and text that does not fit is cut but still
 * terminated. The tests go from buffer limits to refused formats, then to wide text, which becomes
 * UTF-8 whatever the C locale is. The last ones compare ordinary conversions with snprintf and
 * pass arguments through a va_list.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/text.h"

namespace {

// The casts are needed because HRESULT is signed and failure codes have the top bit set.
constexpr HRESULT kInsufficient = static_cast<HRESULT>(0x8007007Au);
constexpr HRESULT kInvalid = static_cast<HRESULT>(0x80070057u);

TEST(StringFormatTest, ExactFitSucceeds)
{
    // Five letters and the NUL fill the six bytes completely.
    char buffer[6];
    EXPECT_EQ(StringCchPrintfA(buffer, sizeof(buffer), "%s", "hello"), S_OK);
    EXPECT_STREQ(buffer, "hello");
}

// One character too many, at every kind of place it can be cut: the buffer
// keeps the first capacity minus 1 characters and ends with a NUL.
TEST(StringFormatTest, OneOverIsCutAndReported)
{
    struct Case {
        const char* what;
        std::string full;
        // A plain function pointer is enough because the lambdas capture nothing. Each brings its
        // own format and arguments and takes only the buffer and its capacity.
        HRESULT (*format)(char*, size_t);
    };
    // The wide case is cut in the middle of a character: its text is four UTF-8 bytes, so a
    // capacity of four keeps three, and the second character loses its last byte. The limit is
    // counted in bytes, not in whole characters.
    const Case cases[] = {
        {"literal", "hello", [](char* b, size_t n) { return StringCchPrintfA(b, n, "hello"); }},
        {"string", "hello", [](char* b, size_t n) { return StringCchPrintfA(b, n, "%s", "hello"); }},
        {"number", "123456", [](char* b, size_t n) { return StringCchPrintfA(b, n, "%d", 123456); }},
        {"padding", "    7", [](char* b, size_t n) { return StringCchPrintfA(b, n, "%5d", 7); }},
        {"wide", "\xC3\xBC\xC3\xBC", [](char* b, size_t n) { return StringCchPrintfA(b, n, "%S", L"\u00FC\u00FC"); }},
        {"percent", "100%", [](char* b, size_t n) { return StringCchPrintfA(b, n, "100%%"); }},
    };
    for (const auto& [what, full, format] : cases) {
        // Exact-size heap buffers, so a write past the end shows under the sanitizers.
        std::vector<char> fits(full.size() + 1, '#');
        EXPECT_EQ(format(fits.data(), fits.size()), S_OK) << what;
        EXPECT_EQ(std::string(fits.data()), full) << what;

        // One byte less than the text and its NUL need. For hello the capacity is 5, which leaves
        // hell and the NUL.
        std::vector<char> cut(full.size(), '#');
        EXPECT_EQ(format(cut.data(), cut.size()), kInsufficient) << what;
        EXPECT_EQ(std::string(cut.data()), full.substr(0, full.size() - 1)) << what;
    }
}

TEST(StringFormatTest, CapacityOfOneHoldsOnlyTheTerminator)
{
    char buffer[1] = {'#'};
    EXPECT_EQ(StringCchPrintfA(buffer, 1, "x"), kInsufficient);
    EXPECT_EQ(buffer[0], '\0');
    buffer[0] = '#';
    // Empty text needs just the terminator, so it succeeds where a single letter was cut.
    EXPECT_EQ(StringCchPrintfA(buffer, 1, ""), S_OK);
    EXPECT_EQ(buffer[0], '\0');
}

TEST(StringFormatTest, CapacityOutOfRangeIsInvalidAndLeavesTheBuffer)
{
    // The known content shows that the capacity is checked before anything is written, not even a
    // NUL.
    char buffer[8] = "sentry";
    EXPECT_EQ(StringCchPrintfA(buffer, 0, "x"), kInvalid);
    // One more than the largest capacity accepted below.
    EXPECT_EQ(StringCchPrintfA(buffer, size_t{0x80000000}, "x"), kInvalid);
    EXPECT_STREQ(buffer, "sentry");
    // The largest capacity is accepted; only what the text needs is written.
    EXPECT_EQ(StringCchPrintfA(buffer, size_t{0x7FFFFFFF}, "%d", 42), S_OK);
    EXPECT_STREQ(buffer, "42");
}

TEST(StringFormatTest, FormatErrorsAreInsufficientBuffer)
{
    int written = 0;
    char buffer[32];
    // The %n conversion is refused, and the count of 3 is not stored through the pointer.
    EXPECT_EQ(StringCchPrintfA(buffer, sizeof(buffer), "abc%n", &written), kInsufficient);
    EXPECT_EQ(written, 0);
    // The formats from here on are also refused: a percent sign with nothing after it, an unknown
    // conversion, a numbered argument, and a length modifier that does not go with d.
    EXPECT_EQ(StringCchPrintfA(buffer, sizeof(buffer), "abc%"), kInsufficient);
    EXPECT_EQ(StringCchPrintfA(buffer, sizeof(buffer), "%y", 1), kInsufficient);
    EXPECT_EQ(StringCchPrintfA(buffer, sizeof(buffer), "%1$d", 1), kInsufficient);
    EXPECT_EQ(StringCchPrintfA(buffer, sizeof(buffer), "%Ld", 1), kInsufficient);
    // Even after a refused format, a NUL must lie within the buffer.
    EXPECT_LT(std::char_traits<char>::length(buffer), sizeof(buffer));
}

TEST(StringFormatTest, WideStringsAreUtf8InTheCLocale)
{
    // Fixes the locale to one where the C library's own wide conversion could not be relied on for
    // these characters.
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
    const wchar_t* text = L"Gr\u00FC\u00DFe \u20AC\U0001D11E";
    // The literal is split before the e because e is a hex digit and would be read as part of the
    // escape \x9F.
    const std::string utf8 = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC\xF0\x9D\x84\x9E";
    char buffer[128];
    ASSERT_EQ(StringCchPrintfA(buffer, sizeof(buffer), "%S|%ls|%ws|%hs", text, text, text, "narrow"), S_OK);
    EXPECT_EQ(std::string(buffer), utf8 + "|" + utf8 + "|" + utf8 + "|narrow");

    ASSERT_EQ(StringCchPrintfA(buffer, sizeof(buffer), "%lc%C", static_cast<wint_t>(0x20AC),
                               static_cast<wint_t>(0xFC)),
              S_OK);
    EXPECT_EQ(std::string(buffer), "\xE2\x82\xAC\xC3\xBC");
}

TEST(StringFormatTest, WideStringWidthAndPrecisionCountCharacters)
{
    char buffer[64];
    const wchar_t* text = L"\u00FC\u00FC\u00FC";
    ASSERT_EQ(StringCchPrintfA(buffer, sizeof(buffer), "[%5S][%-5S][%.2S]", text, text, text), S_OK);
    // Three characters in a width of 5 get two spaces, although they take six bytes. Padding by
    // bytes would add none. A precision of 2 likewise keeps two characters, which are four bytes.
    EXPECT_EQ(std::string(buffer), "[  \xC3\xBC\xC3\xBC\xC3\xBC][\xC3\xBC\xC3\xBC\xC3\xBC  ][\xC3\xBC\xC3\xBC]");

    // The precision bounds what is read: the text needs no terminator.
    const wchar_t unterminated[2] = {L'a', L'b'};
    ASSERT_EQ(StringCchPrintfA(buffer, sizeof(buffer), "%.2S", unterminated), S_OK);
    EXPECT_STREQ(buffer, "ab");
}

TEST(StringFormatTest, NullStringsPrintNull)
{
    char buffer[64];
    ASSERT_EQ(StringCchPrintfA(buffer, sizeof(buffer), "%s %S %ls %hs", static_cast<const char*>(nullptr),
                               static_cast<const wchar_t*>(nullptr), static_cast<const wchar_t*>(nullptr),
                               static_cast<const char*>(nullptr)),
              S_OK);
    EXPECT_STREQ(buffer, "(null) (null) (null) (null)");
}

// Formats with both and returns ours; the format reaches the C library as
// a variable, as it does inside the formatter.
template <typename... Args>
std::string FormatLikeTheCLibrary(const char* format, Args... arguments)
{
    // Large enough for every format used here, so a difference comes from the formatting and not
    // from a cut.
    char ours[512];
    EXPECT_EQ(StringCchPrintfA(ours, sizeof(ours), format, arguments...), S_OK);
    char theirs[512];
    std::snprintf(theirs, sizeof(theirs), format, arguments...);
    EXPECT_STREQ(ours, theirs);
    // Returned so that the caller can also check fixed text, which does not depend on the C
    // library's result.
    return ours;
}

// Every argument must be taken by its exact type: one taken with the wrong
// width shifts all that follow, which the trailing marker shows.
TEST(StringFormatTest, MixedConversionsMatchTheCLibrary)
{
    int value = 0;
    void* pointer = &value;
    // The stars take width and precision from the arguments, and a negative width means
    // left-aligned, so -6 with 42 gives 42 and four spaces.
    const std::string text = FormatLikeTheCLibrary(
        "%*d|%-*d|%.*f|%*.*s|%lld|%llu|%hhu|%hhd|%hu|%hd|%ld|%lu|%zu|%zd|%jd|%td|%x|%#X|%o|%e|%g|%Lf|%c|%p|%%|%+05d|"
        "% d|%s",
        6, 42, -6, 42, 3, 3.14159, 8, 3, "abcdef", -9000000000000LL, 18000000000000000000ULL, 300, 200, 70000, 40000,
        -5L, 7UL, size_t{123}, ssize_t{-4}, intmax_t{-77}, ptrdiff_t{-8}, 0xBEEFu, 0xABCu, 8u, 12345.678, 0.0001, 2.5L,
        'Z', pointer, 3, 3, "end");
    // Searching backwards from position 0 can match only at the start, so this is a prefix check.
    EXPECT_EQ(text.rfind("    42|42    |3.142|     abc|", 0), 0u);
    // Worked out: 300 - 256 = 44, 200 - 256 = -56, 70000 - 65536 = 4464 and 40000 - 65536 =
    // -25536.
    EXPECT_NE(text.find("|44|-56|4464|-25536|"), std::string::npos); // narrowed by hh and h
    EXPECT_EQ(text.substr(text.size() - 4), "|end");
}

TEST(StringFormatTest, VPrintfTakesTheCallersArguments)
{
    // A variadic wrapper is needed to obtain a real va_list. It starts and ends the list itself,
    // and the formatter only reads from it.
    auto format = [](char* buffer, size_t capacity, const char* text, ...) {
        va_list arguments;
        va_start(arguments, text);
        const HRESULT result = StringCchVPrintfA(buffer, capacity, text, arguments);
        va_end(arguments);
        return result;
    };
    char buffer[64];
    // Pointers, 64-bit values and a promoted int alternate, so taking one with the wrong type
    // would spoil those after it.
    ASSERT_EQ(format(buffer, sizeof(buffer), "%S, %llu, %lld, %hhu, %s", L"{GUID}", 7ULL, 10000000LL, 1, "op"), S_OK);
    EXPECT_STREQ(buffer, "{GUID}, 7, 10000000, 1, op");
}

} // namespace
