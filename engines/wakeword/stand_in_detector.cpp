/*
 * Cuts the stream into 10-ms frames, keeps the peak of each and looks for runs of loud ones.
 * Configure sets the frame length and clears the state. Chunks need not match frames, because a
 * part-filled frame, the run and the frame count carry over between Process calls. EndFrame closes
 * each full frame and passes a detection back through its reference arguments.
 */
#include "engines/wakeword/stand_in_detector.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

bool StandInDetector::Configure(const tWAVEFORMATEX& primary, const void* data, uint64_t size)
{
    config_ = kStandInDetectorDefaults;
    if (data != nullptr && size >= sizeof(StandInDetectorConfig)) {
        StandInDetectorConfig given{};
        std::memcpy(&given, data, sizeof(given));
        // Segment10ms is a divisor in the score, so 0 is refused.
        if (given.Magic == kStandInDetectorMagic && given.Segment10ms > 0) {
            config_ = given;
        }
    }
    sampleWidth_ = 0;
    frameBytes_ = 0;
    if (primary.nChannels != 0 && primary.nBlockAlign != 0 && primary.nBlockAlign % primary.nChannels == 0) {
        sampleWidth_ = primary.nBlockAlign / primary.nChannels;
        // 16000 Hz with 4-byte blocks gives 160 * 4 = 640 bytes. A rate below 100 gives 0, which
        // turns the detector off.
        frameBytes_ = static_cast<uint64_t>(primary.nSamplesPerSec / 100) * primary.nBlockAlign;
    }
    Reset();
    return frameBytes_ > 0;
}

void StandInDetector::Reset()
{
    bytesInFrame_ = 0;
    framePeak_ = 0;
    frame_ = 0;
    run_ = 0;
    longestRun_ = 0;
    reported_ = false;
    quietUntil_ = 0;
}

void StandInDetector::Process(const uint8_t* chunk, uint64_t size, _Kalv_QV_Verify_Status& status)
{
    bool detected = false;
    uint32_t start = 0;
    uint32_t end = 0;
    if (frameBytes_ > 0 && chunk != nullptr) {
        // Whole samples only; a sample's loudness is its top two bytes.
        for (uint64_t offset = 0; offset + sampleWidth_ <= size; offset += sampleWidth_) {
            int32_t sample = 0;
            if (sampleWidth_ >= 2) {
                int16_t top = 0;
                std::memcpy(&top, chunk + offset + sampleWidth_ - 2, sizeof(top));
                sample = top;
            } else {
                sample = (static_cast<int32_t>(chunk[offset]) - 128) * 256;
            }
            framePeak_ = std::max(framePeak_, std::abs(sample));
            bytesInFrame_ += sampleWidth_;
            if (bytesInFrame_ >= frameBytes_) {
                // The loop goes on after a detection so that the frame count covers the whole
                // chunk.
                EndFrame(detected, start, end);
            }
        }
    }
    if (detected) {
        status.Status = kVerifyStatusDetected;
        status.KeyphraseStart = start;
        status.KeyphraseEnd = end;
        status.Channel = 0;
        status.KpScoreResult = config_.DetectedScore;
        return;
    }
    status.Status = kVerifyStatusStreamEnd;
    // Stays at or below half of DetectedScore: a longest run of 10 out of 20 with 0.9 gives 0.225.
    status.KpScoreResult =
        config_.DetectedScore * static_cast<float>(std::min(longestRun_, config_.Segment10ms)) /
        static_cast<float>(config_.Segment10ms) * 0.5f;
}

void StandInDetector::EndFrame(bool& detected, uint32_t& start, uint32_t& end)
{
    const bool loud = framePeak_ >= static_cast<int32_t>(config_.Threshold);
    bytesInFrame_ = 0;
    framePeak_ = 0;
    ++frame_;
    if (!loud) {
        run_ = 0;
        reported_ = false;
        return;
    }
    ++run_;
    longestRun_ = std::max(longestRun_, run_);
    // A run that grows long enough during the time-out stays unreported and is detected once the
    // time-out ends, if still loud.
    if (!detected && !reported_ && run_ >= config_.Segment10ms && frame_ >= quietUntil_) {
        detected = true;
        reported_ = true;
        // After 5 quiet and 20 loud frames this gives 5 and 25; the end is exclusive.
        start = frame_ - run_;
        end = frame_;
        quietUntil_ = static_cast<uint64_t>(frame_) + selfTriggerFrames_;
    }
}
