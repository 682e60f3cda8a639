// Reads the registry editor's text format into keys and typed values.
//
// The file is read in place: UTF-8 text is parsed where it lies, and only
// names and text values are widened, chunk by chunk, into the form the
// registry stores. So a file costs its own bytes and its values, not copies
// of its lines.
#include "tools/framework_host/registry_file_parser.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/registry.h"
#include "platform/text.h"

namespace framework_host {

namespace {

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";

constexpr std::string_view kWhitespace = " \t";

// How much text one conversion call takes at most.
constexpr size_t kChunkBytes = size_t{1} << 16;

std::string_view Trim(std::string_view text)
{
    const size_t first = text.find_first_not_of(kWhitespace);
    if (first == std::string_view::npos) {
        return {};
    }
    const size_t last = text.find_last_not_of(kWhitespace);
    return text.substr(first, last - first + 1);
}

bool StartsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

bool IsContinuationByte(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Hands UTF-8 text to `sink` as wide characters, one bounded chunk at a time,
// so that no conversion buffer grows with the text. A chunk ends before a
// character's first byte; a run of more continuation bytes than a character
// has is invalid wherever it is cut. False when the text is not valid UTF-8.
template <typename Sink>
bool WidenInChunks(std::string_view utf8, Sink&& sink)
{
    std::wstring chunk(kChunkBytes + 4, L'\0');
    size_t start = 0;
    while (start < utf8.size()) {
        size_t end = std::min(utf8.size(), start + kChunkBytes);
        for (size_t extra = 0; extra < 3 && end < utf8.size() && IsContinuationByte(utf8[end]); ++extra) {
            ++end;
        }
        const int count = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data() + start,
                                              static_cast<int>(end - start), chunk.data(),
                                              static_cast<int>(chunk.size()));
        if (count <= 0) {
            return false;
        }
        sink(chunk.data(), static_cast<size_t>(count));
        start = end;
    }
    return true;
}

bool AppendWide(std::string_view utf8, std::wstring& text)
{
    return WidenInChunks(utf8, [&](const wchar_t* chunk, size_t count) { text.append(chunk, count); });
}

// Wide characters as the registry stores them: their bytes.
void AppendWideBytes(const wchar_t* text, size_t count, std::vector<uint8_t>& bytes)
{
    const size_t offset = bytes.size();
    bytes.resize(offset + count * sizeof(wchar_t));
    if (count != 0) {
        std::memcpy(bytes.data() + offset, text, count * sizeof(wchar_t));
    }
}

// UTF-16LE bytes (a whole number of units) as wide characters; a surrogate
// pair becomes one character, a lone surrogate stays as it is.
template <typename Sink>
void WidenUtf16InChunks(const uint8_t* bytes, size_t size, Sink&& sink)
{
    std::wstring chunk;
    chunk.reserve(kChunkBytes);
    for (size_t i = 0; i + 1 < size; i += 2) {
        uint32_t unit = bytes[i] | (static_cast<uint32_t>(bytes[i + 1]) << 8);
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < size) {
            const uint32_t low = bytes[i + 2] | (static_cast<uint32_t>(bytes[i + 3]) << 8);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        chunk.push_back(static_cast<wchar_t>(unit));
        if (chunk.size() == kChunkBytes) {
            sink(chunk);
            chunk.clear();
        }
    }
    if (!chunk.empty()) {
        sink(chunk);
    }
}

// The file's text as UTF-8: a UTF-16LE file (after its byte-order mark) is
// converted, a UTF-8 file (with or without its mark) is checked and taken as
// it lies. Nothing when it does not decode.
std::optional<std::string_view> Decode(const std::vector<uint8_t>& bytes, std::string& converted)
{
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        if (bytes.size() % 2 != 0) {
            return std::nullopt;
        }
        converted.reserve(bytes.size() / 2);
        WidenUtf16InChunks(bytes.data() + 2, bytes.size() - 2, [&](const std::wstring& chunk) {
            const int count = WideCharToMultiByte(CP_UTF8, 0, chunk.data(), static_cast<int>(chunk.size()), nullptr,
                                                  0, nullptr, nullptr);
            const size_t offset = converted.size();
            converted.resize(offset + static_cast<size_t>(std::max(count, 0)));
            WideCharToMultiByte(CP_UTF8, 0, chunk.data(), static_cast<int>(chunk.size()), converted.data() + offset,
                                count, nullptr, nullptr);
        });
        return std::string_view(converted);
    }
    size_t start = 0;
    if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        start = 3;
    }
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()) + start, bytes.size() - start);
    if (!WidenInChunks(text, [](const wchar_t*, size_t) {})) {
        return std::nullopt;
    }
    return text;
}

