/*
 * Checks how raw registry bytes become a counted wide string or a 32-bit number. Each string case
 * feeds a stored type, its bytes and the answer's capacity to the decoder, then compares the
 * status, the reported byte length and, on success, the text. Lengths are in bytes and leave out
 * the terminator; a wide character takes four bytes here, so ten letters give 40. Sentinel values
 * set before a call show what the decoder left untouched.
 */
#include "tools/framework_host/registry_value_decoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace {

using framework_host::DecodeRegistryString;
using framework_host::DecodeRegistryULong;

std::vector<uint8_t> Stored(const std::wstring& text)
{
    // Nothing is added to the text, so a terminator is stored just where a case writes one; size()
    // also counts embedded NULs, which keeps them in the bytes.
    std::vector<uint8_t> bytes(text.size() * sizeof(wchar_t));
    std::memcpy(bytes.data(), text.data(), bytes.size());
    return bytes;
}

struct StringCase {
    const char* name;
    DWORD type;
    std::vector<uint8_t> data;
    USHORT capacity; // the answer's MaximumLength in bytes
    NTSTATUS status;
    USHORT byteLength;  // what *valueByteLength receives (0xEEEE: untouched)
    std::wstring text;  // what the answer holds on success
};

// GoogleTest finds this overload by argument type and prints the case's name instead of the
// struct's bytes.
void PrintTo(const StringCase& value, std::ostream* out)
{
    *out << value.name;
}

class RegistryStringDecodingTest : public ::testing::TestWithParam<StringCase> {};

TEST_P(RegistryStringDecodingTest, AnswersAsTheFrameworkDoes)
{
    // Holds 16385 characters, so the '#' behind the longest text, at index 16383, is still inside
    // the buffer.
    std::vector<wchar_t> buffer(0x10000 / sizeof(wchar_t) + 1, L'#');
    UNICODE_STRING value{0, GetParam().capacity, buffer.data()};
    USHORT byteLength = 0xEEEE;
    EXPECT_EQ(DecodeRegistryString(GetParam().type, GetParam().data, &byteLength, &value), GetParam().status);
    EXPECT_EQ(byteLength, GetParam().byteLength);
    if (GetParam().status == STATUS_SUCCESS) {
        EXPECT_EQ(std::wstring(value.Buffer, value.Length / sizeof(wchar_t)), GetParam().text);
        EXPECT_EQ(buffer[GetParam().text.size()], L'#') << "no terminator is written";
    }
}

// 0xFFFF / 4 gives 16383 characters, or 0xFFFC bytes, the most whole characters a USHORT length
// can count. Two more make 65540 bytes, which cut to 16 bits would read as 4; that case expects no
// length to be written.
const std::wstring kLongest(0xFFFF / sizeof(wchar_t), L'l');

INSTANTIATE_TEST_SUITE_P(
    Values, RegistryStringDecodingTest,
    ::testing::Values(
        StringCase{"text with its NUL", REG_SZ, Stored(std::wstring(L"engine.dll") + L'\0'), 64, STATUS_SUCCESS, 40,
                   L"engine.dll"},
        StringCase{"expandable text", REG_EXPAND_SZ, Stored(std::wstring(L"%T%") + L'\0'), 64, STATUS_SUCCESS, 12,
                   L"%T%"},
        StringCase{"text without a NUL", REG_SZ, Stored(L"ab"), 64, STATUS_SUCCESS, 8, L"ab"},
        StringCase{"text ends at its first NUL", REG_SZ, Stored(std::wstring(L"a\0b", 3)), 64, STATUS_SUCCESS, 4, L"a"},
        StringCase{"a part of a character is ignored", REG_SZ, {'a', 0, 0, 0, 'b'}, 64, STATUS_SUCCESS, 4, L"a"},
        StringCase{"empty", REG_SZ, {}, 64, STATUS_SUCCESS, 0, L""},
        StringCase{"exactly fits", REG_SZ, Stored(L"abcd"), 16, STATUS_SUCCESS, 16, L"abcd"},
        StringCase{"one character too long", REG_SZ, Stored(L"abcde"), 16, STATUS_BUFFER_OVERFLOW, 20, L""},
        StringCase{"longest counted string", REG_SZ, Stored(kLongest), 0xFFFF, STATUS_SUCCESS, 0xFFFC, kLongest},
        StringCase{"beyond a counted string", REG_SZ, Stored(kLongest + L"xy"), 0xFFFF, STATUS_BUFFER_OVERFLOW, 0xEEEE,
                   L""},
        StringCase{"a number", REG_DWORD, {1, 0, 0, 0}, 64, STATUS_OBJECT_TYPE_MISMATCH, 0xEEEE, L""},
        StringCase{"a multi-string", REG_MULTI_SZ, Stored(std::wstring(L"a\0\0", 3)), 64, STATUS_OBJECT_TYPE_MISMATCH,
                   0xEEEE, L""}));

TEST(RegistryStringDecodingTest, WithoutAnAnswerGivesTheSizeOnly)
{
    USHORT byteLength = 0;
    // The overflow status comes with the size needed, 3 * 4 = 12 bytes.
    EXPECT_EQ(DecodeRegistryString(REG_SZ, Stored(L"abc"), &byteLength, nullptr), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(byteLength, 12);
}

TEST(RegistryULongDecodingTest, TakesOnlyAFourByteNumber)
{
    ULONG value = 5;
    EXPECT_EQ(DecodeRegistryULong(REG_DWORD, {0x78, 0x56, 0x34, 0x12}, &value), STATUS_SUCCESS);
    EXPECT_EQ(value, 0x12345678u);
    value = 5;
    EXPECT_EQ(DecodeRegistryULong(REG_DWORD, {1, 0, 0}, &value), STATUS_OBJECT_TYPE_MISMATCH);
    EXPECT_EQ(DecodeRegistryULong(REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}, &value), STATUS_OBJECT_TYPE_MISMATCH);
    EXPECT_EQ(DecodeRegistryULong(REG_SZ, {1, 0, 0, 0}, &value), STATUS_OBJECT_TYPE_MISMATCH);
    EXPECT_EQ(value, 5u);
    // Type and size fit here, so the missing answer alone causes the refusal.
    EXPECT_EQ(DecodeRegistryULong(REG_DWORD, {1, 0, 0, 0}, nullptr), STATUS_OBJECT_TYPE_MISMATCH);
}

} // namespace
