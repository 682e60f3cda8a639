#pragma once
// Where one reader of a ring stands: the bytes from its position up to the
// ring's write position it has yet to read, and a write must not overwrite.
#include <cstdint>

#include "core/buffers/i_circular_buffer.h"

struct RingReading {
    ICircularBuffer* ring = nullptr;
    uint64_t position = 0;   // the reader's next byte in the ring
    uint64_t frameBytes = 0; // the bytes of one frame in the ring, never 0
};