// The lines of a text one by one, without their line ends.
class LineReader {
public:
    explicit LineReader(std::string_view text) : text_(text) {}

    // Nothing past the last line (the text after its last line end counts as one).
    std::optional<std::string_view> Next()
    {
        if (position_ > text_.size()) {
            return std::nullopt;
        }
        size_t end = text_.find('\n', position_);
        if (end == std::string_view::npos) {
            end = text_.size();
        }
        std::string_view line = text_.substr(position_, end - position_);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        position_ = end + 1;
        ++number_;
        return line;
    }
    // The number of the line Next() gave last, from 1.
    size_t Number() const noexcept
    {
        return number_;
    }
    // The lines still to come, without moving on.
    LineReader Ahead() const
    {
        return *this;
    }

private:
    std::string_view text_;
    size_t position_ = 0;
    size_t number_ = 0;
};

// The length of a quoted text at the start of `text`, both quotes included,
// with \\ and \" as its only escapes. Nothing when it is not closed or uses
// another escape.
std::optional<size_t> QuotedLength(std::string_view text)
{
    if (text.empty() || text.front() != '"') {
        return std::nullopt;
    }
    for (size_t i = 1; i < text.size(); ++i) {
        if (text[i] == '"') {
            return i + 1;
        }
        if (text[i] == '\\') {
            if (i + 1 >= text.size() || (text[i + 1] != '\\' && text[i + 1] != '"')) {
                return std::nullopt;
            }
            ++i;
        }
    }
    return std::nullopt;
}

// The inside of a quoted text with its escapes resolved, handed to `sink` as
// wide characters. The file was checked as UTF-8 already.
template <typename Sink>
void Unescape(std::string_view inside, Sink&& sink)
{
    while (!inside.empty()) {
        const size_t escape = inside.find('\\');
        WidenInChunks(inside.substr(0, escape), sink);
        if (escape == std::string_view::npos) {
            return;
        }
        const wchar_t escaped = static_cast<wchar_t>(inside[escape + 1]);
        sink(&escaped, 1);
        inside.remove_prefix(escape + 2);
    }
}

// A quoted name at the start of `text`; `rest` receives what follows it.
std::optional<std::wstring> QuotedName(std::string_view text, std::string_view& rest)
{
    const auto length = QuotedLength(text);
    if (!length) {
        return std::nullopt;
    }
    std::wstring name;
    Unescape(text.substr(1, *length - 2), [&](const wchar_t* chunk, size_t count) { name.append(chunk, count); });
    rest = text.substr(*length);
    return name;
}

std::optional<uint32_t> HexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return static_cast<uint32_t>(c - '0');
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<uint32_t>(c - 'a' + 10);
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<uint32_t>(c - 'A' + 10);
    }
    return std::nullopt;
}

// Up to `digits` hex digits, all of the text.
std::optional<uint32_t> HexNumber(std::string_view text, size_t digits)
{
    if (text.empty() || text.size() > digits) {
        return std::nullopt;
    }
    uint32_t value = 0;
    for (char c : text) {
        const auto digit = HexDigit(c);
        if (!digit) {
            return std::nullopt;
        }
        value = value * 16 + *digit;
    }
    return value;
}

// Comma-separated bytes of two hex digits each; empty for none.
std::optional<std::vector<uint8_t>> HexBytes(std::string_view text)
{
    std::vector<uint8_t> bytes;
    text = Trim(text);
    if (text.empty()) {
        return bytes;
    }
    bytes.reserve(text.size() / 3 + 1);
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        const std::string_view item =
            Trim(text.substr(start, comma == std::string_view::npos ? comma : comma - start));
        const auto value = item.size() == 2 ? HexNumber(item, 2) : std::nullopt;
        if (!value) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<uint8_t>(*value));
        if (comma == std::string_view::npos) {
            return bytes;
        }
        start = comma + 1;
    }
}

