#pragma once
// A byte ring with one writer that appends and readers that address bytes by
// their absolute position in the written stream. Readers consume nothing.
#include <cstdint>
#include <memory>

class ICircularBuffer {
public:
    // Results of Write, CopyOut and GetPointer.
    static constexpr int32_t kOk = 0;
    static constexpr int32_t kWraps = 1;  // GetPointer only: use CopyOut
    static constexpr int32_t kFailed = 2; // bad range, oversized write, or a failure

    virtual ~ICircularBuffer() = default;
    virtual int32_t Write(const uint8_t* data, const uint64_t& size) = 0;
    virtual uint64_t GetWritePosition() = 0;
    virtual int32_t CopyOut(const uint64_t& begin, const uint64_t& end, std::unique_ptr<uint8_t[]>& buffer) = 0;
    virtual int32_t GetPointer(const uint64_t& begin, const uint64_t& end, const uint8_t*& pointer) = 0;
    virtual void ResetPosition() = 0;
    // The storage size in bytes: the longest range a reader can be served.
    virtual uint64_t GetCapacity() = 0;
};
