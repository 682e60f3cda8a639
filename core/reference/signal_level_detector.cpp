#include "core/reference/signal_level_detector.h"

#include "platform/software_tracing.h"

QV_TRACE_FILE();

namespace {

const char* LevelName(SignalLevel level)
{
    return level == SignalLevel::Silence ? "Silence" : "NonSilence";
}

int32_t Magnitude(const uint8_t* high)
{
    const int32_t value = static_cast<int16_t>(static_cast<uint16_t>(high[0] | (high[1] << 8)));
    return value < 0 ? -value : value;
}

// The sum of the absolute 16-bit values at high, high + step, ... (count of
// them). Runs of eight with a fixed step leave the compiler a loop it can
// unroll and vectorize; eight magnitudes fit in 32 bits.
template <uint32_t kStep>
uint64_t SumOfMagnitudes(const uint8_t* high, uint64_t count, uint32_t step)
{
    constexpr uint64_t kRun = 8;
    const uint32_t stride = kStep == 0 ? step : kStep;
    uint64_t sum = 0;
    uint64_t i = 0;
    for (; i + kRun <= count; i += kRun, high += kRun * stride) {
        uint32_t run = 0;
        for (uint64_t k = 0; k < kRun; ++k) {
            run += static_cast<uint32_t>(Magnitude(high + k * stride));
        }
        sum += run;
    }
    for (; i < count; ++i, high += stride) {
        sum += static_cast<uint64_t>(Magnitude(high));
    }
    return sum;
}

} // namespace

SignalLevelDetector::SignalLevelDetector(const SignalLevel& initialLevel, const float& threshold,
                                         const uint32_t& silenceStability, const uint32_t& nonSilenceStability)
    : level_(initialLevel),
      initialLevel_(initialLevel),
      threshold_(threshold),
      silenceStability_(silenceStability),
      nonSilenceStability_(nonSilenceStability)
{
}

void SignalLevelDetector::SetSampleWidth(const uint8_t& bytesPerSample)
{
    sampleBytes_ = bytesPerSample;
    // Narrower samples have no two bytes to read: a one-byte sample is read
    // alone, and an empty one not at all.
    sampleOffset_ = bytesPerSample >= 2 ? static_cast<uint8_t>(bytesPerSample - 2) : 0;
    if (bytesPerSample < 2) {
        QV_TRACE(TRACE_LEVEL_ERROR, "SignalLevelDetector::SetSampleWidth: sample width %u is narrower than two bytes",
                 bytesPerSample);
    }
}

void SignalLevelDetector::AddSample(const uint8_t* const& sample)
{
    if (sample == nullptr) {
        QV_TRACE(TRACE_LEVEL_ERROR, "SignalLevelDetector::AddSample: null sample");
        return;
    }
    Accumulate(sample, 1);
}

// The width is the one SetSampleWidth gave; the detector counts by its own.
void SignalLevelDetector::AddSamples(const uint8_t* samples, const uint64_t& size, const uint8_t& /*bytesPerSample*/)
{
    if (samples == nullptr) {
        QV_TRACE(TRACE_LEVEL_ERROR, "SignalLevelDetector::AddSamples: null samples");
        return;
    }
    if (sampleBytes_ != 0) {
        Accumulate(samples, size / sampleBytes_);
    }
}

void SignalLevelDetector::Accumulate(const uint8_t* samples, uint64_t count)
{
    uint64_t sum = 0;
    switch (sampleBytes_) {
    case 0:
        return;
    case 1:
        for (uint64_t i = 0; i < count; ++i) {
            const int32_t value = static_cast<int8_t>(samples[i]) * 256;
            sum += static_cast<uint64_t>(value < 0 ? -value : value);
        }
        break;
    case 2:
        sum = SumOfMagnitudes<2>(samples, count, 2);
        break;
    case 3:
        sum = SumOfMagnitudes<3>(samples + 1, count, 3);
        break;
    case 4:
        sum = SumOfMagnitudes<4>(samples + 2, count, 4);
        break;
    default:
        sum = SumOfMagnitudes<0>(samples + sampleOffset_, count, sampleBytes_);
        break;
    }
    sum_ += sum;
    count_ += count;
}

bool SignalLevelDetector::Update(const uint64_t& position, SignalLevel& newLevel, uint64_t& changePosition)
{
    if (count_ == 0) {
        QV_TRACE(TRACE_LEVEL_ERROR, "SignalLevelDetector::Update: no samples in the chunk at position %llu", position);
        return false;
    }
    const uint64_t mean = sum_ / count_;
    sum_ = 0;
    count_ = 0;

    const bool loud = static_cast<float>(static_cast<double>(mean) / 32767.0) > threshold_;
    QV_TRACE(TRACE_LEVEL_INFORMATION, "SignalLevelDetector::Update: loud %d at position %llu", loud ? 1 : 0, position);

    SignalLevel next;
    if (loud) {
        silenceCount_ = 0;
        if (level_ != SignalLevel::Silence) {
            return false;
        }
        ++nonSilenceCount_;
        if (nonSilenceCount_ < nonSilenceStability_) {
            return false;
        }
        next = SignalLevel::NonSilence;
    } else {
        nonSilenceCount_ = 0;
        if (level_ != SignalLevel::NonSilence) {
            return false;
        }
        ++silenceCount_;
        if (silenceCount_ < silenceStability_) {
            return false;
        }
        next = SignalLevel::Silence;
    }

    level_ = next;
    newLevel = next;
    changePosition = position;
    QV_TRACE(TRACE_LEVEL_INFORMATION, "SignalLevelDetector::Update: level changed to %s at position %llu",
             LevelName(next), position);
    return true;
}

void SignalLevelDetector::Reset()
{
    // The sample width belongs to the configuration, not to the stream: it
    // is kept so that wide samples are still judged on their high bytes.
    level_ = initialLevel_;
    silenceCount_ = 0;
    nonSilenceCount_ = 0;
    sum_ = 0;
    count_ = 0;
}
