/*
 * Keeps bytes in a vector that only grows until a reset, so a position is an index into the stream
 * and old data is not overwritten as in a real ring. A mutex guards the stream for tests that read
 * it beside a running task; the setters and the public counters are used without it, so touch them
 * only while no other thread is in the same ring.
 */
#pragma once
// A ring for tests: keeps the whole written stream, answers reads from it,
// and can be told to report chosen ranges as wrapped or to fail.
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "core/buffers/i_circular_buffer.h"

class FakeRing : public ICircularBuffer {
public:
    int32_t Write(const uint8_t* data, const uint64_t& size) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (data != nullptr && size != 0) {
            bytes_.insert(bytes_.end(), data, data + size);
        }
        // A write told to fail has already stored its bytes, and a null or empty one is counted
        // although it adds nothing.
        ++writes_;
        return writeResult_;
    }

    uint64_t GetWritePosition() override
    {
        // Runs before the lock is taken, so a hook may block here without holding up other calls;
        // bytes added meanwhile are in the position returned.
        if (onGetWritePosition_) {
            onGetWritePosition_();
        }
        std::lock_guard<std::mutex> lock(mutex_);
        return bytes_.size();
    }

    int32_t CopyOut(const uint64_t& begin, const uint64_t& end, std::unique_ptr<uint8_t[]>& buffer) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++copies_;
        if (copyResult_ != kOk) {
            return copyResult_;
        }
        if (!(end > begin && end <= bytes_.size())) {
            return kFailed;
        }
        // An array passed in is used as it is: its length cannot be seen here, so it must hold at
        // least end - begin bytes.
        if (!buffer) {
            buffer = std::make_unique<uint8_t[]>(end - begin);
            ++copyAllocations_;
        }
        std::memcpy(buffer.get(), bytes_.data() + begin, end - begin);
        return kOk;
    }

    int32_t GetPointer(const uint64_t& begin, const uint64_t& end, const uint8_t*& pointer) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (pointerResult_ != kOk) {
            return pointerResult_;
        }
        if (!(end > begin && end <= bytes_.size())) {
            return kFailed;
        }
        if (wrapAll_ || wrapped_.count(begin) != 0) {
            return kWraps;
        }
        // Points into the vector, so the next write or reset may invalidate it.
        pointer = bytes_.data() + begin;
        return kOk;
    }

    void ResetPosition() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        bytes_.clear();
        ++resets_;
    }

    uint64_t GetCapacity() override { return capacity_; }

    void Append(const std::vector<uint8_t>& data) { Write(data.data(), data.size()); }

    std::vector<uint8_t> Bytes()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return bytes_;
    }

    // Reads that begin at these positions are answered as wrapped.
    void WrapAt(uint64_t begin) { wrapped_.insert(begin); }
    void WrapAll() { wrapAll_ = true; }
    void SetCapacity(uint64_t capacity) { capacity_ = capacity; }
    // Called at the start of every GetWritePosition, outside the ring's lock.
    void OnGetWritePosition(std::function<void()> hook) { onGetWritePosition_ = std::move(hook); }
    void FailPointer(int32_t result) { pointerResult_ = result; }
    void FailCopy(int32_t result) { copyResult_ = result; }
    void FailWrite(int32_t result) { writeResult_ = result; }

    int writes_ = 0;
    int copies_ = 0;
    int copyAllocations_ = 0;
    int resets_ = 0;

private:
    std::mutex mutex_;
    std::vector<uint8_t> bytes_;
    std::set<uint64_t> wrapped_;
    bool wrapAll_ = false;
    // Only reported, never enforced on the stored bytes.
    uint64_t capacity_ = 1u << 30;
    std::function<void()> onGetWritePosition_;
    int32_t pointerResult_ = kOk;
    int32_t copyResult_ = kOk;
    int32_t writeResult_ = kOk;
};
