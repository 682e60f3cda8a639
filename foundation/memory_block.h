#pragma once
// An owned, zero-filled, tagged block from the host-mode allocator.
#include <cstdint>
#include <memory>

#include "foundation/host_memory.h"
#include "platform/types.h"

class MemoryBlock {
public:
    // Throws the allocator's failure status as an NTSTATUS.
    MemoryBlock(uint32_t poolType, uint32_t tag, uint64_t size);
    // Takes over a block its caller allocated as a record; the record is cleared.
    explicit MemoryBlock(MemoryBlockRecord& record) noexcept;
    ~MemoryBlock();

    MemoryBlock(const MemoryBlock&) = delete;
    MemoryBlock& operator=(const MemoryBlock&) = delete;

    void* Handle() const noexcept { return handle_; }
    uint8_t* Data() const noexcept { return data_; }
    uint64_t Size() const noexcept { return size_; }

private:
    void* handle_ = nullptr;
    uint8_t* data_ = nullptr;
    uint64_t size_ = 0;
};

// Allocates a block into *out, freeing the block *out held before. A failure
// status is returned (and *out keeps its block) instead of thrown.
NTSTATUS MakeMemoryBlock(uint32_t poolType, uint32_t tag, uint64_t size, std::unique_ptr<MemoryBlock>* out);
