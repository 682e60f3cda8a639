#pragma once
// What every verify benchmark runs: a capture of 3 microphones and 1
// reference channel at 16 kHz in 16 bits, and a configuration of N phrases
// over the stand-in engines (the default preprocessing library and the
// default wake-word engine with its built-in detector).
#include <cstdint>
#include <vector>

#include "platform/types.h"

namespace bench {

inline constexpr uint16_t kMicChannels = 3;
inline constexpr uint16_t kReferenceChannels = 1;
inline constexpr uint32_t kSamplesPerSecond = 16000;
inline constexpr uint32_t kSamplesPer10ms = kSamplesPerSecond / 100;
inline constexpr uint32_t kCaptureChannels = kMicChannels + kReferenceChannels;
inline constexpr uint32_t kCaptureFrameBytes = kCaptureChannels * sizeof(int16_t);
inline constexpr uint32_t kCaptureChunkBytes = kSamplesPer10ms * kCaptureFrameBytes; // 10 ms
inline constexpr double kCaptureSeconds = 2.0;
inline constexpr uint32_t kCaptureChunks = static_cast<uint32_t>(kCaptureSeconds * 100);

// Quiet microphones (no key phrase: every chunk is verified) and a tone on
// the reference channel, interleaved frame by frame.
std::vector<uint8_t> Capture();

// The capture's reference channel alone.
std::vector<uint8_t> ReferenceChannel(const std::vector<uint8_t>& capture);

// A whole configuration blob with `phrases` phrases.
std::vector<uint8_t> Configuration(uint32_t phrases);

// The verify request carrying the capture.
std::vector<uint8_t> VerifyRequest(const std::vector<uint8_t>& capture);

} // namespace bench
