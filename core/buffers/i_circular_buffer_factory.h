#pragma once
// Makes rings sized in seconds of a wave format.
#include <cstdint>
#include <memory>

#include "core/buffers/i_circular_buffer.h"
#include "platform/types.h"

class WovCircularBuffer;

class ICircularBufferFactory {
public:
    virtual ~ICircularBufferFactory() = default;
    virtual NTSTATUS CreateRingBuffer(const uint64_t& seconds, const tWAVEFORMATEX* format,
                                      std::unique_ptr<ICircularBuffer>* out) = 0;
    // The capture ring: seconds of the format and extraBytes more, room for
    // what its readers left unread of the request before.
    virtual NTSTATUS CreateWovCircularBuffer(const uint64_t& seconds, const tWAVEFORMATEX* format,
                                             const uint64_t& extraBytes,
                                             std::unique_ptr<WovCircularBuffer>* out) = 0;
    // A ring of seconds of the format and extraBytes more, as the capture
    // ring is sized: a module's output ring, whose readers may trail it.
    virtual NTSTATUS CreateRingBufferWithRoom(const uint64_t& seconds, const tWAVEFORMATEX* format,
                                              const uint64_t& extraBytes, std::unique_ptr<ICircularBuffer>* out) = 0;
};
