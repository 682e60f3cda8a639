#pragma once
// Whole-file helpers for the files the system reads (the preprocessing
// topology files). Every file is closed again before the call returns.
#include <cstdint>

#include "platform/types.h"

// True when path names a regular file itself, not a link, a FIFO or a
// folder, and it can be opened for reading. The three helpers open only such
// files; a FIFO is never opened.
bool FileExists(const wchar_t* path);

// The file's length in bytes. 0xC000000D for a null argument, 0xC0000001 when
// the file cannot be opened or measured.
NTSTATUS GetFileSize(const wchar_t* path, uint64_t* size);

// Reads the whole file into buffer, which holds capacity bytes. 0xC0000023
// when the file is larger than capacity; no terminating NUL is added.
NTSTATUS ReadFileToBuffer(const wchar_t* path, int64_t capacity, uint8_t* buffer);
