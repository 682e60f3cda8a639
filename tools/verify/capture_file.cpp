#include "tools/verify/capture_file.h"

#include "tools/verify/verify_error.h"

#include <cmath>
#include <cstdint>

namespace verify_tool {

namespace {

// Frames read at a time: small beside any capture, large enough to be quick.
constexpr uint64_t kFramesPerBlock = 4096;

// A float sample (full scale ±1.0) at full 32-bit scale, as libsndfile reads
// integer samples; beyond full scale it clips, and NaN is silence.
int32_t FullScale(double sample)
{
    if (!(sample == sample)) {
        return 0;
    }
    const double scaled = sample * 2147483648.0;
    if (scaled >= 2147483647.0) {
        return INT32_MAX;
    }
    if (scaled <= -2147483648.0) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(std::llrint(scaled));
}

} // namespace

CaptureFile::CaptureFile(const std::filesystem::path& path)
    : path_(path), file_(tool_common::RegularInputFile::Open(path))
{
    if (!file_.IsOpen()) {
        throw VerifyError(ExitCode::Capture, "capture " + path.string() + ": " + file_.Reason());
    }
    // The descriptor stays the file's own: the library reads the file that was checked.
    audio_ = SndfileHandle(file_.Descriptor(), false);
    if (audio_.error() != SF_ERR_NO_ERROR) {
        throw VerifyError(ExitCode::Capture, "capture " + path.string() + ": not an audio file (" +
                                                 audio_.strError() + ")");
    }
    if (audio_.channels() <= 0 || audio_.samplerate() <= 0 || audio_.frames() <= 0) {
        throw VerifyError(ExitCode::Capture, "capture " + path.string() + ": holds no audio");
    }
    const int subtype = audio_.format() & SF_FORMAT_SUBMASK;
    floatSamples_ = subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
    channels_ = static_cast<uint32_t>(audio_.channels());
    sampleRate_ = static_cast<uint32_t>(audio_.samplerate());
    claimedFrames_ = static_cast<uint64_t>(audio_.frames());
}

bool CaptureFile::ReadFrames(uint64_t maxFrames)
{
    samples_.clear();
    frames_ = 0;
    std::vector<int32_t> block(static_cast<size_t>(kFramesPerBlock) * channels_);
    // Float samples are read as they are and scaled here: libsndfile's own
    // float-to-integer reads either truncate every sample to 0 or ±1, or
    // scale the capture by its peak (a scan of the whole file), which would
    // make a quiet capture loud.
    std::vector<double> floatBlock(floatSamples_ ? block.size() : 0);
    while (true) {
        sf_count_t count = 0;
        if (floatSamples_) {
            count = audio_.readf(floatBlock.data(), static_cast<sf_count_t>(kFramesPerBlock));
            for (size_t index = 0; count > 0 && index < static_cast<size_t>(count) * channels_; ++index) {
                block[index] = FullScale(floatBlock[index]);
            }
        } else {
            count = audio_.readf(block.data(), static_cast<sf_count_t>(kFramesPerBlock));
        }
        if (count <= 0) {
            break;
        }
        const auto read = static_cast<uint64_t>(count);
        if (read > maxFrames - frames_) {
            samples_.clear();
            samples_.shrink_to_fit();
            frames_ = 0;
            return false;
        }
        samples_.insert(samples_.end(), block.begin(), block.begin() + static_cast<ptrdiff_t>(read * channels_));
        frames_ += read;
    }
    if (frames_ == 0) {
        throw VerifyError(ExitCode::Capture, "capture " + path_.string() + ": holds no audio");
    }
    return true;
}

std::vector<uint8_t> CaptureFile::Pcm(uint32_t containerBytes) const
{
    std::vector<uint8_t> bytes;
    bytes.reserve(samples_.size() * containerBytes);
    for (const int32_t sample : samples_) {
        const auto value = static_cast<uint32_t>(sample);
        // Starting at 4 - containerBytes skips the low bytes. For 2 bytes, sample 0x12345678 gives
        // bytes 2 and 3, written as 0x34, 0x12.
        for (uint32_t byte = 4 - containerBytes; byte < 4; ++byte) {
            bytes.push_back(static_cast<uint8_t>(value >> (8 * byte)));
        }
    }
    return bytes;
}

} // namespace verify_tool
