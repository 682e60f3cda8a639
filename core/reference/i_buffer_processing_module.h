#pragma once
// A module that the pipeline runs as one asynchronous task per request: it
// processes the whole chunks its input ring received since its last run.
#include <cstdint>

#include "core/buffers/i_circular_buffer.h"
#include "platform/types.h"

class IBufferProcessingModule {
public:
    // The module's GUID, used in error reports and traces.
    virtual const GUID& GetModuleId() const = 0;
    virtual ~IBufferProcessingModule() = default;
    // The module's output ring; the module keeps ownership.
    virtual ICircularBuffer* GetBuffer() = 0;
    virtual void Process() = 0;
    // Clears positions and output only while stopped; answers whether it did.
    virtual bool Reset() = 0;
    // Asks a running Process to end after the chunk in progress and waits for that chunk.
    virtual void Stop() = 0;
    // The input position the next run reads from; asked only while no run is
    // on. It may lie past the input's write position: nothing is unread then.
    virtual uint64_t GetReadPosition() const = 0;
    // The frames, beyond its unread input, that a run ending the stream may
    // still write to its ring (a leftover filled up to a chunk, audio the
    // engine holds back); a module that writes only what it reads has none.
    virtual uint64_t GetStreamEndFrames() const { return 0; }
};
