#pragma once
// Keeps a configuration sent in pieces (wake-on-voice entries, reference
// wake-on-voice entries, preprocessing blob) and assembles a QvConfiguration
// of the same shape as a parsed whole-configuration blob.
#include <cstdint>

#include "core/config/qv_configuration.h"
#include "platform/types.h"

class IWovConfigurationStore {
public:
    virtual ~IWovConfigurationStore() = default;
    virtual NTSTATUS UpdatePPConfiguration(const uint8_t* blob, uint64_t size) = 0;
    virtual NTSTATUS UpdateWovConfiguration(const uint8_t* blob, uint64_t size) = 0;
    virtual NTSTATUS UpdateReferenceWovConfiguration(const uint8_t* blob, uint64_t size) = 0;
    // The entries of `out` point into the store and stay valid until its next
    // change or assembly; *micGeometry is the stored geometry or null.
    virtual NTSTATUS GetConfiguration(QvConfiguration* out, const void** micGeometry) = 0;
    virtual void Clear() = 0;
};
