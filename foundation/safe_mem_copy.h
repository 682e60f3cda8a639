#pragma once
// A bounded memory copy that reports a failure as a status instead of ending
// the process.
#include <cstddef>

#include "platform/types.h"

// Copies count bytes into a destination of destinationSize bytes. Count 0
// succeeds without checking anything. A null source or a destination too
// small for count zeroes the destination; a failure answers 0xC0000001.
NTSTATUS SafeMemCopy(void* destination, size_t destinationSize, const void* source, size_t count);
