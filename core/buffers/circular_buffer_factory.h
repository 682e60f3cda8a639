#pragma once
#include "core/buffers/i_circular_buffer_factory.h"
#include "core/buffers/wov_circular_buffer.h"

// The most bytes one ring may hold. Ten seconds of a 32-channel microphone
// array at 192 kHz in 32-bit containers fit; a format that asks for more came
// from a malformed configuration, and its zero-filled storage could exhaust
// the machine's memory.
inline constexpr uint64_t kMaxRingCapacity = uint64_t{256} << 20;

// A ring of seconds x nAvgBytesPerSec bytes, at most kMaxRingCapacity. A
// storage allocation failure is not caught here: its status reaches the
// caller as an exception.
class CircularBufferFactory final : public ICircularBufferFactory {
public:
    NTSTATUS CreateRingBuffer(const uint64_t& seconds, const tWAVEFORMATEX* format,
                              std::unique_ptr<ICircularBuffer>* out) override;
    NTSTATUS CreateWovCircularBuffer(const uint64_t& seconds, const tWAVEFORMATEX* format, const uint64_t& extraBytes,
                                     std::unique_ptr<WovCircularBuffer>* out) override;
    NTSTATUS CreateRingBufferWithRoom(const uint64_t& seconds, const tWAVEFORMATEX* format,
                                      const uint64_t& extraBytes, std::unique_ptr<ICircularBuffer>* out) override;
};
