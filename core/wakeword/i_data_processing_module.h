#pragma once
// A module fed by a buffer-processing module: the wake-word module and the
// speaker-identification module. Its first slot answers the module's GUID.
#include <cstdint>

#include "core/buffers/i_circular_buffer.h"
#include "platform/types.h"
#include "quorane/signal_level.h"

class IDataProcessingModule {
public:
    virtual const GUID& GetModuleId() = 0;
    virtual ~IDataProcessingModule() = default;
    // The reference buffer's ring, then the preprocessing module's output
    // ring. True when the rings were taken.
    virtual bool SetBuffers(ICircularBuffer* reference, ICircularBuffer* primary) = 0;
    // New data is in the primary ring; last when the stream has ended.
    virtual void NotifyDataAvailable(bool last) = 0;
    virtual void OnReferenceSignalLevelChanged(SignalLevel level, const uint64_t& position) = 0;
    virtual NTSTATUS Reset() = 0;
};
