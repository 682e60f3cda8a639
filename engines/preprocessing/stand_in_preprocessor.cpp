/*
 * Runs PCM through a byte queue kept in the output format. Process appends converted frames at the
 * back and TakeResidual removes bytes from the front, so the zeros that Reset puts in first become
 * the delay. ReadSample and WriteSample share one form, the sample shifted to the top of 32 bits,
 * which lets 2-, 3- and 4-byte containers mix. Until Configure succeeds the frame sizes are zero
 * and Process gives out only silence. The text parser stands apart: its caller applies the
 * settings it returns.
 */
#include "engines/preprocessing/stand_in_preprocessor.h"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <vector>

// When a key is repeated, the last valid line wins. latencyMs stays empty unless a number was
// read, so a caller can tell a missing latency from a latency of 0.
StandInConfiguration ParseStandInConfiguration(const uint8_t* data, uint32_t size)
{
    StandInConfiguration configuration;
    if (data == nullptr) {
        return configuration;
    }
    std::string_view text(reinterpret_cast<const char*>(data), size);
    while (!text.empty()) {
        const size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        // A last line without a newline has end equal to the text size; the clamp keeps
        // remove_prefix from stepping past the end.
        text.remove_prefix(std::min(end + 1, text.size()));
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
            line.remove_suffix(1);
        }
        constexpr std::string_view kLatency = "latency_ms=";
        if (line.substr(0, kLatency.size()) == kLatency) {
            uint32_t value = 0;
            const std::string_view number = line.substr(kLatency.size());
            const auto parsed = std::from_chars(number.data(), number.data() + number.size(), value);
            // The number must fill the rest of the line: "latency_ms=20" gives 20, while
            // "latency_ms=20ms", an empty number or one above 32 bits leaves the earlier value.
            if (parsed.ec == std::errc{} && parsed.ptr == number.data() + number.size()) {
                configuration.latencyMs = value;
            }
        } else if (line == "reduction=first") {
            configuration.average = false;
        } else if (line == "reduction=average") {
            configuration.average = true;
        }
    }
    return configuration;
}

bool StandInPreprocessor::Configure(const tWAVEFORMATEX& input, const tWAVEFORMATEX& output, uint32_t micChannels,
                                    uint32_t chunkSize10ms)
{
    if (input.nChannels == 0 || output.nChannels == 0 || micChannels == 0 || micChannels > input.nChannels) {
        return false;
    }
    const uint32_t inputContainer = input.nBlockAlign / input.nChannels;
    const uint32_t outputContainer = output.nBlockAlign / output.nChannels;
    // The products catch a remainder lost in the divisions above: a block of 5 bytes with 2
    // channels gives 2, and 2 * 2 is not 5.
    if (inputContainer < 2 || inputContainer > 4 || outputContainer < 2 || outputContainer > 4 ||
        inputContainer * input.nChannels != input.nBlockAlign ||
        outputContainer * output.nChannels != output.nBlockAlign) {
        return false;
    }
    // Members change only after all checks have passed, so a refused format leaves the running
    // stream as it was.
    inputChannels_ = input.nChannels;
    outputChannels_ = output.nChannels;
    micChannels_ = micChannels;
    inputContainer_ = inputContainer;
    outputContainer_ = outputContainer;
    inputPer10ms_ = input.nAvgBytesPerSec / 100;
    outputPer10ms_ = output.nAvgBytesPerSec / 100;
    chunk10ms_ = chunkSize10ms;
    Reset();
    return true;
}

void StandInPreprocessor::SetLatency(uint32_t latencyMs)
{
    latencyMs_ = latencyMs;
    Reset();
}

void StandInPreprocessor::Reset()
{
    // Multiplying in 64 bits before dividing keeps latencies that are not multiples of 10 ms: 320
    // bytes per 10 ms and 25 ms give 800 bytes.
    const uint64_t latencyBytes = static_cast<uint64_t>(outputPer10ms_) * latencyMs_ / 10;
    delayLine_.assign(static_cast<size_t>(latencyBytes), 0);
}

int64_t StandInPreprocessor::ReadSample(const uint8_t* at) const
{
    if (inputContainer_ == 2) { // the common case, without the byte loop
        return static_cast<int32_t>(static_cast<uint32_t>(at[0]) << 16 | static_cast<uint32_t>(at[1]) << 24);
    }
    uint32_t raw = 0;
    for (uint32_t index = 0; index < inputContainer_; ++index) {
        // The last byte always lands in bits 24 to 31, which puts the sign in place for every
        // width; 3 bytes use shifts 8, 16 and 24.
        raw |= static_cast<uint32_t>(at[index]) << (8 * (index + 4 - inputContainer_));
    }
    return static_cast<int32_t>(raw); // scaled to the full 32 bits
}

void StandInPreprocessor::WriteSample(int64_t value, uint8_t* at) const
{
    const auto raw = static_cast<uint32_t>(static_cast<int32_t>(value));
    if (outputContainer_ == 2) {
        at[0] = static_cast<uint8_t>(raw >> 16);
        at[1] = static_cast<uint8_t>(raw >> 24);
        return;
    }
    for (uint32_t index = 0; index < outputContainer_; ++index) {
        // Keeps the top bytes and drops the rest without rounding. The 16-bit sample 0x1234 goes
        // into a 3-byte container as 00 34 12.
        at[index] = static_cast<uint8_t>(raw >> (8 * (index + 4 - outputContainer_)));
    }
}

void StandInPreprocessor::Process(const uint8_t* input, uint64_t inputBytes, uint8_t* output, uint64_t outputBytes)
{
    const uint32_t inputFrame = inputChannels_ * inputContainer_;
    const uint32_t outputFrame = outputChannels_ * outputContainer_;
    if (inputFrame != 0) {
        // The frames are appended in place: the stand-in should cost little
        // beside the system it stands in for.
        const uint64_t frames = inputBytes / inputFrame;
        const size_t start = delayLine_.size();
        delayLine_.resize(start + static_cast<size_t>(frames * outputFrame));
        // The pointer is taken after resize, which may move the buffer.
        uint8_t* out = delayLine_.data() + start;
        for (uint64_t frame = 0; frame < frames; ++frame, input += inputFrame, out += outputFrame) {
            int64_t value = ReadSample(input);
            if (average_) {
                // Averages the first micChannels_ channels of the frame. The 64-bit sum has room
                // for full-scale samples, and the mean fits 32 bits again for WriteSample.
                for (uint32_t channel = 1; channel < micChannels_; ++channel) {
                    value += ReadSample(input + channel * inputContainer_);
                }
                value /= static_cast<int64_t>(micChannels_);
            }
            for (uint32_t channel = 0; channel < outputChannels_; ++channel) {
                WriteSample(value, out + channel * outputContainer_);
            }
        }
    }
    // Taking after appending lets audio pass through within the same call when the latency is 0.
    TakeResidual(output, outputBytes);
}

uint32_t StandInPreprocessor::ResidualFrames() const
{
    return outputPer10ms_ == 0 ? 0 : static_cast<uint32_t>(delayLine_.size() / outputPer10ms_);
}

void StandInPreprocessor::TakeResidual(uint8_t* output, uint64_t outputBytes)
{
    const uint64_t available = std::min<uint64_t>(outputBytes, delayLine_.size());
    std::copy_n(delayLine_.begin(), available, output);
    // With 500 bytes held and 640 asked for, the last 140 bytes become zeros.
    std::fill(output + available, output + outputBytes, 0);
    delayLine_.erase(delayLine_.begin(), delayLine_.begin() + static_cast<std::ptrdiff_t>(available));
}
