/*
 * Answers each setting with a fresh registry read. Numbers go from their getter through
 * QueryULongValueOr to QueryULongValue, and strings go to QueryStringValue; both of these open the
 * parameters key for the one read and close it again. The wake-word engine path for a vendor takes
 * the other route, through the injected reader, and never touches the parameters key. Numeric
 * getters hide a failure behind a default, while the path getters return its status.
 */
#include "foundation/registry_settings_provider.h"

#include <cwchar>
#include <string>
#include <utility>
#include <vector>

#include "foundation/default_settings_provider.h"
#include "foundation/text_conversion.h"
#include "platform/registry.h"
#include "platform/software_tracing.h"
#include "platform/text.h"

QV_TRACE_FILE();

namespace {

// Room of the phrase-id text: 260 wide characters.
constexpr size_t kPhraseIdCharacters = 260;

// A counted string over a NUL-terminated name of ours.
UNICODE_STRING CountedName(const wchar_t* name)
{
    const size_t bytes = std::wcslen(name) * sizeof(wchar_t);
    return UNICODE_STRING{static_cast<USHORT>(bytes), static_cast<USHORT>(bytes + sizeof(wchar_t)),
                          const_cast<wchar_t*>(name)};
}

} // namespace

RegistrySettingsProvider::RegistrySettingsProvider(std::unique_ptr<IRegistryReader> reader) : reader_(std::move(reader))
{
}

// On success the caller owns the key and must close it with WdfRegistryClose; on failure there is
// nothing to close.
NTSTATUS RegistrySettingsProvider::OpenParametersKey(WDFKEY* key)
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "RegistrySettingsProvider::OpenParametersKey: entry");
    const WDFDRIVER driver = WdfGetDriver();
    if (driver == nullptr) {
        QV_TRACE(TRACE_LEVEL_ERROR, "RegistrySettingsProvider::OpenParametersKey: no driver object");
        return STATUS_UNSUCCESSFUL;
    }
    const NTSTATUS status = WdfDriverOpenParametersRegistryKey(driver, KEY_READ, nullptr, key);
    if (!NT_SUCCESS(status)) {
        QV_TRACE(TRACE_LEVEL_ERROR, "RegistrySettingsProvider::OpenParametersKey: failed, status 0x%08X", status);
        return status;
    }
    QV_TRACE(TRACE_LEVEL_INFORMATION, "RegistrySettingsProvider::OpenParametersKey: key %p", *key);
    return status;
}

NTSTATUS RegistrySettingsProvider::QueryStringValue(const wchar_t* valueName, wchar_t* buffer, uint16_t* capacity)
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "RegistrySettingsProvider::QueryStringValue: value %S", valueName);
    // Both argument checks come before the key is opened, so their returns have nothing to
    // release. The status codes number the parameters: buffer is the second, capacity the third.
    if (buffer == nullptr) {
        QV_TRACE(TRACE_LEVEL_ERROR, "RegistrySettingsProvider::QueryStringValue: no buffer");
        return STATUS_INVALID_PARAMETER_2;
    }
    if (capacity == nullptr || *capacity == 0) {
        QV_TRACE(TRACE_LEVEL_ERROR, "RegistrySettingsProvider::QueryStringValue: no capacity");
        return STATUS_INVALID_PARAMETER_3;
    }
    WDFKEY key = nullptr;
    NTSTATUS status = OpenParametersKey(&key);
    if (!NT_SUCCESS(status)) {
        QV_TRACE(TRACE_LEVEL_ERROR, "RegistrySettingsProvider::QueryStringValue: cannot open the key, status 0x%08X",
                 status);
        return status;
    }

    // Saved first because the query overwrites *capacity with the value's length, and the check
    // for the closing NUL needs the original size.
    const size_t room = *capacity; // bytes of the caller's buffer
    const UNICODE_STRING name = CountedName(valueName);
    UNICODE_STRING value{0, *capacity, buffer};
    status = WdfRegistryQueryUnicodeString(key, &name, capacity, &value);
    if (!NT_SUCCESS(status)) {
        QV_TRACE(TRACE_LEVEL_ERROR, "RegistrySettingsProvider::QueryStringValue: %S not read, status 0x%08X", valueName,
                 status);
    } else {
        // The text must end with a NUL inside the buffer.
        const size_t length = value.Length;
        // With a two-byte wchar_t and a room of 520, a text of 76 bytes passes as 78 <= 520 and
        // gets its NUL at index 38. With a room of 8, a text of 8 bytes does not fit with a NUL
        // added, and is accepted only if its last character, index 3, is already one.
        if (length + sizeof(wchar_t) <= room) {
            buffer[length / sizeof(wchar_t)] = L'\0';
        } else if (room < sizeof(wchar_t) || buffer[room / sizeof(wchar_t) - 1] != L'\0') {
            // NT_SUCCESS is false for this status, so the caller sees a failure even though the
            // buffer holds the unterminated text.
            status = STATUS_BUFFER_OVERFLOW;
            QV_TRACE(TRACE_LEVEL_ERROR, "RegistrySettingsProvider::QueryStringValue: %S leaves no room for its end",
                     valueName);
        }
    }
    // The trace prints buffer up to its NUL, so it must wait until the checks above have passed.
    if (NT_SUCCESS(status)) {
        QV_TRACE(TRACE_LEVEL_INFORMATION, "RegistrySettingsProvider::QueryStringValue: %S = %S", valueName, buffer);
    }
    // Reached whether or not the value could be read, so the key does not leak.
    WdfRegistryClose(key);
    return status;
}

