#pragma once
#include "core/buffers/i_circular_buffer_factory.h"
#include "core/buffers/wov_circular_buffer.h"

// A ring of seconds x nAvgBytesPerSec bytes. A storage allocation failure is
// not caught here: its status reaches the caller as an exception.
class CircularBufferFactory final : public ICircularBufferFactory {
public:
    NTSTATUS CreateRingBuffer(const uint64_t& seconds, const tWAVEFORMATEX* format,
                              std::unique_ptr<ICircularBuffer>* out) override;
    NTSTATUS CreateWovCircularBuffer(const uint64_t& seconds, const tWAVEFORMATEX* format,
                                     std::unique_ptr<WovCircularBuffer>* out) override;
};
