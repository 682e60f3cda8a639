#pragma once
// Silence detection on the mean absolute value of each chunk's samples: the
// level changes only after enough consecutive chunks of the other kind.
#include <cstdint>

#include "core/reference/i_signal_level_detector.h"

class SignalLevelDetector : public ISignalLevelDetector {
public:
    SignalLevelDetector(const SignalLevel& initialLevel, const float& threshold, const uint32_t& silenceStability,
                        const uint32_t& nonSilenceStability);

    void SetSampleWidth(const uint8_t& bytesPerSample) override;
    void AddSample(const uint8_t* const& sample) override;
    bool Update(const uint64_t& position, SignalLevel& newLevel, uint64_t& changePosition) override;
    // Back to the initial level with empty counts; the sample width stays.
    void Reset() override;
    void AddSamples(const uint8_t* samples, const uint64_t& size, const uint8_t& bytesPerSample) override;

private:
    void Accumulate(const uint8_t* samples, uint64_t count);

    SignalLevel level_;
    SignalLevel initialLevel_;
    // Offset of the two most significant bytes inside one sample.
    uint8_t sampleOffset_ = 0;
    // Sample width in bytes; a one-byte sample is read as the high byte.
    uint8_t sampleBytes_ = 2;
    float threshold_;
    uint32_t silenceCount_ = 0;
    uint32_t nonSilenceCount_ = 0;
    uint32_t silenceStability_;
    uint32_t nonSilenceStability_;
    uint64_t sum_ = 0;
    uint64_t count_ = 0;
};
