/*
 * Checks, measures and reads regular files by path. The functions build on each other:
 * ReadFileToBuffer gets the length from GetFileSize, which first asks FileExists, so one
 * successful read opens the file three times in turn. The file can change between those openings,
 * which is why each step checks its own open and the read compares the byte count with the
 * measured size.
 */
#include "foundation/file_helpers.h"

#include <string>

#include "foundation/regular_file.h"
#include "platform/software_tracing.h"

QV_TRACE_FILE();

bool FileExists(const wchar_t* path)
{
    if (path == nullptr) {
        return false;
    }
    // The type is looked at before anything is opened: a FIFO at the name
    // would hold an open for reading until someone writes to it.
    return RegularFile::IsRegularFileAt(path) && RegularFile::Open(path, RegularFile::Access::Read).IsOpen();
}

NTSTATUS GetFileSize(const wchar_t* path, uint64_t* size)
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "GetFileSize: path %S", path);
    if (path == nullptr || size == nullptr) {
        QV_TRACE(TRACE_LEVEL_ERROR, "GetFileSize: invalid argument, path %p, size %p", path, size);
        return STATUS_INVALID_PARAMETER;
    }
    // This return leaves *size untouched; only the failures further down leave UINT64_MAX in it.
    if (!FileExists(path)) {
        QV_TRACE(TRACE_LEVEL_ERROR, "GetFileSize: file %S does not exist", path);
        return STATUS_UNSUCCESSFUL;
    }

    *size = UINT64_MAX;
    const RegularFile file = RegularFile::Open(path, RegularFile::Access::Read);
    if (!file.IsOpen()) {
        QV_TRACE(TRACE_LEVEL_ERROR, "GetFileSize: could not open %S", path);
        return STATUS_UNSUCCESSFUL;
    }
    const int64_t end = file.EndPosition();
    // A negative position signals failure and must not reach the cast below, where -1 would turn
    // into 18446744073709551615.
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
    // Cleared before the file is looked at, so that a caller who reads the buffer as text after a
    // later failure finds an empty string instead of old content.
    if (writable) {
        buffer[0] = 0;
    }

    uint64_t size = 0;
    const NTSTATUS status = GetFileSize(path, &size);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The comparison is signed, so a negative capacity refuses even an empty file (0 > -1). A file
    // that fills the buffer exactly passes: with a capacity of 100, 100 bytes are read and 101 are
    // refused.
    if (static_cast<int64_t>(size) > capacity) {
        QV_TRACE(TRACE_LEVEL_ERROR, "ReadFileToBuffer: file size %llu exceeds the capacity",
                 static_cast<unsigned long long>(size));
        return STATUS_BUFFER_TOO_SMALL;
    }

    const RegularFile file = RegularFile::Open(path, RegularFile::Access::Read);
    if (!file.IsOpen()) {
        QV_TRACE(TRACE_LEVEL_ERROR, "ReadFileToBuffer: could not open %S", path);
        return STATUS_UNSUCCESSFUL;
    }
    const size_t read = file.Read(buffer, static_cast<size_t>(size));
    // Fewer bytes arrive if, for example, the file shrank after it was measured. Growth goes
    // unnoticed, since only the measured number of bytes is requested.
    if (read != size) {
        QV_TRACE(TRACE_LEVEL_ERROR, "ReadFileToBuffer: read %llu of %llu bytes", static_cast<unsigned long long>(read),
                 static_cast<unsigned long long>(size));
        // The partial read may have overwritten the zero stored at the start, so it is put back.
        if (writable) {
            buffer[0] = 0;
        }
        return STATUS_UNSUCCESSFUL;
    }
    return STATUS_SUCCESS;
}
