#pragma once
// Changes whole little-endian samples from one container width to another
// and appends them to a ring.
#include <cstdint>

#include "core/buffers/i_circular_buffer.h"
#include "platform/types.h"

class IBitDepthConverter {
public:
    virtual ~IBitDepthConverter() = default;
    virtual NTSTATUS Configure(uint16_t inBytes, uint32_t outBytes) = 0;
    // Converts size bytes of whole input samples into sink; the sink is borrowed.
    virtual NTSTATUS Process(const uint8_t* data, const uint64_t& size, ICircularBuffer* sink) = 0;
};