// The string types travel in the file as UTF-16LE bytes; the process's
// registry keeps them as wide text.
std::optional<std::vector<uint8_t>> StringTypeBytes(const std::vector<uint8_t>& utf16)
{
    if (utf16.size() % 2 != 0) {
        return std::nullopt;
    }
    std::vector<uint8_t> bytes;
    bytes.reserve((utf16.size() / 2 + 1) * sizeof(wchar_t));
    WidenUtf16InChunks(utf16.data(), utf16.size(),
                       [&](const std::wstring& chunk) { AppendWideBytes(chunk.data(), chunk.size(), bytes); });
    // A value written without its terminator still gets one.
    const wchar_t terminator = L'\0';
    if (bytes.size() < sizeof(wchar_t) ||
        std::memcmp(bytes.data() + bytes.size() - sizeof(wchar_t), &terminator, sizeof(wchar_t)) != 0) {
        AppendWideBytes(&terminator, 1, bytes);
    }
    return bytes;
}

// A value's text with the lines it continues over (each ending in a
// backslash) joined, as one text. `value` stays a view of the file when the
// value does not continue; otherwise `joined` holds it, sized once.
bool JoinContinuedLines(LineReader& lines, std::string_view& value, std::string& joined)
{
    if (value.empty() || value.back() != '\\' || value.find("=hex") == std::string_view::npos) {
        return true;
    }
    size_t size = value.size() - 1;
    LineReader ahead = lines.Ahead();
    for (std::string_view part = value; !part.empty() && part.back() == '\\';) {
        const auto next = ahead.Next();
        if (!next) {
            return false;
        }
        part = Trim(*next);
        size += part.size() - (!part.empty() && part.back() == '\\' ? 1 : 0);
    }
    joined.reserve(size);
    joined.assign(value.substr(0, value.size() - 1));
    while (true) {
        const std::string_view part = Trim(*lines.Next());
        if (part.empty() || part.back() != '\\') {
            joined.append(part);
            break;
        }
        joined.append(part.substr(0, part.size() - 1));
    }
    value = joined;
    return true;
}

} // namespace

std::string RegistryFileError::Text() const
{
    return line == 0 ? message : "line " + std::to_string(line) + ": " + message;
}

bool RegistryFileParser::Fail(size_t line, std::string message)
{
    keys_.clear();
    error_ = RegistryFileError{line, std::move(message)};
    return false;
}

bool RegistryFileParser::AddNameCharacters(size_t line, size_t characters)
{
    if (characters > kMaxRegistryFileNameCharacters - nameCharacters_) {
        return Fail(line, "the key paths and value names of a file may hold at most " +
                              std::to_string(kMaxRegistryFileNameCharacters) + " characters in all");
    }
    nameCharacters_ += characters;
    return true;
}

bool RegistryFileParser::Parse(const std::vector<uint8_t>& bytes)
{
    keys_.clear();
    values_ = 0;
    nameCharacters_ = 0;
    error_ = RegistryFileError{};
    std::string converted;
    const auto text = Decode(bytes, converted);
    if (!text) {
        return Fail(1, "the file is neither UTF-8 nor UTF-16LE text");
    }
    return ParseLines(*text);
}

std::vector<RegistryFileKey> RegistryFileParser::TakeKeys()
{
    return std::exchange(keys_, {});
}

bool RegistryFileParser::ParseLines(std::string_view text)
{
    bool headerSeen = false;
    LineReader lines(text);
    std::string joined;
    while (const auto next = lines.Next()) {
        const size_t number = lines.Number();
        std::string_view line = Trim(*next);
        if (line.empty() || line.front() == ';') {
            continue;
        }
        if (!headerSeen) {
            if (line != kHeader) {
                return Fail(number, "the file must start with \"Windows Registry Editor Version 5.00\"");
            }
            headerSeen = true;
            continue;
        }
        if (line.front() == '[') {
            if (!ParseKey(number, line)) {
                return false;
            }
            continue;
        }
        if (!JoinContinuedLines(lines, line, joined)) {
            return Fail(number, "the value continues past the end of the file");
        }
        const bool parsed = ParseValue(number, line);
        std::string().swap(joined);
        if (!parsed) {
            return false;
        }
    }
    if (!headerSeen) {
        return Fail(1, "the file must start with \"Windows Registry Editor Version 5.00\"");
    }
    return true;
}

