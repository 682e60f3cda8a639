#pragma once
// The capture ring of one configuration, which also keeps the speech metadata
// of the capture's first request.
#include "core/buffers/i_circular_buffer.h"
#include "quorane/speech_metadata.h"

class IWovCircularBuffer : public virtual ICircularBuffer {
public:
    virtual void SetMetadata(const KalvoSpeechMetadataEx& metadata) = 0;
    // Stays valid for the buffer's lifetime and shows later changes.
    virtual const KalvoSpeechMetadataEx& GetMetadata() const = 0;
};
