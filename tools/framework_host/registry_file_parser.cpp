// Reads the registry editor's text format into keys and typed values.
#include "tools/framework_host/registry_file_parser.h"

#include <cstring>
#include <cwctype>
#include <optional>
#include <utility>

#include "platform/registry.h"
#include "platform/text.h"

namespace framework_host {

namespace {

const wchar_t kHeader[] = L"Windows Registry Editor Version 5.00";

constexpr std::wstring_view kWhitespace = L" \t";

std::wstring_view Trim(std::wstring_view text)
{
    const size_t first = text.find_first_not_of(kWhitespace);
    if (first == std::wstring_view::npos) {
        return {};
    }
    const size_t last = text.find_last_not_of(kWhitespace);
    return text.substr(first, last - first + 1);
}

bool StartsWith(std::wstring_view text, std::wstring_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// The file's text: UTF-16LE after its byte-order mark, else UTF-8 (with or
// without its mark). Nothing when it does not decode.
std::optional<std::wstring> Decode(const std::vector<uint8_t>& bytes)
{
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        if (bytes.size() % 2 != 0) {
            return std::nullopt;
        }
        std::wstring text;
        for (size_t i = 2; i < bytes.size(); i += 2) {
            const uint32_t unit = bytes[i] | (static_cast<uint32_t>(bytes[i + 1]) << 8);
            if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < bytes.size()) {
                const uint32_t low = bytes[i + 2] | (static_cast<uint32_t>(bytes[i + 3]) << 8);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    text.push_back(static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)));
                    i += 2;
                    continue;
                }
            }
            text.push_back(static_cast<wchar_t>(unit));
        }
        return text;
    }
    size_t start = 0;
    if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        start = 3;
    }
    if (start == bytes.size()) {
        return std::wstring();
    }
    const char* data = reinterpret_cast<const char*>(bytes.data() + start);
    const int size = static_cast<int>(bytes.size() - start);
    const int count = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, data, size, nullptr, 0);
    if (count <= 0) {
        return std::nullopt;
    }
    std::wstring text(static_cast<size_t>(count), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, data, size, text.data(), count);
    return text;
}

std::vector<std::wstring> SplitLines(const std::wstring& text)
{
    std::vector<std::wstring> lines;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(L'\n', start);
        if (end == std::wstring::npos) {
            end = text.size();
        }
        std::wstring line = text.substr(start, end - start);
        if (!line.empty() && line.back() == L'\r') {
            line.pop_back();
        }
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

// A quoted text at the start of `text` with its \\ and \" escapes; `rest`
// receives what follows the closing quote. Nothing when it is not closed or
// uses another escape.
std::optional<std::wstring> Quoted(std::wstring_view text, std::wstring_view& rest)
{
    if (text.empty() || text.front() != L'"') {
        return std::nullopt;
    }
    std::wstring value;
    for (size_t i = 1; i < text.size(); ++i) {
        const wchar_t c = text[i];
        if (c == L'"') {
            rest = text.substr(i + 1);
            return value;
        }
        if (c == L'\\') {
            if (i + 1 >= text.size() || (text[i + 1] != L'\\' && text[i + 1] != L'"')) {
                return std::nullopt;
            }
            value.push_back(text[++i]);
            continue;
        }
        value.push_back(c);
    }
    return std::nullopt;
}

std::optional<uint32_t> HexDigit(wchar_t c)
{
    if (c >= L'0' && c <= L'9') {
        return static_cast<uint32_t>(c - L'0');
    }
    const wchar_t lower = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    if (lower >= L'a' && lower <= L'f') {
        return static_cast<uint32_t>(lower - L'a' + 10);
    }
    return std::nullopt;
}

// Up to `digits` hex digits, all of the text.
std::optional<uint32_t> HexNumber(std::wstring_view text, size_t digits)
{
    if (text.empty() || text.size() > digits) {
        return std::nullopt;
    }
    uint32_t value = 0;
    for (wchar_t c : text) {
        const auto digit = HexDigit(c);
        if (!digit) {
            return std::nullopt;
        }
        value = value * 16 + *digit;
    }
    return value;
}

// Comma-separated bytes of two hex digits each; empty for none.
std::optional<std::vector<uint8_t>> HexBytes(std::wstring_view text)
{
    std::vector<uint8_t> bytes;
    text = Trim(text);
    if (text.empty()) {
        return bytes;
    }
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(L',', start);
        const std::wstring_view item = Trim(text.substr(start, comma == std::wstring_view::npos ? comma : comma - start));
        const auto value = item.size() == 2 ? HexNumber(item, 2) : std::nullopt;
        if (!value) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<uint8_t>(*value));
        if (comma == std::wstring_view::npos) {
            return bytes;
        }
        start = comma + 1;
    }
}

std::vector<uint8_t> WideBytes(const std::wstring& text)
{
    std::vector<uint8_t> bytes((text.size() + 1) * sizeof(wchar_t), 0);
    std::memcpy(bytes.data(), text.c_str(), bytes.size());
    return bytes;
}

// The string types travel in the file as UTF-16LE bytes; the process's
// registry keeps them as wide text.
std::optional<std::vector<uint8_t>> StringTypeBytes(const std::vector<uint8_t>& utf16)
{
    if (utf16.size() % 2 != 0) {
        return std::nullopt;
    }
    std::vector<uint8_t> framed = {0xFF, 0xFE};
    framed.insert(framed.end(), utf16.begin(), utf16.end());
    auto text = Decode(framed);
    if (!text) {
        return std::nullopt;
    }
    // A value written without its terminator still gets one.
    if (!text->empty() && text->back() == L'\0') {
        text->pop_back();
    }
    return WideBytes(*text);
}

} // namespace

