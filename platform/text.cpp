/*
 * Converts text between wide characters and UTF-8, GUIDs to and from their braced form, and
 * printf-style formats into fixed-size buffers. Wide text and UTF-8 pass through one encoder and
 * one decoder of single characters, which turn ill-formed input into U+FFFD and report it, so that
 * the caller decides whether it is an error. The formatter copies literal runs and parses each
 * conversion into a Conversion before writing it through a BoundedWriter, which keeps the buffer
 * NUL-terminated. Parsing and writing share one argument list, so they must take arguments
 * strictly in format order.
 */
#include "platform/text.h"

#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

#include <sys/types.h>

#include "platform/dll_loading.h"

namespace {

constexpr char32_t kReplacementCharacter = 0xFFFD;
// Length without the NUL: 32 hexadecimal digits, 4 hyphens and 2 braces.
constexpr int kGuidTextLength = 38;

// The ANSI code page counts as UTF-8 here, so both accepted values run the same conversion and the
// code page is not looked at again.
bool IsSupportedCodePage(UINT codePage)
{
    return codePage == CP_ACP || codePage == CP_UTF8;
}

// 0xD800 to 0xDFFF are the UTF-16 surrogates, which are not characters on their own and have no
// valid UTF-8 form.
bool IsValidScalar(uint32_t value)
{
    return value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
}

// The longest UTF-8 form of one scalar value.
constexpr size_t kMostUtf8Bytes = 4;

// Writes the UTF-8 form of value; the number of bytes.
size_t EncodeUtf8(uint32_t value, char (&out)[kMostUtf8Bytes])
{
    // The first byte's high bits tell the length, and each further byte carries six bits under
    // 0x80. U+00E9 takes two bytes: 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9. The value must
    // already be a valid scalar, since nothing here checks it.
    if (value < 0x80) {
        out[0] = static_cast<char>(value);
        return 1;
    }
    if (value < 0x800) {
        out[0] = static_cast<char>(0xC0 | (value >> 6));
        out[1] = static_cast<char>(0x80 | (value & 0x3F));
        return 2;
    }
    if (value < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (value >> 12));
        out[1] = static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (value & 0x3F));
        return 3;
    }
    // U+1F600, for example, becomes F0 9F 98 80.
    out[0] = static_cast<char>(0xF0 | (value >> 18));
    out[1] = static_cast<char>(0x80 | ((value >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((value >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (value & 0x3F));
    return 4;
}

// One wide character as UTF-8; *valid false when it is no Unicode scalar
// value (a surrogate or beyond U+10FFFF), which is then written as U+FFFD.
size_t EncodeWideChar(wchar_t character, char (&out)[kMostUtf8Bytes], bool* valid = nullptr)
{
    const auto value = static_cast<uint32_t>(character);
    const bool scalar = IsValidScalar(value);
    if (valid != nullptr) {
        *valid = scalar;
    }
    // A replaced character takes three bytes, EF BF BD, whatever it was.
    return EncodeUtf8(scalar ? value : static_cast<uint32_t>(kReplacementCharacter), out);
}

// Appends one wide character as UTF-8; false when it was replaced by U+FFFD.
bool AppendWideCharAsUtf8(std::string& out, wchar_t character)
{
    char bytes[kMostUtf8Bytes];
    bool valid = true;
    out.append(bytes, EncodeWideChar(character, bytes, &valid));
    return valid;
}

// Decodes one UTF-8 sequence starting at text[0] (length > 0). Returns the
// number of bytes consumed; *value is the scalar value, or U+FFFD with
// *valid false for an ill-formed sequence, which then consumes its maximal
// valid prefix (at least one byte), as the Unicode standard recommends.
size_t DecodeUtf8(const unsigned char* text, size_t length, uint32_t* value, bool* valid)
{
    const unsigned char lead = text[0];
    *valid = true;
    if (lead < 0x80) {
        *value = lead;
        return 1;
    }
    size_t needed = 0;
    uint32_t result = 0;
    // The range allowed for the next byte. Some lead bytes narrow it for the second byte only,
    // which rules out bad values before they are assembled; the loop then widens it again.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // C0 and C1 are left out because they could only begin overlong forms of ASCII. They end in
    // the last branch, together with stray continuation bytes and F5 upward.
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
        result = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        result = lead & 0x0F;
        if (lead == 0xE0) {
            low = 0xA0; // no overlong forms
        } else if (lead == 0xED) {
            high = 0x9F; // no surrogates
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        result = lead & 0x07;
        if (lead == 0xF0) {
            // A second byte under 0x90 would give a value below 0x10000, which belongs in three
            // bytes.
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F; // nothing beyond U+10FFFF
        }
    } else {
        *valid = false;
        *value = kReplacementCharacter;
        return 1;
    }
    // Each continuation byte shifts in six bits: E2 82 AC gives 2, then 0x82, then 0x20AC.
    size_t used = 1;
    for (size_t i = 0; i < needed; ++i) {
        if (used >= length) {
            break;
        }
        const unsigned char next = text[used];
        // The offending byte is not consumed, as it may start a character of its own: F0 9F 41
        // gives one U+FFFD for the first two bytes, and the next call decodes 41 as a letter.
        if (next < low || next > high) {
            break;
        }
        result = (result << 6) | (next & 0x3F);
        ++used;
        low = 0x80;
        high = 0xBF;
    }
    // Reached with too few bytes both after a bad byte and when the text ends inside a sequence.
    if (used != needed + 1) {
        *valid = false;
        *value = kReplacementCharacter;
        return used;
    }
    *value = result;
    return used;
}

// The NUL gives -1 like any other non-digit, which is what stops CLSIDFromString at the end of a
// short text.
int HexDigitValue(wchar_t c)
{
    if (c >= L'0' && c <= L'9') {
        return c - L'0';
    }
    if (c >= L'a' && c <= L'f') {
        return c - L'a' + 10;
    }
    if (c >= L'A' && c <= L'F') {
        return c - L'A' + 10;
    }
    return -1;
}

// Reads `digits` hexadecimal digits at text[position]; false on any other character.
bool ReadHex(LPCWSTR text, size_t position, int digits, uint64_t* value)
{
    // Each digit shifts in four bits, so 16 digits are the most that fit. On failure *value keeps
    // its old content.
    uint64_t result = 0;
    for (int i = 0; i < digits; ++i) {
        const int digit = HexDigitValue(text[position + static_cast<size_t>(i)]);
        if (digit < 0) {
            return false;
        }
        result = (result << 4) | static_cast<uint64_t>(digit);
    }
    *value = result;
    return true;
}

// ---- The bounded formatter ----------------------------------------------

// Writes into the caller's buffer, never past its capacity minus 1 characters.
class BoundedWriter {
public:
    // The capacity must be at least 1: one place is set aside for the NUL, and 0 would wrap to a
    // huge limit. StringCchVPrintfA refuses 0 before it builds a writer.
    BoundedWriter(char* destination, size_t capacity) : destination_(destination), limit_(capacity - 1)
    {
        destination_[0] = '\0';
    }

    // False once the text no longer fits; the buffer then holds what fitted.
    bool Append(const char* text, size_t length)
    {
        // position_ never exceeds limit_, so this cannot wrap. With a capacity of 3, appending
        // "abc" stores "ab" and answers false.
        const size_t room = limit_ - position_;
        const size_t copied = length < room ? length : room;
        std::memcpy(destination_ + position_, text, copied);
        position_ += copied;
        destination_[position_] = '\0';
        return copied == length;
    }

    // A count of 0 fits even in a full buffer, so WritePadded can call this without testing
    // whether padding is needed.
    bool AppendRepeated(char c, size_t count)
    {
        const size_t room = limit_ - position_;
        const size_t copied = count < room ? count : room;
        std::memset(destination_ + position_, c, copied);
        position_ += copied;
        destination_[position_] = '\0';
        return copied == count;
    }

    // Formats one conversion with the C library directly into the buffer.
    // Returns 1 when it fitted, 0 when it was cut, -1 when formatting failed.
    template <typename T>
    int Format(const char* conversion, T value)
    {
        const size_t room = limit_ - position_;
        // snprintf's size includes the NUL, hence room + 1. It returns the length the whole text
        // would have had, so a result above room means the text was cut.
        const int written = std::snprintf(destination_ + position_, room + 1, conversion, value);
        if (written < 0) {
            // Ends the text where it stood before the call, dropping anything a failed conversion
            // left behind.
            destination_[position_] = '\0';
            return -1;
        }
        if (static_cast<size_t>(written) > room) {
            // snprintf has already filled the buffer up to the limit; only the position has to
            // catch up.
            position_ = limit_;
            destination_[position_] = '\0';
            return 0;
        }
        position_ += static_cast<size_t>(written);
        return 1;
    }

private:
    char* destination_;
    size_t limit_;
    size_t position_ = 0;
};

// The length modifier, which decides the type an argument is read with. Wide stands for the letter
// w, which is handled here and never passed to the C library.
enum class Length { None, Char, Short, Long, LongLong, IntMax, Size, PtrDiff, LongDouble, Wide };

// Room for "%", the five flags, a width and a precision of up to 10 digits
// each with the ".", two length letters, the type and the NUL.
constexpr size_t kFormatRoom = 32;

// One parsed conversion, without its value. Numbers and pointers are handed to the C library
// through CLibraryFormat; characters and text are written here and use only the width, the
// precision and the alignment.
struct Conversion {
    // Each flag is kept once: repeating one changes nothing for the C library.
    bool leftAlign = false;
    bool plus = false;
    bool space = false;
    bool alternate = false;
    bool zero = false;
    bool hasWidth = false;
    int width = 0;
    bool hasPrecision = false;
    int precision = 0;
    Length length = Length::None;
    const char* lengthText = ""; // as the C library spells it
    char type = 0;

    // The conversion for the C library, written into format.
    void CLibraryFormat(char (&format)[kFormatRoom]) const
    {
        char* out = format;
        char* const end = format + kFormatRoom - 1;
        *out++ = '%';
        // The order must match the letters of the string literal in the loop. sizeof gives the
        // number of entries because a bool takes one byte.
        const bool flags[] = {leftAlign, plus, space, alternate, zero};
        for (size_t i = 0; i < sizeof(flags); ++i) {
            if (flags[i]) {
                *out++ = "-+ #0"[i];
            }
        }
        if (hasWidth) {
            out = std::to_chars(out, end, width).ptr;
        }
        // A precision of 0 is written out as ".0", since it differs from none: "%.0f" drops the
        // decimals, while "%f" shows six.
        if (hasPrecision) {
            *out++ = '.';
            out = std::to_chars(out, end, precision).ptr;
        }
        for (const char* letter = lengthText; *letter != '\0'; ++letter) {
            *out++ = *letter;
        }
        *out++ = type;
        *out = '\0';
    }
};

// Cut means the buffer is full, Failed that the format or the C library's conversion was bad.
// Either one ends the formatting.
enum class Outcome { Fitted, Cut, Failed };

Outcome FromFormatResult(int result)
{
    return result > 0 ? Outcome::Fitted : (result == 0 ? Outcome::Cut : Outcome::Failed);
}

// Reads a decimal number that must fit an int.
bool ReadNumber(const char*& p, int* value)
{
    // The sum is tested after each digit, so it stays far below the range of long long. No digits
    // at all gives 0, which makes "%.s" a precision of 0.
    long long result = 0;
    while (*p >= '0' && *p <= '9') {
        result = result * 10 + (*p - '0');
        if (result > INT_MAX) {
            return false;
        }
        ++p;
    }
    *value = static_cast<int>(result);
    return true;
}

// Pads what writeBody appends (units characters) to the conversion's width.
// writeBody appends straight into the writer and answers whether it all fitted.
template <typename WriteBody>
Outcome WritePadded(BoundedWriter& writer, const Conversion& conversion, size_t units, WriteBody writeBody)
{
    // "%5s" with "abc" writes two spaces and then the text; "%-5s" writes the spaces last. The
    // zero flag plays no part, so padding is spaces in either case. Text longer than the width is
    // not shortened.
    const size_t width = conversion.hasWidth ? static_cast<size_t>(conversion.width) : 0;
    const size_t padding = width > units ? width - units : 0;
    if (!conversion.leftAlign && !writer.AppendRepeated(' ', padding)) {
        return Outcome::Cut;
    }
    if (!writeBody()) {
        return Outcome::Cut;
    }
    if (conversion.leftAlign && !writer.AppendRepeated(' ', padding)) {
        return Outcome::Cut;
    }
    return Outcome::Fitted;
}

// Characters of text up to its NUL, at most the precision.
template <typename Character>
size_t CharactersToWrite(const Conversion& conversion, const Character* text)
{
    size_t length = 0;
    // The limit is tested before a character is read, so "%.3s" can be given three characters with
    // no NUL behind them.
    const size_t limit = conversion.hasPrecision ? static_cast<size_t>(conversion.precision) : SIZE_MAX;
    while (length < limit && text[length] != Character{}) {
        ++length;
    }
    return length;
}

Outcome WriteNarrowString(BoundedWriter& writer, const Conversion& conversion, const char* text)
{
    if (text == nullptr) {
        // The replacement obeys width and precision like real text: "%.2s" gives "(n".
        text = "(null)";
    }
    const size_t length = CharactersToWrite(conversion, text);
    return WritePadded(writer, conversion, length, [&] { return writer.Append(text, length); });
}

// Appends wide characters one by one as UTF-8; cut inside a character, the
// bytes that fitted stay, as when the whole text is copied at once.
bool AppendWideAsUtf8(BoundedWriter& writer, const wchar_t* text, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        char bytes[kMostUtf8Bytes];
        // A surrogate goes out as U+FFFD and is not an error here, unlike in WideCharToMultiByte
        // with WC_ERR_INVALID_CHARS.
        if (!writer.Append(bytes, EncodeWideChar(text[i], bytes))) {
            return false;
        }
    }
    return true;
}

// Wide text goes out as UTF-8. The precision counts wide characters read.
Outcome WriteWideString(BoundedWriter& writer, const Conversion& conversion, const wchar_t* text)
{
    if (text == nullptr) {
        return WriteNarrowString(writer, conversion, nullptr);
    }
    // The width also counts wide characters, not bytes: "%4ls" with the single character U+00E9
    // gives three spaces and two bytes.
    const size_t count = CharactersToWrite(conversion, text);
    return WritePadded(writer, conversion, count, [&] { return AppendWideAsUtf8(writer, text, count); });
}

Outcome WriteWideChar(BoundedWriter& writer, const Conversion& conversion, wint_t character)
{
    const auto wide = static_cast<wchar_t>(character);
    return WritePadded(writer, conversion, 1, [&] { return AppendWideAsUtf8(writer, &wide, 1); });
}

// L belongs to floating-point numbers and w to characters and text. WriteConversion asks this
// before it takes an argument, so a bad pair fails without reading one.
bool IsIntegerLength(Length length)
{
    return length != Length::LongDouble && length != Length::Wide;
}

// The list comes by reference, so that each va_arg also moves the position of the caller, whose
// next conversion continues from there. The type read must match what was passed, or the later
// arguments would be misread.
Outcome WriteSigned(BoundedWriter& writer, const Conversion& conversion, va_list& arguments)
{
    char format[kFormatRoom];
    conversion.CLibraryFormat(format);
    switch (conversion.length) {
    case Length::Long:
        return FromFormatResult(writer.Format(format, va_arg(arguments, long)));
    case Length::LongLong:
        return FromFormatResult(writer.Format(format, va_arg(arguments, long long)));
    case Length::IntMax:
        return FromFormatResult(writer.Format(format, va_arg(arguments, intmax_t)));
    case Length::Size:
        return FromFormatResult(writer.Format(format, va_arg(arguments, ssize_t)));
    case Length::PtrDiff:
        return FromFormatResult(writer.Format(format, va_arg(arguments, ptrdiff_t)));
    default: // char and short arrive promoted to int
        return FromFormatResult(writer.Format(format, va_arg(arguments, int)));
    }
}

Outcome WriteUnsigned(BoundedWriter& writer, const Conversion& conversion, va_list& arguments)
{
    char format[kFormatRoom];
    conversion.CLibraryFormat(format);
    switch (conversion.length) {
    case Length::Long:
        return FromFormatResult(writer.Format(format, va_arg(arguments, unsigned long)));
    case Length::LongLong:
        return FromFormatResult(writer.Format(format, va_arg(arguments, unsigned long long)));
    case Length::IntMax:
        return FromFormatResult(writer.Format(format, va_arg(arguments, uintmax_t)));
    case Length::Size:
        return FromFormatResult(writer.Format(format, va_arg(arguments, size_t)));
    case Length::PtrDiff:
        // Read as the signed type that was passed, then handed on unsigned, as t with u, o or x
        // expects.
        return FromFormatResult(writer.Format(format, static_cast<size_t>(va_arg(arguments, ptrdiff_t))));
    default:
        return FromFormatResult(writer.Format(format, va_arg(arguments, unsigned int)));
    }
}

// Parses one conversion after its '%'; p is left after the conversion type.
bool ParseConversion(const char*& p, va_list& arguments, Conversion* conversion)
{
    // Flags may come in any order and may repeat. A leading 0 is taken here, so "%08X" becomes the
    // zero flag and a width of 8.
    for (;; ++p) {
        if (*p == '-') {
            conversion->leftAlign = true;
        } else if (*p == '+') {
            conversion->plus = true;
        } else if (*p == ' ') {
            conversion->space = true;
        } else if (*p == '#') {
            conversion->alternate = true;
        } else if (*p == '0') {
            conversion->zero = true;
        } else {
            break;
        }
    }
    if (*p == '*') {
        ++p;
        // A width given as an argument stands before the precision and the value in the list, so
        // it has to be taken now.
        int width = va_arg(arguments, int);
        if (width < 0) {
            // INT_MIN has no positive counterpart in an int, so negating it would overflow.
            if (width == INT_MIN) {
                return false;
            }
            // A negative width means left alignment: -5 acts like "%-5".
            width = -width;
            conversion->leftAlign = true;
        }
        conversion->hasWidth = true;
        conversion->width = width;
    } else if (*p >= '0' && *p <= '9') {
        conversion->hasWidth = true;
        if (!ReadNumber(p, &conversion->width)) {
            return false;
        }
        // In "%1$s" the number would name an argument rather than a width, and this parser takes
        // arguments only in sequence.
        if (*p == '$') {
            return false; // positional arguments are not supported
        }
    }
    if (*p == '.') {
        ++p;
        conversion->hasPrecision = true;
        if (*p == '*') {
            ++p;
            conversion->precision = va_arg(arguments, int);
            if (conversion->precision < 0) {
                conversion->hasPrecision = false; // as if none were given
                conversion->precision = 0;
            }
        } else if (!ReadNumber(p, &conversion->precision)) {
            return false;
        }
    }
    switch (*p) {
    case 'h':
        ++p;
        if (*p == 'h') {
            ++p;
            conversion->length = Length::Char;
            conversion->lengthText = "hh";
        } else {
            conversion->length = Length::Short;
            conversion->lengthText = "h";
        }
        break;
    case 'l':
        ++p;
        if (*p == 'l') {
            ++p;
            conversion->length = Length::LongLong;
            conversion->lengthText = "ll";
        } else {
            conversion->length = Length::Long;
            conversion->lengthText = "l";
        }
        break;
    case 'j':
        ++p;
        conversion->length = Length::IntMax;
        conversion->lengthText = "j";
        break;
    case 'z':
        ++p;
        conversion->length = Length::Size;
        conversion->lengthText = "z";
        break;
    case 't':
        ++p;
        conversion->length = Length::PtrDiff;
        conversion->lengthText = "t";
        break;
    case 'L':
        ++p;
        conversion->length = Length::LongDouble;
        conversion->lengthText = "L";
        break;
    case 'w':
        ++p;
        // lengthText stays empty: w is accepted only for characters and text, which do not go
        // through the C library's format.
        conversion->length = Length::Wide;
        break;
    default:
        break;
    }
    conversion->type = *p;
    // At the end of the format p stays on the NUL, so the caller's loop stops there. The type is
    // then 0, which WriteConversion rejects.
    if (*p != '\0') {
        ++p;
    }
    return true;
}

// Formats one parsed conversion, taking its argument by its exact type.
Outcome WriteConversion(BoundedWriter& writer, const Conversion& conversion, va_list& arguments)
{
    const Length length = conversion.length;
    switch (conversion.type) {
    case 'd':
    case 'i':
        // For i and d alike the original type letter is passed on, with the modifier that matches
        // the type read.
        return IsIntegerLength(length) ? WriteSigned(writer, conversion, arguments) : Outcome::Failed;
    case 'u':
    case 'o':
    case 'x':
    case 'X':
        return IsIntegerLength(length) ? WriteUnsigned(writer, conversion, arguments) : Outcome::Failed;
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
    case 'p': {
        char format[kFormatRoom];
        conversion.CLibraryFormat(format);
        if (conversion.type == 'p') {
            // A pointer takes no length modifier; with one the conversion fails and its argument
            // is not read.
            return length == Length::None ? FromFormatResult(writer.Format(format, va_arg(arguments, void*)))
                                          : Outcome::Failed;
        }
        if (length == Length::LongDouble) {
            return FromFormatResult(writer.Format(format, va_arg(arguments, long double)));
        }
        // A float arrives promoted to double, and l changes nothing for a double, so "%f" and
        // "%lf" read the same type.
        if (length == Length::None || length == Length::Long) {
            return FromFormatResult(writer.Format(format, va_arg(arguments, double)));
        }
        return Outcome::Failed;
    }
    case 'c':
    case 'C': {
        // %c is narrow unless l or w widens it; %C is wide unless h narrows it.
        const bool wide = conversion.type == 'C' ? length != Length::Short
                                                 : (length == Length::Long || length == Length::Wide);
        // hh, ll, j, z, t and L have no meaning for a character. This is tested before va_arg, as
        // there would be no right type to read.
        if (length != Length::None && length != Length::Short && length != Length::Long && length != Length::Wide) {
            return Outcome::Failed;
        }
        if (wide) {
            return WriteWideChar(writer, conversion, va_arg(arguments, wint_t));
        }
        // A narrow character arrives promoted to int and must be read as one.
        const char character = static_cast<char>(va_arg(arguments, int));
        return WritePadded(writer, conversion, 1, [&] { return writer.Append(&character, 1); });
    }
    case 's':
    case 'S': {
        // The same rule as for characters: "%s" and "%hS" read narrow text, while "%ls", "%ws" and
        // "%S" read wide text. A wrong choice would read the pointer as the other character type.
        const bool wide = conversion.type == 'S' ? length != Length::Short
                                                 : (length == Length::Long || length == Length::Wide);
        if (length != Length::None && length != Length::Short && length != Length::Long && length != Length::Wide) {
            return Outcome::Failed;
        }
        if (wide) {
            return WriteWideString(writer, conversion, va_arg(arguments, const wchar_t*));
        }
        return WriteNarrowString(writer, conversion, va_arg(arguments, const char*));
    }
    case '%':
        // Width and flags are ignored here: "%5%" writes a single percent sign.
        return writer.Append("%", 1) ? Outcome::Fitted : Outcome::Cut;
    default:
        // Unknown conversions, a lone '%' at the end and %n (which would
        // write through an argument) are formatting errors.
        return Outcome::Failed;
    }
}

} // namespace

int StringFromGUID2(const GUID& guid, wchar_t* buffer, int cchMax)
{
    // The buffer needs 39 characters, NUL included. With less, nothing is written and the answer
    // is 0.
    if (buffer == nullptr || cchMax < kGuidTextLength + 1) {
        return 0;
    }
    char text[kGuidTextLength + 1];
    std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid.Data1,
                  guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4],
                  guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    // The bound is inclusive to copy the NUL as well. The text is pure ASCII, so widening each
    // character is enough.
    for (int i = 0; i <= kGuidTextLength; ++i) {
        buffer[i] = static_cast<wchar_t>(text[i]);
    }
    return kGuidTextLength + 1;
}

