#pragma once
// The stand-in engine's own detector: a phrase is "spoken" when the primary
// stream holds a run of loud 10-ms frames of the configured length. It reports
// status 7 once per run, with the run's begin and end frame, and status 5 with
// a score that grows with the longest run seen otherwise.
#include <cstdint>

#include "engines/wakeword/stand_in_detector_config.h"
#include "platform/types.h"
#include "quorane/verify_status.h"

class StandInDetector {
public:
    // Takes the configuration data (defaults for anything else) and the format
    // of the primary stream. False when the format cannot be read; the
    // detector then finds nothing.
    bool Configure(const tWAVEFORMATEX& primary, const void* data, uint64_t size);
    void SetSelfTriggerTimeout(uint32_t frames10ms) { selfTriggerFrames_ = frames10ms; }
    // Both streams start again at frame 0.
    void Reset();
    // Feeds one chunk and fills status (Status, KeyphraseStart, KeyphraseEnd,
    // KpScoreResult, Channel).
    void Process(const uint8_t* chunk, uint64_t size, _Kalv_QV_Verify_Status& status);

private:
    void EndFrame(bool& detected, uint32_t& start, uint32_t& end);

    StandInDetectorConfig config_ = kStandInDetectorDefaults;
    uint64_t frameBytes_ = 0;
    uint32_t sampleWidth_ = 0;
    uint32_t selfTriggerFrames_ = 0;
    uint64_t bytesInFrame_ = 0;
    int32_t framePeak_ = 0;
    uint32_t frame_ = 0;      // frames completed since the last reset
    uint32_t run_ = 0;        // loud frames in a row, ending at the last frame
    uint32_t longestRun_ = 0;
    bool reported_ = false;   // the current run has been reported
    uint64_t quietUntil_ = 0; // no detection before this frame (self-trigger time-out)
};
