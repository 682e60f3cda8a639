#pragma once
// A capture read from an audio file (WAV, FLAC, or any format libsndfile
// reads): interleaved frames, the microphones first and the reference
// channels last.
#include <cstdint>
#include <filesystem>
#include <vector>

namespace verify_tool {

class CaptureFile {
public:
    // Throws a VerifyError when the file is missing or holds no audio.
    explicit CaptureFile(const std::filesystem::path& path);

    uint32_t Channels() const noexcept { return channels_; }
    uint32_t SampleRate() const noexcept { return sampleRate_; }
    uint64_t Frames() const noexcept { return frames_; }

    // The capture as the system takes it: every sample in containerBytes
    // little-endian bytes (2, 3 or 4), the top bytes of a 32-bit sample.
    std::vector<uint8_t> Pcm(uint32_t containerBytes) const;

private:
    uint32_t channels_ = 0;
    uint32_t sampleRate_ = 0;
    uint64_t frames_ = 0;
    std::vector<int32_t> samples_; // interleaved, full 32-bit scale
};

} // namespace verify_tool
