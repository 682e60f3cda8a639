#pragma once
// The process-wide allocator whose behaviour depends on the host: framework
// memory objects in the driver host, C-heap memory in the library host. The
// mode is chosen before the first allocation and is fixed from then on.
#include <atomic>
#include <cstdint>

#include "platform/types.h"

struct AllocationMode {
    static constexpr uint8_t kHeap = 0;
    static constexpr uint8_t kFramework = 1;

    // Atomic because allocations on several threads set `used` at once.
    std::atomic<uint8_t> mode{kFramework};
    std::atomic<uint8_t> used{0};
};

// The one mode record of the process.
AllocationMode& GetAllocationMode();

// Selects framework memory objects (true) or the heap (false); ignored, with
// an error trace, once anything has been allocated.
void SetAllocationMode(AllocationMode& mode, bool framework);

// Allocates a zero-filled block of size bytes. On success handle and data name
// the block (the same address in heap mode) and size is unchanged; on failure
// all three are 0.
NTSTATUS AllocateMemory(AllocationMode& mode, uint32_t poolType, uint32_t tag, uint64_t& size, void*& handle,
                        uint8_t*& data);

// Releases a block of either mode; size and handle become 0.
void FreeMemory(AllocationMode& mode, uint64_t& size, void*& handle);

// A block kept by its caller as a plain record.
struct MemoryBlockRecord {
    void* handle = nullptr;
    uint8_t* data = nullptr;
    uint64_t size = 0;
};

// Allocates record.size bytes into the record.
NTSTATUS AllocateMemoryBlock(AllocationMode& mode, uint32_t poolType, uint32_t tag, MemoryBlockRecord& record);
// Frees the record's block; every field becomes 0.
void FreeMemoryBlock(AllocationMode& mode, MemoryBlockRecord& record);
