#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/buffers/i_circular_buffer.h"
#include "foundation/memory_block.h"

// A ring of fixed capacity in one host-mode block. A write appends at most
// `capacity` bytes; a longer one is refused, so the storage is never touched
// outside its bounds. Bytes older than write position - capacity have been
// overwritten, so a range that reaches back that far is refused rather than
// answered with the newer bytes now in their place.
class CircularBuffer : public virtual ICircularBuffer {
public:
    // Throws the allocator's status when the storage cannot be allocated.
    explicit CircularBuffer(const uint64_t& capacity);
    ~CircularBuffer() override = default;

    CircularBuffer(const CircularBuffer&) = delete;
    CircularBuffer& operator=(const CircularBuffer&) = delete;

    int32_t Write(const uint8_t* data, const uint64_t& size) override;
    uint64_t GetWritePosition() override;
    int32_t CopyOut(const uint64_t& begin, const uint64_t& end, std::unique_ptr<uint8_t[]>& buffer) override;
    int32_t GetPointer(const uint64_t& begin, const uint64_t& end, const uint8_t*& pointer) override;
    void ResetPosition() override;
    uint64_t GetCapacity() override;

private:
    bool IsRangeGood(uint64_t begin, uint64_t end, uint64_t writePosition) const;

    std::mutex writeLock_;
    std::atomic<uint64_t> writePosition_{0};
    const uint64_t capacity_;
    std::unique_ptr<MemoryBlock> storage_;
};
