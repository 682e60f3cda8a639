#include "foundation/file_helpers.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "foundation/text_conversion.h"
#include "platform/software_tracing.h"

QV_TRACE_FILE();

namespace {

std::string NativePath(const wchar_t* path)
{
    return WStringToUtf8(path);
}

// A directory is not a file that can be read, as on the system's home platform.
bool IsRegularFile(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

} // namespace

bool FileExists(const wchar_t* path)
{
    if (path == nullptr) {
        return false;
    }
    const std::string native = NativePath(path);
    std::FILE* file = std::fopen(native.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    std::fclose(file);
    return IsRegularFile(native);
}

NTSTATUS GetFileSize(const wchar_t* path, uint64_t* size)
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "GetFileSize: path %S", path);
    if (path == nullptr || size == nullptr) {
        QV_TRACE(TRACE_LEVEL_ERROR, "GetFileSize: invalid argument, path %p, size %p", path, size);
        return STATUS_INVALID_PARAMETER;
    }
    if (!FileExists(path)) {
        QV_TRACE(TRACE_LEVEL_ERROR, "GetFileSize: file %S does not exist", path);
        return STATUS_UNSUCCESSFUL;
    }

    *size = UINT64_MAX;
    std::ifstream file(NativePath(path), std::ios::binary | std::ios::ate);
    if (!file.is_open()) {
        QV_TRACE(TRACE_LEVEL_ERROR, "GetFileSize: could not open %S", path);
        return STATUS_UNSUCCESSFUL;
    }
    const std::streamoff end = file.tellg();
    if (end < 0) {
        QV_TRACE(TRACE_LEVEL_ERROR, "GetFileSize: could not read the end position of %S", path);
        return STATUS_UNSUCCESSFUL;
    }
    *size = static_cast<uint64_t>(end);
    QV_TRACE(TRACE_LEVEL_INFORMATION, "GetFileSize: size %llu", static_cast<unsigned long long>(*size));
    return STATUS_SUCCESS;
}

NTSTATUS ReadFileToBuffer(const wchar_t* path, int64_t capacity, uint8_t* buffer)
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "ReadFileToBuffer: path %S, capacity %lld", path,
             static_cast<long long>(capacity));
    if (path == nullptr) {
        QV_TRACE(TRACE_LEVEL_ERROR, "ReadFileToBuffer: path is null");
        return STATUS_INVALID_PARAMETER_1;
    }
    if (buffer == nullptr) {
        QV_TRACE(TRACE_LEVEL_ERROR, "ReadFileToBuffer: buffer is null");
        return STATUS_INVALID_PARAMETER_3;
    }
    // A buffer of no bytes (an empty file's block) is never written to.
    const bool writable = capacity > 0;
    if (writable) {
        buffer[0] = 0;
    }

    uint64_t size = 0;
    const NTSTATUS status = GetFileSize(path, &size);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (static_cast<int64_t>(size) > capacity) {
        QV_TRACE(TRACE_LEVEL_ERROR, "ReadFileToBuffer: file size %llu exceeds the capacity",
                 static_cast<unsigned long long>(size));
        return STATUS_BUFFER_TOO_SMALL;
    }

    std::ifstream file(NativePath(path), std::ios::binary);
    if (!file.is_open()) {
        QV_TRACE(TRACE_LEVEL_ERROR, "ReadFileToBuffer: could not open %S", path);
        return STATUS_UNSUCCESSFUL;
    }
    file.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(size));
    if (static_cast<uint64_t>(file.gcount()) != size) {
        QV_TRACE(TRACE_LEVEL_ERROR, "ReadFileToBuffer: read %lld of %llu bytes", static_cast<long long>(file.gcount()),
                 static_cast<unsigned long long>(size));
        if (writable) {
            buffer[0] = 0;
        }
        return STATUS_UNSUCCESSFUL;
    }
    return STATUS_SUCCESS;
}
