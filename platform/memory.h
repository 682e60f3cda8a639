#pragma once
// Page locking and task memory.
#include "platform/types.h"

// Lock / unlock the pages holding [address, address + size) in memory.
// FALSE on failure, with the last error set.
BOOL VirtualLock(void* address, SIZE_T size);
BOOL VirtualUnlock(void* address, SIZE_T size);

// Task memory from the C heap; CoTaskMemFree(nullptr) does nothing.
void* CoTaskMemAlloc(SIZE_T size);
void CoTaskMemFree(void* memory);
