/*
 * Combines the ring with its metadata; since both bases inherit ICircularBuffer virtually, there
 * is one such base and CircularBuffer's methods implement it for both.
 */
#pragma once
#include <cstdint>

#include "core/buffers/circular_buffer.h"
#include "core/buffers/i_wov_circular_buffer.h"

class WovCircularBuffer final : public IWovCircularBuffer, public CircularBuffer {
public:
    explicit WovCircularBuffer(const uint64_t& capacity);

    void SetMetadata(const KalvoSpeechMetadataEx& metadata) override;
    const KalvoSpeechMetadataEx& GetMetadata() const override;
    // Empties the ring and forgets the metadata together.
    void ResetPosition() override;

private:
    KalvoSpeechMetadataEx metadata_{};
};
