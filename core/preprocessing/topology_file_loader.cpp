/*
 * Builds a file path from a microphone channel count and a flag, measures that file, allocates a
 * paged block of exactly that size and reads the file into it. Load drives the steps in that order
 * and returns the status of the first one that fails. BuildPath supplies the path, taking the base
 * folder from the settings provider. The loader keeps no pointer to the block, so after a success
 * it is the caller's to free.
 */
#include "core/preprocessing/topology_file_loader.h"

#include <cwchar>
#include <filesystem>

#include "foundation/file_helpers.h"
#include "foundation/pool_tags.h"
#include "platform/software_tracing.h"

QV_TRACE_FILE();

namespace {

// BuildPath passes this size on in bytes as a uint16_t: 260 two-byte characters make 520. Above
// 32767 characters the byte count would no longer fit.
constexpr size_t kBasePathCharacters = 260;

} // namespace

TopologyFileLoader::TopologyFileLoader(ISettingsProvider* settings) : settings_(settings) {}

NTSTATUS TopologyFileLoader::Load(const uint16_t* micChannels, const uint8_t* aec, MemoryBlockRecord* out)
{
    if (micChannels == nullptr || aec == nullptr || out == nullptr) {
        QV_TRACE(TRACE_LEVEL_ERROR, "TopologyFileLoader::Load: invalid argument");
        return STATUS_INVALID_PARAMETER;
    }
    QV_TRACE(TRACE_LEVEL_INFORMATION, "TopologyFileLoader::Load: %u microphone channels", *micChannels);
    if (*micChannels == 0) {
        QV_TRACE(TRACE_LEVEL_ERROR, "TopologyFileLoader::Load: no microphone channels");
        return STATUS_INVALID_PARAMETER_1;
    }

    std::wstring path;
    NTSTATUS status = BuildPath(micChannels, aec, &path);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    uint64_t size = 0;
    status = GetFileSize(path.c_str(), &size);
    if (!NT_SUCCESS(status)) {
        QV_TRACE(TRACE_LEVEL_ERROR, "TopologyFileLoader::Load: cannot measure %S, status 0x%08X", path, status);
        return status;
    }
    // The size travels inside the record, so it has to be set before the allocation call.
    out->size = size;
    status = AllocateMemoryBlock(GetAllocationMode(), kPoolTypePaged, kPoolTagTopologyFile, *out);
    if (!NT_SUCCESS(status)) {
        QV_TRACE(TRACE_LEVEL_ERROR, "TopologyFileLoader::Load: allocation failed, status 0x%08X", status);
        *out = MemoryBlockRecord{};
        return status;
    }
    status = ReadFileToBuffer(path.c_str(), static_cast<int64_t>(size), out->data);
    if (!NT_SUCCESS(status)) {
        QV_TRACE(TRACE_LEVEL_ERROR, "TopologyFileLoader::Load: cannot read %S, status 0x%08X", path, status);
        FreeMemoryBlock(GetAllocationMode(), *out);
    }
    QV_TRACE(TRACE_LEVEL_INFORMATION, "TopologyFileLoader::Load: data %p, status 0x%08X", out->data, status);
    return status;
}

// Writes *path only on success. With 2 channels the file name is aec_wov_str_def_2ch_in.tf when
// *aec is nonzero, otherwise str_2ch_in_1_out_bypass.tf.
NTSTATUS TopologyFileLoader::BuildPath(const uint16_t* micChannels, const uint8_t* aec, std::wstring* path)
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "TopologyFileLoader::BuildPath: entry");
    const std::wstring channels = std::to_wstring(*micChannels);
    const std::wstring fileName =
        *aec != 0 ? L"aec_wov_str_def_" + channels + L"ch_in.tf" : L"str_" + channels + L"ch_in_1_out_bypass.tf";

    // The capacity counts bytes of wide characters.
    wchar_t buffer[kBasePathCharacters] = {};
    uint16_t capacity = static_cast<uint16_t>(sizeof(buffer));
    const NTSTATUS status = settings_->GetBaseDriverPath(buffer, &capacity);
    if (!NT_SUCCESS(status)) {
        QV_TRACE(TRACE_LEVEL_ERROR, "TopologyFileLoader::BuildPath: no base driver path, status 0x%08X", status);
        return status;
    }
    // Never trust the provider to have terminated the text.
    const std::wstring base(buffer, wcsnlen(buffer, kBasePathCharacters));
    *path = (std::filesystem::path(base) / L"Cfg" / fileName).wstring();
    QV_TRACE(TRACE_LEVEL_INFORMATION, "TopologyFileLoader::BuildPath: path %S", *path);
    return status;
}
