#pragma once
// The log functions handed to the preprocessing library. Its messages go out
// as trace messages whenever the session enables the preprocessing-log flag,
// whatever their level, prefixed with the library's level. Any thread may log
// at any time: the messages share one process-wide buffer under one lock.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/types.h"

void PreProcLogCallback(void* context, int32_t level, const char* format, ...);
void PreProcVLogCallback(void* context, int32_t level, const char* format, va_list arguments);

// printf-style formatting into buffer, at most capacity - 1 characters and a
// terminator. On failure (the text was
// cut: 0x8007007A; no or too much capacity: 0x80070057) the buffer receives
// a failure text with the code and the unformatted format instead, and the
// code is answered.
HRESULT FormatIntoBuffer(char* buffer, size_t capacity, const char* format, ...);
// The same into a string's storage: its size is the capacity.
HRESULT FormatIntoBuffer(std::string& buffer, const char* format, ...);
