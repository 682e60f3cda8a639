/*
 * Decides by arithmetic alone whether new speech can enter the rings: what a reader has yet to
 * read, plus what is still coming, must not exceed the ring's capacity in frames. Fits checks the
 * capture ring first and then, through WorkerRingsFit, the rings the wake-word workers read;
 * StreamEndFits goes straight to the second step. Positions are only read, never moved, so a
 * refusal leaves the rings as they were.
 */
#include "core/pipeline/speech_room_check.h"

#include <algorithm>
#include <limits>

#include "platform/software_tracing.h"

QV_TRACE_FILE();

namespace {

// Whole frames that hold bytes, a part frame counted whole.
uint64_t FramesOf(uint64_t bytes, uint64_t frameBytes)
{
    // Adding frameBytes - 1 before dividing could wrap near the top of the range. 10 bytes in
    // frames of 4 give 2 + 1 = 3. frameBytes must not be 0.
    return bytes / frameBytes + (bytes % frameBytes != 0 ? 1 : 0);
}

uint64_t SaturatingSum(uint64_t a, uint64_t b)
{
    // A wrapped sum would come out small and pass the capacity checks; the maximum fails them
    // instead.
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

// The frames a reader has yet to read of its ring. A reader at or past the
// write position (a ring reset behind it) has nothing to read.
uint64_t UnreadFrames(ICircularBuffer& ring, uint64_t position, uint64_t frameBytes)
{
    const uint64_t written = ring.GetWritePosition();
    return written > position ? FramesOf(written - position, frameBytes) : 0;
}

} // namespace

// The floor of 1 keeps the later divisions defined. Both vectors are held by reference, so they
// must outlive this object.
SpeechRoomCheck::SpeechRoomCheck(ICircularBuffer* capture, uint64_t captureFrameBytes,
                                 const std::vector<IBufferProcessingModule*>& bufferModules,
                                 const std::vector<std::unique_ptr<IWweModule>>& wweModules)
    : capture_(capture), captureFrameBytes_(std::max<uint64_t>(captureFrameBytes, 1)),
      bufferModules_(bufferModules), wweModules_(wweModules)
{
}

uint64_t SpeechRoomCheck::UnreadCaptureFrames(const IBufferProcessingModule& module) const
{
    return UnreadFrames(*capture_, module.GetReadPosition(), captureFrameBytes_);
}

IBufferProcessingModule* SpeechRoomCheck::ProducerOf(const ICircularBuffer* ring) const
{
    for (IBufferProcessingModule* module : bufferModules_) {
        if (module->GetBuffer() == ring) {
            return module;
        }
    }
    return nullptr;
}

bool SpeechRoomCheck::Fits(uint64_t speechSize) const
{
    const uint64_t speechFrames = speechSize / captureFrameBytes_;
    uint64_t unread = 0;
    for (const IBufferProcessingModule* module : bufferModules_) {
        // The modules read the same ring, so the slowest one sets the limit, not the sum. With
        // backlogs of 30 and 50 frames in a ring of 100, 50 frames of speech fit and 51 do not.
        unread = std::max(unread, UnreadCaptureFrames(*module));
    }
    const uint64_t captureFrames = capture_->GetCapacity() / captureFrameBytes_;
    if (SaturatingSum(unread, speechFrames) > captureFrames) {
        QV_TRACE(TRACE_LEVEL_ERROR,
                 "SpeechRoomCheck::Fits: %llu frames of speech and %llu unread frames exceed the capture ring of %llu "
                 "frames",
                 speechFrames, unread, captureFrames);
        return false;
    }
    return WorkerRingsFit(speechFrames, false);
}

bool SpeechRoomCheck::StreamEndFits() const
{
    // No speech enters the capture ring here, so only the workers' rings are checked.
    return WorkerRingsFit(0, true);
}

bool SpeechRoomCheck::WorkerRingsFit(uint64_t speechFrames, bool streamEnd) const
{
    for (const auto& wweModule : wweModules_) {
        for (const RingReading& reading : wweModule->GetRingReadings()) {
            if (reading.ring == nullptr || reading.frameBytes == 0) {
                continue;
            }
            const uint64_t behind = UnreadFrames(*reading.ring, reading.position, reading.frameBytes);
            // What the ring's module has still to write ahead of the request.
            const IBufferProcessingModule* producer = ProducerOf(reading.ring);
            // A ring that no buffer module fills has nothing pending, yet the request's frames
            // still count against it below.
            uint64_t ahead = producer != nullptr ? UnreadCaptureFrames(*producer) : 0;
            if (streamEnd && producer != nullptr) {
                ahead = SaturatingSum(ahead, producer->GetStreamEndFrames());
            }
            const uint64_t ringFrames = reading.ring->GetCapacity() / reading.frameBytes;
            if (SaturatingSum(SaturatingSum(behind, ahead), speechFrames) > ringFrames) {
                QV_TRACE(TRACE_LEVEL_ERROR,
                         "SpeechRoomCheck::Fits: %llu frames of speech, %llu frames its module has still to write and %llu "
                         "frames phrase %!GUID! has not read exceed a ring of %llu frames",
                         speechFrames, ahead, behind, wweModule->GetModuleId(), ringFrames);
                return false;
            }
        }
    }
    return true;
}
