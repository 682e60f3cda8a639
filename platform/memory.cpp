#include "platform/memory.h"

#include <cerrno>
#include <cstdlib>

#include <sys/mman.h>

#include "platform/dll_loading.h"

namespace {

// Windows answers a lock beyond the process's allowance with a quota error.
DWORD LockErrorCode(int error)
{
    return error == EINVAL ? ERROR_INVALID_PARAMETER : ERROR_WORKING_SET_QUOTA;
}

BOOL ChangePageLock(int (*change)(const void*, size_t), void* address, SIZE_T size)
{
    if (address == nullptr || size == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (change(address, size) != 0) {
        SetLastError(LockErrorCode(errno));
        return FALSE;
    }
    return TRUE;
}

} // namespace

BOOL VirtualLock(void* address, SIZE_T size)
{
    return ChangePageLock(mlock, address, size);
}

BOOL VirtualUnlock(void* address, SIZE_T size)
{
    return ChangePageLock(munlock, address, size);
}

void* CoTaskMemAlloc(SIZE_T size)
{
    // A zero-byte request still gets a distinct block, so null only means failure.
    return std::malloc(size == 0 ? 1 : size);
}

void CoTaskMemFree(void* memory)
{
    std::free(memory);
}
