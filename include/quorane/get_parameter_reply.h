#pragma once
// The output of GetParameter, as a client reads it: at least the 4-byte size,
// then the context's data. On the way in the system sets Size to the room the
// data area has (the output size less 4); on the way out it holds the bytes
// written, or, when the answer is 0x80000005, the size the library asked for.
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct GetParameterReply {
    uint32_t Size;
    uint8_t Data[1]; // Size bytes; a 4-byte reply has none
};
#pragma pack(pop)
static_assert(offsetof(GetParameterReply, Size) == 0 && offsetof(GetParameterReply, Data) == 4);

inline constexpr uint64_t kGetParameterReplyMinSize = offsetof(GetParameterReply, Data);
