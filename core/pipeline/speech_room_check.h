#pragma once
// Whether a request's speech fits every ring it fills without overwriting
// what a reader has yet to read: the capture ring, read by the buffer
// modules, and each buffer module's own ring, read by the wake-word workers.
// A buffer module turns every capture frame into at most one frame of its
// ring (every ring of a graph runs at the capture rate), so a ring is to take
// what its slowest worker has not read, the capture frames its module has not
// read and the request's frames. Counted in frames, rounded against the
// request: at most one chunk of the module too cautious, never too generous.
// (Speaker identification reads its ring whole from its start, once, at a
// detection; no request can keep that range for it.)
#include <cstdint>
#include <memory>
#include <vector>

#include "core/buffers/i_circular_buffer.h"
#include "core/buffers/ring_reading.h"
#include "core/reference/i_buffer_processing_module.h"
#include "core/wakeword/i_wwe_module.h"

class SpeechRoomCheck {
public:
    // All borrowed, and asked only while no buffer module runs.
    SpeechRoomCheck(ICircularBuffer* capture, uint64_t captureFrameBytes,
                    const std::vector<IBufferProcessingModule*>& bufferModules,
                    const std::vector<std::unique_ptr<IWweModule>>& wweModules);

    // True when speechSize bytes of whole capture frames fit; false, with an
    // error trace naming the ring, when they would overwrite unread bytes.
    bool Fits(uint64_t speechSize) const;
    // The same for a request without speech, which may end the stream: each
    // module may then write its stream-end frames beyond its unread input.
    bool StreamEndFits() const;

private:
    // Every ring a wake-word worker reads takes what it has not read, what
    // its module has still to read and `extra` frames of that module (the
    // request's, or the module's stream end when streamEnd).
    bool WorkerRingsFit(uint64_t speechFrames, bool streamEnd) const;
    // The capture frames the module has not read yet.
    uint64_t UnreadCaptureFrames(const IBufferProcessingModule& module) const;
    // The module that fills the ring, or null.
    IBufferProcessingModule* ProducerOf(const ICircularBuffer* ring) const;

    ICircularBuffer* const capture_;
    const uint64_t captureFrameBytes_;
    const std::vector<IBufferProcessingModule*>& bufferModules_;
    const std::vector<std::unique_ptr<IWweModule>>& wweModules_;
};