NTSTATUS RegistrySettingsProvider::QueryULongValue(const wchar_t* valueName, uint32_t* value)
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "RegistrySettingsProvider::QueryULongValue: value %S", valueName);
    WDFKEY key = nullptr;
    NTSTATUS status = OpenParametersKey(&key);
    if (!NT_SUCCESS(status)) {
        QV_TRACE(TRACE_LEVEL_ERROR, "RegistrySettingsProvider::QueryULongValue: cannot open the key, status 0x%08X",
                 status);
        return status;
    }
    const UNICODE_STRING name = CountedName(valueName);
    // Read into a local first: *value is written only on success and keeps its old content
    // otherwise.
    ULONG read = 0;
    status = WdfRegistryQueryULong(key, &name, &read);
    if (!NT_SUCCESS(status)) {
        QV_TRACE(TRACE_LEVEL_ERROR, "RegistrySettingsProvider::QueryULongValue: %S not read, status 0x%08X", valueName,
                 status);
    } else {
        *value = read;
        QV_TRACE(TRACE_LEVEL_INFORMATION, "RegistrySettingsProvider::QueryULongValue: %S = %u", valueName, read);
    }
    WdfRegistryClose(key);
    return status;
}

// The default stands in for every failure alike, whether the driver object, the key or the value
// is missing. A stored 0 is a successful read and comes back as 0. traceLevel applies only to the
// fallback message, since the calls below trace their own errors.
uint32_t RegistrySettingsProvider::QueryULongValueOr(const wchar_t* valueName, uint32_t defaultValue, UCHAR traceLevel)
{
    uint32_t value = 0;
    if (!NT_SUCCESS(QueryULongValue(valueName, &value))) {
        QV_TRACE(traceLevel, "RegistrySettingsProvider::QueryULongValueOr: %S not read, default %u", valueName,
                 defaultValue);
        return defaultValue;
    }
    // No range check is made, so callers get whatever number is stored.
    return value;
}

NTSTATUS RegistrySettingsProvider::GetBaseDriverPath(wchar_t* buffer, uint16_t* capacity)
{
    // A null capacity is only traced as 0 here; QueryStringValue is what refuses it.
    QV_TRACE(TRACE_LEVEL_INFORMATION, "RegistrySettingsProvider::GetBaseDriverPath: capacity %u bytes",
             capacity != nullptr ? *capacity : 0u);
    const NTSTATUS status = QueryStringValue(L"BaseDriverPath", buffer, capacity);
    if (!NT_SUCCESS(status)) {
        QV_TRACE(TRACE_LEVEL_ERROR, "RegistrySettingsProvider::GetBaseDriverPath: %S failed, status 0x%08X",
                 L"BaseDriverPath", status);
    }
    return status;
}

uint32_t RegistrySettingsProvider::GetProcessingTimeout()
{
    return QueryULongValueOr(L"ProcessingTiemout", kDefaultProcessingTimeoutMs, TRACE_LEVEL_INFORMATION);
}

uint32_t RegistrySettingsProvider::GetSelfTriggerTimeout()
{
    return QueryULongValueOr(L"SelfTriggerTimeout", kDefaultSelfTriggerTimeoutMs, TRACE_LEVEL_INFORMATION);
}

NTSTATUS RegistrySettingsProvider::GetWweDllPath(wchar_t* buffer, uint16_t* capacity)
{
    const NTSTATUS status = QueryStringValue(L"WweDllPath", buffer, capacity);
    if (!NT_SUCCESS(status)) {
        QV_TRACE(TRACE_LEVEL_ERROR, "RegistrySettingsProvider::GetWweDllPath: %S failed, status 0x%08X", L"WweDllPath",
                 status);
    }
    return status;
}

