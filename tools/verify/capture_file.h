#pragma once
// A capture read from an audio file (WAV, FLAC, or any format libsndfile
// reads): interleaved frames, the microphones first and the reference
// channels last. The header gives the format; the frames are read in blocks
// up to a bound, never sized from what the header claims.
#include <sndfile.hh>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "tools/common/regular_input_file.h"

namespace verify_tool {

class CaptureFile {
public:
    // Opens the capture and reads its header. Throws a VerifyError when the
    // file is missing, no regular file, or no audio.
    explicit CaptureFile(const std::filesystem::path& path);

    uint32_t Channels() const noexcept { return channels_; }
    uint32_t SampleRate() const noexcept { return sampleRate_; }
    // The frame count the header claims; it may not be what the file holds.
    uint64_t ClaimedFrames() const noexcept { return claimedFrames_; }

    // Reads the frames, at most maxFrames of them. False when the file holds
    // more (nothing is kept then); throws a VerifyError when it holds none.
    bool ReadFrames(uint64_t maxFrames);
    // The frames read.
    uint64_t Frames() const noexcept { return frames_; }

    // The capture as the system takes it: every sample in containerBytes
    // little-endian bytes (2, 3 or 4), the top bytes of a 32-bit sample.
    std::vector<uint8_t> Pcm(uint32_t containerBytes) const;

private:
    std::filesystem::path path_;
    tool_common::RegularInputFile file_;
    SndfileHandle audio_;
    uint32_t channels_ = 0;
    uint32_t sampleRate_ = 0;
    uint64_t claimedFrames_ = 0;
    uint64_t frames_ = 0;
    bool floatSamples_ = false; // 32- or 64-bit float samples, full scale ±1.0
    std::vector<int32_t> samples_; // interleaved, full 32-bit scale
};

} // namespace verify_tool
