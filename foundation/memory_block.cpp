/*
 * Ties a block from the process-wide allocator to an object's lifetime. The constructors allocate
 * or take over a block, the destructor releases it, and MakeMemoryBlock turns a thrown status into
 * a returned one.
 */
#include "foundation/memory_block.h"

#include "platform/software_tracing.h"

QV_TRACE_FILE();

MemoryBlock::MemoryBlock(uint32_t poolType, uint32_t tag, uint64_t size) : size_(size)
{
    const NTSTATUS status = AllocateMemory(GetAllocationMode(), poolType, tag, size_, handle_, data_);
    if (!NT_SUCCESS(status)) {
        throw status;
    }
}

MemoryBlock::MemoryBlock(MemoryBlockRecord& record) noexcept
    : handle_(record.handle), data_(record.data), size_(record.size)
{
    // Clearing the record leaves this object as the owner, so freeing the record later does
    // nothing.
    record = MemoryBlockRecord{};
}

MemoryBlock::~MemoryBlock()
{
    if (data_ != nullptr) {
        FreeMemory(GetAllocationMode(), size_, handle_);
        data_ = nullptr;
    }
}

NTSTATUS MakeMemoryBlock(uint32_t poolType, uint32_t tag, uint64_t size, std::unique_ptr<MemoryBlock>* out)
{
    try {
        // Built in a local first, so that a throw leaves *out untouched.
        auto block = std::make_unique<MemoryBlock>(poolType, tag, size);
        *out = std::move(block);
        return STATUS_SUCCESS;
    } catch (const NTSTATUS& status) {
        QV_TRACE(TRACE_LEVEL_ERROR, "MakeMemoryBlock: allocation failed, size %llu, pool type %u, tag 0x%08X, status 0x%08X",
                 static_cast<unsigned long long>(size), poolType, tag, status);
        return status;
    }
}
