#pragma once
// The argument of SetArmed, as a client builds it: the phrase to arm or disarm
// (all zero: every phrase) and the arm flag. Bytes after the 20th are ignored.
#include <cstddef>
#include <cstdint>

#include "platform/types.h"

#pragma pack(push, 1)
struct SetArmedRecord {
    GUID VaPhraseId;
    uint32_t Arm; // non-zero arms, zero disarms
};
#pragma pack(pop)
static_assert(sizeof(SetArmedRecord) == 20);
static_assert(offsetof(SetArmedRecord, VaPhraseId) == 0 && offsetof(SetArmedRecord, Arm) == 16);
