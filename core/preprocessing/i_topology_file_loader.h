#pragma once
// Reads the preprocessing library's topology file for a capture layout: the
// library configuration used when a configuration entry brings none.
#include <cstdint>

#include "foundation/host_memory.h"
#include "platform/types.h"

class ITopologyFileLoader {
public:
    virtual ~ITopologyFileLoader() = default;
    // Fills the record with the whole file of that microphone-channel count
    // and echo-cancellation choice (aec not 0); the record stays empty on failure.
    virtual NTSTATUS Load(const uint16_t* micChannels, const uint8_t* aec, MemoryBlockRecord* out) = 0;
};