bool RegistryFileParser::ParseKey(size_t line, std::string_view text)
{
    if (text.back() != ']') {
        return Fail(line, "a key line must end with ']'");
    }
    const std::string_view path = text.substr(1, text.size() - 2);
    if (!path.empty() && path.front() == '-') {
        return Fail(line, "deleting a key is not supported");
    }
    if (path.empty() || path.front() == '\\' || path.back() == '\\' || path.find("\\\\") != std::string_view::npos) {
        return Fail(line, "a key path needs names between its backslashes");
    }
    // Callers name keys by NUL-terminated text: a NUL would hide the rest.
    if (path.find('\0') != std::string_view::npos) {
        return Fail(line, "a key path must not hold a NUL character");
    }
    if (keys_.size() == kMaxRegistryFileKeys) {
        return Fail(line, "a file may hold at most " + std::to_string(kMaxRegistryFileKeys) + " keys");
    }
    // Counted before the path is widened: the file was checked as UTF-8.
    if (!AddNameCharacters(line, static_cast<size_t>(std::count_if(path.begin(), path.end(), [](char c) {
                               return !IsContinuationByte(c);
                           })))) {
        return false;
    }
    RegistryFileKey key{line, {}, {}};
    AppendWide(path, key.path);
    keys_.push_back(std::move(key));
    return true;
}

bool RegistryFileParser::ParseValue(size_t line, std::string_view text)
{
    if (keys_.empty()) {
        return Fail(line, "a value before the first key");
    }
    if (values_ == kMaxRegistryFileValues) {
        return Fail(line, "a file may hold at most " + std::to_string(kMaxRegistryFileValues) + " values");
    }
    ++values_;
    RegistryFileValue value;
    value.line = line;
    std::string_view rest;
    if (text.front() == '@') {
        rest = text.substr(1);
    } else {
        auto name = QuotedName(text, rest);
        if (!name) {
            return Fail(line, "a value name must be \"quoted\" (with \\\\ and \\\" as its only escapes) or @");
        }
        if (name->find(L'\0') != std::wstring::npos) {
            return Fail(line, "a value name must not hold a NUL character");
        }
        if (!AddNameCharacters(line, name->size())) {
            return false;
        }
        value.name = std::move(*name);
    }
    rest = Trim(rest);
    if (rest.empty() || rest.front() != '=') {
        return Fail(line, "a value name must be followed by '='");
    }
    rest = Trim(rest.substr(1));

    if (!rest.empty() && rest.front() == '"') {
        const auto length = QuotedLength(rest);
        if (!length || !Trim(rest.substr(*length)).empty()) {
            return Fail(line, "a text value must be one \"quoted\" text");
        }
        value.type = REG_SZ;
        value.data.reserve((*length - 1) * sizeof(wchar_t));
        Unescape(rest.substr(1, *length - 2),
                 [&](const wchar_t* chunk, size_t count) { AppendWideBytes(chunk, count, value.data); });
        const wchar_t terminator = L'\0';
        AppendWideBytes(&terminator, 1, value.data);
    } else if (StartsWith(rest, "dword:")) {
        const auto number = rest.size() == 6 + 8 ? HexNumber(rest.substr(6), 8) : std::nullopt;
        if (!number) {
            return Fail(line, "a dword value needs eight hex digits");
        }
        value.type = REG_DWORD;
        value.data.resize(sizeof(uint32_t));
        for (size_t i = 0; i < sizeof(uint32_t); ++i) {
            value.data[i] = static_cast<uint8_t>(*number >> (8 * i));
        }
    } else if (StartsWith(rest, "hex")) {
        std::string_view bytesText = rest.substr(3);
        value.type = REG_BINARY;
        if (!bytesText.empty() && bytesText.front() == '(') {
            const size_t close = bytesText.find(')');
            const auto type =
                close != std::string_view::npos ? HexNumber(bytesText.substr(1, close - 1), 8) : std::nullopt;
            if (!type) {
                return Fail(line, "hex(N) needs a hex type number N");
            }
            value.type = *type;
            bytesText = bytesText.substr(close + 1);
        }
        if (bytesText.empty() || bytesText.front() != ':') {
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
    } else if (rest == "-") {
        return Fail(line, "deleting a value is not supported");
    } else {
        return Fail(line, "a value must be \"text\", dword:, hex: or hex(N):");
    }
    keys_.back().values.push_back(std::move(value));
    return true;
}

} // namespace framework_host
