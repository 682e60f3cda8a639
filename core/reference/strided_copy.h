#pragma once
// Copies `count` runs of `bytes` bytes, one every `fromStep` bytes of the
// source, to one every `toStep` bytes of the destination. The usual sample
// widths get a fixed-size copy that the compiler turns into a plain move
// instead of a library call per run.
#include <cstdint>
#include <cstring>

namespace strided_copy_detail {

template <uint32_t kBytes>
inline void CopyRuns(const uint8_t* from, uint32_t fromStep, uint8_t* to, uint32_t toStep, uint64_t count,
                     uint32_t bytes)
{
    for (uint64_t i = 0; i < count; ++i, from += fromStep, to += toStep) {
        std::memcpy(to, from, kBytes == 0 ? bytes : kBytes);
    }
}

} // namespace strided_copy_detail

inline void CopyStrided(const uint8_t* from, uint32_t fromStep, uint8_t* to, uint32_t toStep, uint64_t count,
                        uint32_t bytes)
{
    using strided_copy_detail::CopyRuns;
    switch (bytes) {
    case 1:
        CopyRuns<1>(from, fromStep, to, toStep, count, bytes);
        break;
    case 2:
        CopyRuns<2>(from, fromStep, to, toStep, count, bytes);
        break;
    case 3:
        CopyRuns<3>(from, fromStep, to, toStep, count, bytes);
        break;
    case 4:
        CopyRuns<4>(from, fromStep, to, toStep, count, bytes);
        break;
    case 6:
        CopyRuns<6>(from, fromStep, to, toStep, count, bytes);
        break;
    case 8:
        CopyRuns<8>(from, fromStep, to, toStep, count, bytes);
        break;
    default:
        CopyRuns<0>(from, fromStep, to, toStep, count, bytes);
        break;
    }
}
