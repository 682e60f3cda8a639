#pragma once
// The input of GetParameter, as a client builds it: a context of the
// preprocessing library by its GUID and the parameter to read. At least 24
// bytes; bytes after the 24th are not read.
#include <cstddef>
#include <cstdint>

#include "platform/types.h"

#pragma pack(push, 1)
struct GetParameterRequest {
    uint32_t Unread;      // not read by the system
    GUID ModuleId;        // the context to ask
    uint32_t ParameterId; // 0 is the only id a context answers
};
#pragma pack(pop)
static_assert(sizeof(GetParameterRequest) == 24);
static_assert(offsetof(GetParameterRequest, Unread) == 0 && offsetof(GetParameterRequest, ModuleId) == 4 &&
              offsetof(GetParameterRequest, ParameterId) == 20);

inline constexpr uint64_t kGetParameterRequestMinSize = sizeof(GetParameterRequest);