HRESULT CLSIDFromString(LPCWSTR text, GUID* clsid)
{
    if (text == nullptr || clsid == nullptr) {
        return E_INVALIDARG;
    }
    // Check the shape character by character, stopping at the NUL, so that a
    // short text is never read past its end.
    static constexpr char kShape[] = "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}";
    for (size_t i = 0; i < kGuidTextLength; ++i) {
        const wchar_t c = text[i];
        // An x in the shape accepts a hexadecimal digit of either case; every other position must
        // match exactly. A NUL matches neither, so the loop returns before reading beyond it.
        const bool ok = kShape[i] == 'x' ? HexDigitValue(c) >= 0 : c == static_cast<wchar_t>(kShape[i]);
        if (!ok) {
            *clsid = GUID_NULL;
            return CO_E_CLASSSTRING;
        }
    }
    // Text that goes on after the closing brace is refused too.
    if (text[kGuidTextLength] != L'\0') {
        *clsid = GUID_NULL;
        return CO_E_CLASSSTRING;
    }
    uint64_t value = 0;
    GUID result{};
    // The shape check has proved these positions to be hexadecimal digits, so ReadHex cannot fail
    // and its answers are not tested.
    ReadHex(text, 1, 8, &value);
    result.Data1 = static_cast<uint32_t>(value);
    ReadHex(text, 10, 4, &value);
    result.Data2 = static_cast<uint16_t>(value);
    ReadHex(text, 15, 4, &value);
    result.Data3 = static_cast<uint16_t>(value);
    // Where each byte's two digits start. The step from 22 to 25 passes over the hyphen at 24.
    static constexpr size_t kByteOffsets[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (size_t i = 0; i < 8; ++i) {
        ReadHex(text, kByteOffsets[i], 2, &value);
        result.Data4[i] = static_cast<uint8_t>(value);
    }
    *clsid = result;
    return S_OK;
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wideText, int cchWideChar, LPSTR multiByteText,
                        int cbMultiByte, LPCSTR defaultChar, BOOL* usedDefaultChar)
{
    // UTF-8 has no default character; asking for one is a bad argument.
    if (!IsSupportedCodePage(codePage) || wideText == nullptr || cchWideChar == 0 || cchWideChar < -1 ||
        cbMultiByte < 0 || (multiByteText == nullptr && cbMultiByte != 0) || defaultChar != nullptr ||
        usedDefaultChar != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // With -1 the NUL is converted and counted too: the single character U+00E9 then gives 3
    // bytes. With an explicit length, no NUL is added.
    const size_t count = cchWideChar == -1 ? std::wcslen(wideText) + 1 : static_cast<size_t>(cchWideChar);
    // The whole text is converted here first, so an error or a buffer that is too small leaves the
    // caller's buffer untouched.
    std::string utf8;
    utf8.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        // The append must stand first, because it has to run for each character. The flag only
        // decides whether a replacement counts as an error.
        if (!AppendWideCharAsUtf8(utf8, wideText[i]) && (flags & WC_ERR_INVALID_CHARS) != 0) {
            SetLastError(ERROR_NO_UNICODE_TRANSLATION);
            return 0;
        }
    }
    if (utf8.size() > static_cast<size_t>(INT_MAX)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    const int needed = static_cast<int>(utf8.size());
    // A size of 0 asks for the size needed. At least one character has been converted by now, so a
    // good answer is above 0 and 0 can mean failure.
    if (cbMultiByte == 0) {
        return needed;
    }
    if (needed > cbMultiByte) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(multiByteText, utf8.data(), utf8.size());
    return needed;
}

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByteText, int cbMultiByte, LPWSTR wideText,
                        int cchWideChar)
{
    if (!IsSupportedCodePage(codePage) || multiByteText == nullptr || cbMultiByte == 0 || cbMultiByte < -1 ||
        cchWideChar < 0 || (wideText == nullptr && cchWideChar != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const size_t count = cbMultiByte == -1 ? std::strlen(multiByteText) + 1 : static_cast<size_t>(cbMultiByte);
    const auto* bytes = reinterpret_cast<const unsigned char*>(multiByteText);
    std::wstring wide;
    wide.reserve(count);
    for (size_t i = 0; i < count;) {
        uint32_t value = 0;
        bool valid = true;
        // At least one byte is consumed each time, so the loop ends even on ill-formed input. The
        // remaining length keeps the decoder from reading past the given bytes.
        i += DecodeUtf8(bytes + i, count - i, &value, &valid);
        if (!valid && (flags & MB_ERR_INVALID_CHARS) != 0) {
            SetLastError(ERROR_NO_UNICODE_TRANSLATION);
            return 0;
        }
        // One scalar value becomes one wide character, never a surrogate pair, so wchar_t must be
        // able to hold values up to 0x10FFFF.
        wide += static_cast<wchar_t>(value);
    }
    if (wide.size() > static_cast<size_t>(INT_MAX)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // Counts wide characters, not bytes, and includes the NUL when the input length was -1.
    const int needed = static_cast<int>(wide.size());
    if (cchWideChar == 0) {
        return needed;
    }
    if (needed > cchWideChar) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::wmemcpy(wideText, wide.data(), wide.size());
    return needed;
}

HRESULT StringCchVPrintfA(char* dest, size_t cchDest, const char* format, va_list arguments)
{
    if (cchDest == 0 || cchDest > STRSAFE_MAX_CCH) {
        return STRSAFE_E_INVALID_PARAMETER;
    }
    if (dest == nullptr) {
        return STRSAFE_E_INVALID_PARAMETER;
    }
    // Building the writer empties the buffer, so a null format still leaves an empty string. The
    // two earlier refusals do not touch dest.
    BoundedWriter writer(dest, cchDest);
    if (format == nullptr) {
        return STRSAFE_E_INVALID_PARAMETER;
    }
    va_list remaining;
    // The helpers take the list by reference, which a va_list parameter may not allow where the
    // type is an array. Working on a copy also leaves the caller's list where it was.
    va_copy(remaining, arguments);
    Outcome outcome = Outcome::Fitted;
    const char* p = format;
    while (*p != '\0' && outcome == Outcome::Fitted) {
        if (*p != '%') {
            const char* start = p;
            // Ordinary text is copied in runs up to the next percent sign, not character by
            // character.
            while (*p != '\0' && *p != '%') {
                ++p;
            }
            outcome = writer.Append(start, static_cast<size_t>(p - start)) ? Outcome::Fitted : Outcome::Cut;
            continue;
        }
        ++p;
        Conversion conversion;
        // A failed parse may already have taken a width or precision from the list, so formatting
        // cannot resume after it.
        if (!ParseConversion(p, remaining, &conversion)) {
            outcome = Outcome::Failed;
            break;
        }
        outcome = WriteConversion(writer, conversion, remaining);
    }
    va_end(remaining);
    // Cut text and bad formats give the same error. In both cases the buffer keeps,
    // NUL-terminated, what was written up to that point.
    return outcome == Outcome::Fitted ? S_OK : STRSAFE_E_INSUFFICIENT_BUFFER;
}

HRESULT StringCchPrintfA(char* dest, size_t cchDest, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const HRESULT result = StringCchVPrintfA(dest, cchDest, format, arguments);
    va_end(arguments);
    return result;
}

namespace platform {

std::string ToUtf8(const wchar_t* text)
{
    if (text == nullptr || *text == L'\0') {
        return {};
    }
    // The first call measures, the second fills. With flags 0, ill-formed characters become U+FFFD
    // instead of failing, so an empty result for non-empty text means only that it was too large.
    const int needed = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) {
        return {};
    }
    std::string result(static_cast<size_t>(needed), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), needed, nullptr, nullptr);
    // The length of -1 made the conversion write the NUL too, which must not count as part of the
    // string.
    result.resize(static_cast<size_t>(needed) - 1);
    return result;
}

std::wstring ToWide(const char* text)
{
    if (text == nullptr || *text == '\0') {
        return {};
    }
    // Measured and filled in two calls, as in ToUtf8; ill-formed bytes are replaced, not refused.
    const int needed = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (needed <= 0) {
        return {};
    }
    std::wstring result(static_cast<size_t>(needed), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, result.data(), needed);
    // Drops the converted NUL: "abc" needs 4 characters and leaves a string of 3.
    result.resize(static_cast<size_t>(needed) - 1);
    return result;
}

} // namespace platform
