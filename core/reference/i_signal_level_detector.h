#pragma once
// Decides chunk by chunk, with hysteresis, whether the reference is silent.
#include <cstdint>

#include "core/reference/signal_level.h"

class ISignalLevelDetector {
public:
    virtual ~ISignalLevelDetector() = default;
    // Width of one little-endian sample container in bytes.
    virtual void SetSampleWidth(const uint8_t& bytesPerSample) = 0;
    // Adds one sample of the current chunk.
    virtual void AddSample(const uint8_t* const& sample) = 0;
    // Closes the current chunk; true when the level changed, with the new
    // level and the given position of the chunk that changed it.
    virtual bool Update(const uint64_t& position, SignalLevel& newLevel, uint64_t& changePosition) = 0;
    virtual void Reset() = 0;
    // Adds size bytes of whole samples of the current chunk, packed one after
    // the other, each bytesPerSample wide (the width given to SetSampleWidth):
    // the same as one AddSample per sample, which is what a detector that does
    // not add whole blocks itself gets.
    virtual void AddSamples(const uint8_t* samples, const uint64_t& size, const uint8_t& bytesPerSample)
    {
        if (samples == nullptr || bytesPerSample == 0) {
            return;
        }
        for (uint64_t offset = 0; offset + bytesPerSample <= size; offset += bytesPerSample) {
            const uint8_t* const sample = samples + offset;
            AddSample(sample);
        }
    }
};