std::string RegistryFileError::Text() const
{
    return "line " + std::to_string(line) + ": " + message;
}

bool RegistryFileParser::Fail(size_t line, std::string message)
{
    keys_.clear();
    error_ = RegistryFileError{line, std::move(message)};
    return false;
}

bool RegistryFileParser::Parse(const std::vector<uint8_t>& bytes)
{
    keys_.clear();
    error_ = RegistryFileError{};
    const auto text = Decode(bytes);
    if (!text) {
        return Fail(1, "the file is neither UTF-8 nor UTF-16LE text");
    }
    return ParseLines(SplitLines(*text));
}

bool RegistryFileParser::ParseLines(const std::vector<std::wstring>& lines)
{
    bool headerSeen = false;
    for (size_t index = 0; index < lines.size(); ++index) {
        const size_t number = index + 1;
        const std::wstring_view line = Trim(lines[index]);
        if (line.empty() || line.front() == L';') {
            continue;
        }
        if (!headerSeen) {
            if (line != kHeader) {
                return Fail(number, "the file must start with \"Windows Registry Editor Version 5.00\"");
            }
            headerSeen = true;
            continue;
        }
        if (line.front() == L'[') {
            if (!ParseKey(number, line)) {
                return false;
            }
            continue;
        }
        // A value, continued over the lines that end in a backslash.
        std::wstring value(line);
        while (!value.empty() && value.back() == L'\\' && value.find(L"=hex") != std::wstring::npos) {
            value.pop_back();
            if (++index >= lines.size()) {
                return Fail(number, "the value continues past the end of the file");
            }
            value += Trim(lines[index]);
        }
        if (!ParseValue(number, value)) {
            return false;
        }
    }
    if (!headerSeen) {
        return Fail(1, "the file must start with \"Windows Registry Editor Version 5.00\"");
    }
    return true;
}

bool RegistryFileParser::ParseKey(size_t line, std::wstring_view text)
{
    if (text.back() != L']') {
        return Fail(line, "a key line must end with ']'");
    }
    const std::wstring_view path = text.substr(1, text.size() - 2);
    if (!path.empty() && path.front() == L'-') {
        return Fail(line, "deleting a key is not supported");
    }
    if (path.empty() || path.front() == L'\\' || path.back() == L'\\' || path.find(L"\\\\") != std::wstring_view::npos) {
        return Fail(line, "a key path needs names between its backslashes");
    }
    keys_.push_back(RegistryFileKey{line, std::wstring(path), {}});
    return true;
}

bool RegistryFileParser::ParseValue(size_t line, std::wstring_view text)
{
    if (keys_.empty()) {
        return Fail(line, "a value before the first key");
    }
    RegistryFileValue value;
    value.line = line;
    std::wstring_view rest;
    if (text.front() == L'@') {
        rest = text.substr(1);
    } else {
        auto name = Quoted(text, rest);
        if (!name) {
            return Fail(line, "a value name must be \"quoted\" (with \\\\ and \\\" as its only escapes) or @");
        }
        value.name = std::move(*name);
    }
    rest = Trim(rest);
    if (rest.empty() || rest.front() != L'=') {
        return Fail(line, "a value name must be followed by '='");
    }
    rest = Trim(rest.substr(1));

    if (!rest.empty() && rest.front() == L'"') {
        std::wstring_view after;
        auto data = Quoted(rest, after);
        if (!data || !Trim(after).empty()) {
            return Fail(line, "a text value must be one \"quoted\" text");
        }
        value.type = REG_SZ;
        value.data = WideBytes(*data);
    } else if (StartsWith(rest, L"dword:")) {
        const auto number = rest.size() == 6 + 8 ? HexNumber(rest.substr(6), 8) : std::nullopt;
        if (!number) {
            return Fail(line, "a dword value needs eight hex digits");
        }
        value.type = REG_DWORD;
        value.data.resize(sizeof(uint32_t));
        for (size_t i = 0; i < sizeof(uint32_t); ++i) {
            value.data[i] = static_cast<uint8_t>(*number >> (8 * i));
        }
    } else if (StartsWith(rest, L"hex")) {
        std::wstring_view bytesText = rest.substr(3);
        value.type = REG_BINARY;
        if (!bytesText.empty() && bytesText.front() == L'(') {
            const size_t close = bytesText.find(L')');
            const auto type = close != std::wstring_view::npos ? HexNumber(bytesText.substr(1, close - 1), 8)
                                                               : std::nullopt;
            if (!type) {
                return Fail(line, "hex(N) needs a hex type number N");
            }
            value.type = *type;
            bytesText = bytesText.substr(close + 1);
        }
        if (bytesText.empty() || bytesText.front() != L':') {
            return Fail(line, "hex data must follow \"hex:\" or \"hex(N):\"");
        }
        auto bytes = HexBytes(bytesText.substr(1));
        if (!bytes) {
            return Fail(line, "hex data must be bytes of two hex digits separated by commas");
        }
        if (value.type == REG_SZ || value.type == REG_EXPAND_SZ || value.type == REG_MULTI_SZ) {
            bytes = StringTypeBytes(*bytes);
            if (!bytes) {
                return Fail(line, "a string value in hex must be UTF-16LE text");
            }
        }
        value.data = std::move(*bytes);
    } else if (rest == L"-") {
        return Fail(line, "deleting a value is not supported");
    } else {
        return Fail(line, "a value must be \"text\", dword:, hex: or hex(N):");
    }
    keys_.back().values.push_back(std::move(value));
    return true;
}

} // namespace framework_host
