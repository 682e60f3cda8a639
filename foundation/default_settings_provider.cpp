/*
 * Answers settings queries from compile-time constants; only the base path is computed, afresh on
 * each call, from the process's current directory. That path goes from the file system's UTF-8
 * text through a wide string into the caller's buffer, whose capacity counts bytes, not
 * characters. The methods here keep nothing between calls, so their order does not matter.
 */
#include "foundation/default_settings_provider.h"

#include <filesystem>
#include <string>

#include "platform/software_tracing.h"
#include "platform/text.h"

QV_TRACE_FILE();

namespace {

// The current directory as wide text (the file system's names are UTF-8).
std::wstring CurrentDirectory()
{
    const std::string native = std::filesystem::current_path().string();
    if (native.empty()) {
        return std::wstring();
    }
    // This first call has no output buffer and only measures. Because the source length is passed
    // explicitly, the result counts no terminator, and the string can be sized to it exactly. A
    // result of 0 means failure and ends in an empty string.
    const int length = MultiByteToWideChar(CP_UTF8, 0, native.data(), static_cast<int>(native.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0) {
        MultiByteToWideChar(CP_UTF8, 0, native.data(), static_cast<int>(native.size()), wide.data(), length);
    }
    return wide;
}

} // namespace

NTSTATUS DefaultSettingsProvider::GetBaseDriverPath(wchar_t* buffer, uint16_t* capacity)
{
    if (buffer == nullptr || capacity == nullptr) {
        QV_TRACE(TRACE_LEVEL_ERROR, "DefaultSettingsProvider::GetBaseDriverPath: invalid argument");
        return STATUS_INVALID_PARAMETER;
    }
    QV_TRACE(TRACE_LEVEL_INFORMATION, "DefaultSettingsProvider::GetBaseDriverPath: capacity %u bytes", *capacity);

    const std::wstring directory = CurrentDirectory();
    // Bytes, with room for the terminator: where wchar_t has 4 bytes, a directory of 10 characters
    // needs (10 + 1) * 4 = 44, so a capacity of 43 is refused and 44 is enough.
    const size_t needed = (directory.size() + 1) * sizeof(wchar_t);
    NTSTATUS status = STATUS_SUCCESS;
    // A refused call leaves both the buffer and *capacity as they were; the needed size goes only
    // to the trace.
    if (*capacity < needed) {
        QV_TRACE(TRACE_LEVEL_ERROR, "DefaultSettingsProvider::GetBaseDriverPath: %llu bytes needed",
                 static_cast<unsigned long long>(needed));
        status = STATUS_BUFFER_TOO_SMALL;
    } else {
        // copy writes the characters without a terminator, so the next line has to add it.
        directory.copy(buffer, directory.size());
        buffer[directory.size()] = L'\0';
        QV_TRACE(TRACE_LEVEL_INFORMATION, "DefaultSettingsProvider::GetBaseDriverPath: path %S", buffer);
    }
    QV_TRACE(TRACE_LEVEL_INFORMATION, "DefaultSettingsProvider::GetBaseDriverPath: status 0x%08X", status);
    return status;
}

uint32_t DefaultSettingsProvider::GetProcessingTimeout()
{
    return kDefaultProcessingTimeoutMs;
}

uint32_t DefaultSettingsProvider::GetSelfTriggerTimeout()
{
    return kDefaultSelfTriggerTimeoutMs;
}

NTSTATUS DefaultSettingsProvider::GetWweDllPath(wchar_t*, uint16_t*)
{
    return STATUS_NOT_SUPPORTED;
}

uint32_t DefaultSettingsProvider::GetBurstProcessingMask()
{
    return kDefaultBurstProcessingMask;
}

GUID DefaultSettingsProvider::GetWweDllVaPhraseId()
{
    return GUID_NULL;
}

NTSTATUS DefaultSettingsProvider::GetWweDllPathForVendor(const GUID&, std::string&)
{
    return STATUS_NOT_SUPPORTED;
}

bool DefaultSettingsProvider::GetLogKpdStatistics()
{
    return kDefaultLogKpdStatistics;
}

uint32_t DefaultSettingsProvider::GetSilenceStability10ms()
{
    return kDefaultSilenceStability10ms;
}

uint32_t DefaultSettingsProvider::GetNonSilenceStability10ms()
{
    return kDefaultNonSilenceStability10ms;
}

bool DefaultSettingsProvider::GetEnablePerformanceLogger()
{
    return kDefaultEnablePerformanceLogger;
}
