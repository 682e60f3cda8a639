/*
 * Turns GUIDs and wide text into strings through the Windows conversion calls, giving an empty
 * string when a call reports failure.
 */
#include "foundation/text_conversion.h"

#include "platform/text.h"

std::wstring GuidToWString(const GUID& guid)
{
    wchar_t buffer[64] = {};
    if (StringFromGUID2(guid, buffer, static_cast<int>(sizeof(buffer) / sizeof(buffer[0]))) == 0) {
        return std::wstring();
    }
    return std::wstring(buffer);
}

std::string WStringToUtf8(const std::wstring& text)
{
    // Only the text before an embedded NUL counts.
    const std::wstring::size_type end = text.find(L'\0');
    const int length = static_cast<int>(end == std::wstring::npos ? text.size() : end);
    if (length == 0) {
        return std::string();
    }
    // This call only measures. Because the length is explicit, no terminator is counted, so needed
    // is exactly the bytes of text: 3 for a lone U+20AC, for example.
    const int needed = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) {
        return std::string();
    }
    std::string result(static_cast<size_t>(needed), '\0');
    const int written = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), length, result.data(), needed, nullptr, nullptr);
    if (written <= 0) {
        return std::string();
    }
    result.resize(static_cast<size_t>(written));
    return result;
}
