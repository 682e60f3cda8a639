#pragma once
// The stand-in library's signal path: the microphone channels of each capture
// frame reduced to one value (the first channel, or their average), written
// into every output channel, behind a delay line as long as the latency.
#include <cstdint>
#include <vector>
#include <optional>

#include "platform/types.h"

// What the stand-in reads from its configuration data: text lines
// "latency_ms=<n>" and "reduction=first" or "reduction=average"; anything
// else is ignored.
struct StandInConfiguration {
    std::optional<uint32_t> latencyMs;
    bool average = true;
};
StandInConfiguration ParseStandInConfiguration(const uint8_t* data, uint32_t size);

class StandInPreprocessor {
public:
    // False for formats it cannot reduce: containers other than 2 to 4 bytes,
    // no microphone channel, or more microphone channels than the input has.
    bool Configure(const tWAVEFORMATEX& input, const tWAVEFORMATEX& output, uint32_t micChannels,
                   uint32_t chunkSize10ms);
    void SetAverage(bool average) { average_ = average; }
    // Also starts the stream again.
    void SetLatency(uint32_t latencyMs);
    uint32_t Latency() const { return latencyMs_; }
    uint32_t MicChannels() const { return micChannels_; }
    uint32_t InputBytesPer10ms() const { return inputPer10ms_; }
    uint32_t OutputBytesPer10ms() const { return outputPer10ms_; }
    uint32_t ChunkInputBytes() const { return inputPer10ms_ * chunk10ms_; }
    uint32_t ChunkOutputBytes() const { return outputPer10ms_ * chunk10ms_; }

    // The delay line holds the latency in silence again.
    void Reset();
    // Reduces inputBytes of capture frames into the delay line and takes
    // outputBytes from its front (silence when it runs short).
    void Process(const uint8_t* input, uint64_t inputBytes, uint8_t* output, uint64_t outputBytes);
    // What the delay line still holds, in whole 10-ms frames.
    uint32_t ResidualFrames() const;
    void TakeResidual(uint8_t* output, uint64_t outputBytes);

private:
    int64_t ReadSample(const uint8_t* at) const;
    void WriteSample(int64_t value, uint8_t* at) const;

    uint32_t inputChannels_ = 0;
    uint32_t outputChannels_ = 0;
    uint32_t micChannels_ = 0;
    uint32_t inputContainer_ = 0;
    uint32_t outputContainer_ = 0;
    uint32_t inputPer10ms_ = 0;
    uint32_t outputPer10ms_ = 0;
    uint32_t chunk10ms_ = 0;
    uint32_t latencyMs_ = 0;
    bool average_ = true;
    std::vector<uint8_t> delayLine_;
};
