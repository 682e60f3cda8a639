/*
 * Implements a byte ring addressed by absolute stream positions, which grow with each write and
 * are reduced modulo the capacity only to find a place in the storage. Writers take the lock, copy
 * their bytes and then advance the position. Readers take no lock: they load the position once,
 * let IsRangeGood compare the range with it, and then get either a pointer into the storage or a
 * copy.
 */
#include "core/buffers/circular_buffer.h"

#include <cstring>
#include <exception>
#include <stdexcept>

#include "foundation/pool_tags.h"
#include "platform/software_tracing.h"

QV_TRACE_FILE();

namespace {

// Runs in the initializer of capacity_, which is declared before storage_, so a zero capacity
// throws before storage is allocated and never reaches the modulo operations.
uint64_t CheckedCapacity(uint64_t capacity)
{
    if (capacity == 0) {
        throw std::invalid_argument("CircularBuffer needs a capacity greater than 0");
    }
    return capacity;
}

} // namespace

CircularBuffer::CircularBuffer(const uint64_t& capacity)
    : capacity_(CheckedCapacity(capacity)),
      storage_(std::make_unique<MemoryBlock>(kPoolTypePaged, kPoolTagRingBuffer, capacity))
{
}

int32_t CircularBuffer::Write(const uint8_t* data, const uint64_t& size)
{
    std::lock_guard<std::mutex> lock(writeLock_);
    try {
        if (size > capacity_ || (data == nullptr && size != 0)) {
            QV_TRACE(TRACE_LEVEL_ERROR, "CircularBuffer::Write: refused write of %llu bytes (data %p) into %llu",
                     size, data, capacity_);
            return kFailed;
        }
        // The lock makes this load and the later exchange one step with respect to other writers,
        // so two writes cannot claim the same place.
        const uint64_t position = writePosition_.load();
        const uint64_t w = position % capacity_;
        uint8_t* storage = storage_->Data();
        // With capacity 10 and position 8, a write of 5 puts 2 bytes at index 8 and 3 at index 0,
        // and the position becomes 13. Two copies suffice because size is at most the capacity.
        if (size + w > capacity_) {
            const uint64_t head = capacity_ - w;
            std::memcpy(storage + w, data, head);
            std::memcpy(storage, data + head, size - head);
        } else if (size != 0) {
            std::memcpy(storage + w, data, size);
        }
        // Published after the bytes, so that a reader who sees the position
        // also sees them.
        writePosition_.exchange(position + size);
        return kOk;
    } catch (const std::exception& ex) {
        QV_TRACE(TRACE_LEVEL_ERROR, "CircularBuffer::Write: %s", ex.what());
        return kFailed;
    }
}

uint64_t CircularBuffer::GetWritePosition()
{
    return writePosition_.load();
}

// With capacity 10 and write position 13, a range may begin at 3 but not at 2. Testing end first
// keeps the subtraction from wrapping below zero. Empty ranges are refused too.
bool CircularBuffer::IsRangeGood(uint64_t begin, uint64_t end, uint64_t writePosition) const
{
    // A range reaching back more than the capacity from the write position has
    // been overwritten, at least in part: its places hold newer bytes.
    if (end > begin && end <= writePosition && writePosition - begin <= capacity_) {
        return true;
    }
    QV_TRACE(TRACE_LEVEL_ERROR,
             "CircularBuffer::IsRangeGood: bad range [%llu, %llu), write position %llu, capacity %llu", begin, end,
             writePosition, capacity_);
    return false;
}

int32_t CircularBuffer::GetPointer(const uint64_t& begin, const uint64_t& end, const uint8_t*& pointer)
{
    if (!IsRangeGood(begin, end, writePosition_.load())) {
        return kFailed;
    }
    // A range wraps when it crosses the end of the storage. (Comparing the
    // reduced begin and end alone misses a range of exactly the capacity.)
    const uint64_t b = begin % capacity_;
    // With capacity 10, range [8, 13) gives 8 + 5 and wraps, while [10, 20) gives 0 + 10 and is
    // served directly.
    if (b + (end - begin) > capacity_) {
        QV_TRACE(TRACE_LEVEL_INFORMATION, "CircularBuffer::GetPointer: range [%llu, %llu) wraps", begin, end);
        return kWraps;
    }
    pointer = storage_->Data() + b;
    return kOk;
}

int32_t CircularBuffer::CopyOut(const uint64_t& begin, const uint64_t& end, std::unique_ptr<uint8_t[]>& buffer)
{
    if (!IsRangeGood(begin, end, writePosition_.load())) {
        return kFailed;
    }
    const uint64_t b = begin % capacity_;
    const uint64_t n = end - begin;
    try {
        // A buffer passed in is used as it is, so it must hold at least end - begin bytes; only a
        // null one is allocated here.
        if (!buffer) {
            buffer = std::make_unique<uint8_t[]>(n);
        }
        const uint8_t* storage = storage_->Data();
        if (b + n > capacity_) {
            const uint64_t head = capacity_ - b;
            std::memcpy(buffer.get(), storage + b, head);
            std::memcpy(buffer.get() + head, storage, n - head);
        } else {
            std::memcpy(buffer.get(), storage + b, n);
        }
        return kOk;
    } catch (const std::exception& ex) {
        QV_TRACE(TRACE_LEVEL_ERROR, "CircularBuffer::CopyOut: %s", ex.what());
        return kFailed;
    }
}

void CircularBuffer::ResetPosition()
{
    // The old bytes stay in the storage but cannot be read, since a range ending above position 0
    // is refused until new writes cover it.
    writePosition_.exchange(0);
}

uint64_t CircularBuffer::GetCapacity()
{
    return capacity_;
}
