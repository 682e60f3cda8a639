#pragma once
// Hands out the loaded preprocessing library of a vendor and the topology
// file of a capture layout.
#include <cstdint>
#include <memory>

#include "core/preprocessing/pre_proc_dll_wrapper.h"
#include "foundation/memory_block.h"
#include "platform/types.h"

class IPreprocessingWrapperFactory {
public:
    virtual ~IPreprocessingWrapperFactory() = default;
    // 0 with *out the vendor's wrapper, which lives as long as the factory;
    // 0xC00000BB for a vendor without one, *out untouched.
    virtual NTSTATUS GetWrapper(const GUID& vendor, PreProcDllWrapper** out) = 0;
    // The whole topology file into a new block that *out takes over; *out
    // is untouched on failure.
    virtual NTSTATUS GetTopology(const GUID& vendor, const uint16_t* micChannels, const uint8_t* aec,
                                 std::unique_ptr<MemoryBlock>* out) = 0;
};
