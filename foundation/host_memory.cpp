/*
 * Allocates and frees zero-filled blocks by one of two routes, framework memory objects or the C
 * heap, chosen by a mode record the caller passes in. The first allocation attempt marks the
 * record as used, and from then on the mode stays fixed, because a block must be released by the
 * route that made it. The record-based pair at the end forwards to the same two functions.
 */
#include "foundation/host_memory.h"

#include <cstdlib>
#include <cstring>

#include "foundation/pool_tags.h"
#include "platform/driver_framework.h"
#include "platform/memory.h"
#include "platform/software_tracing.h"

QV_TRACE_FILE();

namespace {

const char* ModeName(uint8_t mode)
{
    return mode == AllocationMode::kFramework ? "WDF" : "Dll";
}

NTSTATUS AllocateFromHeap(uint32_t poolType, uint64_t size, void*& block)
{
    // A zero-size block still gets its own address; nothing is ever written
    // through it, and it has no pages to lock.
    block = std::malloc(size != 0 ? static_cast<size_t>(size) : 1);
    if (block == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    // Locking keeps the pages of a non-paged block in physical memory. A failed lock fails the
    // whole allocation, instead of handing out pageable memory.
    if (poolType == kPoolTypeNonPaged && size != 0 && !VirtualLock(block, static_cast<SIZE_T>(size))) {
        std::free(block);
        block = nullptr;
        return STATUS_UNSUCCESSFUL;
    }
    return STATUS_SUCCESS;
}

} // namespace

AllocationMode& GetAllocationMode()
{
    static AllocationMode mode;
    return mode;
}

void SetAllocationMode(AllocationMode& mode, bool framework)
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "SetAllocationMode: requested mode %s",
             ModeName(framework ? AllocationMode::kFramework : AllocationMode::kHeap));
    if (mode.used.load(std::memory_order_relaxed) == 0) {
        mode.mode.store(framework ? AllocationMode::kFramework : AllocationMode::kHeap, std::memory_order_relaxed);
    } else {
        QV_TRACE(TRACE_LEVEL_ERROR, "SetAllocationMode: memory was already allocated, mode %s stays in force",
                 ModeName(mode.mode.load(std::memory_order_relaxed)));
    }
}

NTSTATUS AllocateMemory(AllocationMode& mode, uint32_t poolType, uint32_t tag, uint64_t& size, void*& handle,
                        uint8_t*& data)
{
    // Set before the outcome is known, so even a failed allocation fixes the mode.
    mode.used.store(1, std::memory_order_relaxed);

    NTSTATUS status = STATUS_SUCCESS;
    void* block = nullptr;
    void* buffer = nullptr;
    if (mode.mode.load(std::memory_order_relaxed) == AllocationMode::kFramework) {
        WDFMEMORY memory = nullptr;
        status = WdfMemoryCreate(nullptr, static_cast<POOL_TYPE>(poolType), tag, static_cast<size_t>(size), &memory,
                                 &buffer);
        block = memory;
    } else {
        status = AllocateFromHeap(poolType, size, block);
        buffer = block;
    }

    if (!NT_SUCCESS(status)) {
        size = 0;
        handle = nullptr;
        data = nullptr;
        return status;
    }
    handle = block;
    data = static_cast<uint8_t*>(buffer);
    if (data != nullptr && size != 0) {
        std::memset(data, 0, static_cast<size_t>(size));
    }
    return status;
}

void FreeMemory(AllocationMode& mode, uint64_t& size, void*& handle)
{
    if (handle != nullptr) {
        // The handle is a framework object or a heap address depending on the mode. In heap mode
        // size must still be the allocated size, so that the unlock covers the same pages.
        if (mode.mode.load(std::memory_order_relaxed) == AllocationMode::kFramework) {
            WdfObjectDelete(handle);
        } else {
            // Unlocking pages that were never locked fails harmlessly.
            VirtualUnlock(handle, static_cast<SIZE_T>(size));
            std::free(handle);
        }
    }
    size = 0;
    handle = nullptr;
}

NTSTATUS AllocateMemoryBlock(AllocationMode& mode, uint32_t poolType, uint32_t tag, MemoryBlockRecord& record)
{
    // record.size is the request on entry and 0 after a failure, so a retry must set it again.
    return AllocateMemory(mode, poolType, tag, record.size, record.handle, record.data);
}

void FreeMemoryBlock(AllocationMode& mode, MemoryBlockRecord& record)
{
    FreeMemory(mode, record.size, record.handle);
    record.handle = nullptr;
    // FreeMemory takes no data pointer, so it is cleared here, or it would dangle.
    record.data = nullptr;
    record.size = 0;
}
