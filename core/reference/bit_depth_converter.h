#pragma once
// Widening moves each sample to the most significant bytes (low bytes zero);
// narrowing keeps the most significant bytes (truncation).
#include <cstdint>
#include <vector>

#include "core/reference/i_bit_depth_converter.h"

class BitDepthConverter : public IBitDepthConverter {
public:
    BitDepthConverter() = default;

    NTSTATUS Configure(uint16_t inBytes, uint32_t outBytes) override;
    NTSTATUS Process(const uint8_t* data, const uint64_t& size, ICircularBuffer* sink) override;

private:
    bool configured_ = false;
    uint32_t inBytes_ = 0;
    uint32_t outBytes_ = 0;
    // Converted samples; kept between calls so steady-state calls do not allocate.
    std::vector<uint8_t> scratch_;
};
