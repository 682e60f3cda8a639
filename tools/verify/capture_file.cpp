#include "tools/verify/capture_file.h"

#include <sndfile.hh>

#include <system_error>

#include "tools/verify/verify_error.h"

namespace verify_tool {

CaptureFile::CaptureFile(const std::filesystem::path& path)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        throw VerifyError(ExitCode::Capture, "capture " + path.string() + ": no such file");
    }
    SndfileHandle file(path.string());
    if (file.error() != SF_ERR_NO_ERROR) {
        throw VerifyError(ExitCode::Capture, "capture " + path.string() + ": not an audio file (" +
                                                 file.strError() + ")");
    }
    if (file.channels() <= 0 || file.samplerate() <= 0 || file.frames() <= 0) {
        throw VerifyError(ExitCode::Capture, "capture " + path.string() + ": holds no audio");
    }
    channels_ = static_cast<uint32_t>(file.channels());
    sampleRate_ = static_cast<uint32_t>(file.samplerate());
    samples_.resize(static_cast<size_t>(file.frames()) * channels_);
    frames_ = static_cast<uint64_t>(file.readf(samples_.data(), file.frames()));
    samples_.resize(static_cast<size_t>(frames_) * channels_);
    if (frames_ == 0) {
        throw VerifyError(ExitCode::Capture, "capture " + path.string() + ": holds no audio");
    }
}

std::vector<uint8_t> CaptureFile::Pcm(uint32_t containerBytes) const
{
    std::vector<uint8_t> bytes;
    bytes.reserve(samples_.size() * containerBytes);
    for (const int32_t sample : samples_) {
        const auto value = static_cast<uint32_t>(sample);
        for (uint32_t byte = 4 - containerBytes; byte < 4; ++byte) {
            bytes.push_back(static_cast<uint8_t>(value >> (8 * byte)));
        }
    }
    return bytes;
}

} // namespace verify_tool
