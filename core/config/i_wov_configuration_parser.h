#pragma once
// Turns a whole-configuration blob into a QvConfiguration whose entries point
// into the blob.
#include <cstdint>

#include "core/config/qv_configuration.h"
#include "platform/types.h"

class IWovConfigurationParser {
public:
    virtual ~IWovConfigurationParser() = default;
    virtual NTSTATUS Parse(const uint8_t* blob, const uint64_t* size, const void* micGeometry,
                           QvConfiguration* out) = 0;
};
