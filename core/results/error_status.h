#pragma once
// Status classes beyond NT_SUCCESS.
#include <cstdint>

#include "platform/types.h"

// An error status has both of its two highest bits set; success, information
// and warning statuses are not errors.
constexpr bool IsError(NTSTATUS status)
{
    return (static_cast<uint32_t>(status) & 0xC0000000u) == 0xC0000000u;
}