uint32_t RegistrySettingsProvider::GetBurstProcessingMask()
{
    // Falling back to the default is traced as an error here, where the other numeric settings
    // trace it as information.
    return QueryULongValueOr(L"BurstProcessingMask", kDefaultBurstProcessingMask, TRACE_LEVEL_ERROR);
}

// GUID_NULL stands for no usable phrase id: an unreadable value, an empty text and a text that
// does not parse all return it, and only the traces tell them apart.
GUID RegistrySettingsProvider::GetWweDllVaPhraseId()
{
    GUID phraseId = GUID_NULL;
    wchar_t text[kPhraseIdCharacters] = {};
    // Counted in bytes, not characters: 260 characters of two bytes each make 520.
    uint16_t capacity = static_cast<uint16_t>(sizeof(text));
    const NTSTATUS status = QueryStringValue(L"WweDllVaPhraseId", text, &capacity);
    if (!NT_SUCCESS(status)) {
        QV_TRACE(TRACE_LEVEL_ERROR, "RegistrySettingsProvider::GetWweDllVaPhraseId: %S failed, status 0x%08X",
                 L"WweDllVaPhraseId", status);
        return phraseId;
    }
    // Caught before parsing so that an empty value gives a warning rather than the error for a
    // malformed GUID.
    if (text[0] == L'\0') {
        QV_TRACE(TRACE_LEVEL_WARNING, "RegistrySettingsProvider::GetWweDllVaPhraseId: %S is empty",
                 L"WweDllVaPhraseId");
        return phraseId;
    }
    // Parsed into its own variable, so that whatever a failed conversion leaves there is not
    // returned.
    GUID parsed = GUID_NULL;
    const HRESULT hr = CLSIDFromString(text, &parsed);
    if (FAILED(hr)) {
        QV_TRACE(TRACE_LEVEL_ERROR, "RegistrySettingsProvider::GetWweDllVaPhraseId: %S text %S not a GUID, 0x%08X",
                 L"WweDllVaPhraseId", text, hr);
        return phraseId;
    }
    return parsed;
}

// Looks the engine up under the subkey WweMap followed by the vendor's GUID text. On failure path
// keeps its earlier content, so callers must check the status before using it.
NTSTATUS RegistrySettingsProvider::GetWweDllPathForVendor(const GUID& vendor, std::string& path)
{
    const std::string guidText = WStringToUtf8(GuidToWString(vendor));
    std::vector<uint8_t> bytes;
    if (reader_ != nullptr) {
        // The empty default makes a failed read look like an empty value, and a null reader leaves
        // bytes empty too, so one test covers all three.
        bytes = reader_->GetValue("WweDllPath", std::vector<uint8_t>(), "WweMap\\" + guidText);
    }
    if (bytes.empty()) {
        QV_TRACE(TRACE_LEVEL_ERROR, "RegistrySettingsProvider::GetWweDllPathForVendor: no engine for %s", guidText);
        return STATUS_UNSUCCESSFUL;
    }
    // A registry string brings its NUL along; users stop at the first one.
    path.assign(bytes.begin(), bytes.end());
    return STATUS_SUCCESS;
}

bool RegistrySettingsProvider::GetLogKpdStatistics()
{
    // The boolean default passes through the numeric read as 1 or 0, and any stored number other
    // than 0 counts as true, 2 as well as 1.
    return QueryULongValueOr(L"LogKpdStatistics", kDefaultLogKpdStatistics ? 1u : 0u, TRACE_LEVEL_INFORMATION) != 0;
}

uint32_t RegistrySettingsProvider::GetSilenceStability10ms()
{
    return QueryULongValueOr(L"SilenceStability10ms", kDefaultSilenceStability10ms, TRACE_LEVEL_INFORMATION);
}

uint32_t RegistrySettingsProvider::GetNonSilenceStability10ms()
{
    return QueryULongValueOr(L"NonSilenceStability10ms", kDefaultNonSilenceStability10ms, TRACE_LEVEL_INFORMATION);
}

bool RegistrySettingsProvider::GetEnablePerformanceLogger()
{
    // Same conversion as for LogKpdStatistics: a stored 0 switches it off even if the default is
    // on.
    return QueryULongValueOr(L"EnablePerformanceLogger", kDefaultEnablePerformanceLogger ? 1u : 0u, TRACE_LEVEL_INFORMATION) != 0;
}
