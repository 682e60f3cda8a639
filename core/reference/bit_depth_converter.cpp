/*
 * Converts a block of samples from one byte width to another by copying the high-order bytes of
 * each, then writes the result to the sink in one call. Configure fixes the two widths and must
 * succeed before Process accepts data. Both share a scratch buffer whose contents carry over from
 * one Process call to the next.
 */
#include "core/reference/bit_depth_converter.h"

#include <limits>

#include "core/reference/strided_copy.h"
#include "platform/software_tracing.h"

QV_TRACE_FILE();

NTSTATUS BitDepthConverter::Configure(uint16_t inBytes, uint32_t outBytes)
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "BitDepthConverter::Configure: input width %u, output width %u", inBytes,
             outBytes);
    NTSTATUS status = STATUS_SUCCESS;
    if (inBytes != 0 && outBytes != 0) {
        inBytes_ = inBytes;
        outBytes_ = outBytes;
        configured_ = true;
    } else {
        // The earlier widths stay stored, but Process refuses to run until a later Configure
        // succeeds.
        configured_ = false;
        QV_TRACE(TRACE_LEVEL_ERROR, "BitDepthConverter::Configure: a sample width of 0 bytes");
        status = STATUS_INVALID_PARAMETER;
    }
    // Emptied so that the zero low bytes of widened samples start out zero.
    scratch_.clear();
    QV_TRACE(TRACE_LEVEL_INFORMATION, "BitDepthConverter::Configure: status 0x%08X", status);
    return status;
}

NTSTATUS BitDepthConverter::Process(const uint8_t* data, const uint64_t& size, ICircularBuffer* sink)
{
    if (!configured_) {
        QV_TRACE(TRACE_LEVEL_ERROR, "BitDepthConverter::Process: not configured (input width %u, output width %u)",
                 inBytes_, outBytes_);
        return STATUS_UNSUCCESSFUL;
    }
    // The configured_ check above guarantees a nonzero divisor here.
    const bool whole = size % inBytes_ == 0;
    if (data == nullptr || size == 0 || !whole || sink == nullptr) {
        QV_TRACE(TRACE_LEVEL_ERROR,
                 "BitDepthConverter::Process: invalid input: data %p, size %llu, whole samples %d, sink %p", data,
                 size, whole ? 1 : 0, sink);
        return STATUS_INVALID_PARAMETER;
    }
    if (inBytes_ == outBytes_) {
        sink->Write(data, size);
        return STATUS_SUCCESS;
    }

    const uint64_t samples = size / inBytes_;
    // Keeps the byte count below from overflowing size_t.
    if (samples > std::numeric_limits<size_t>::max() / outBytes_) {
        QV_TRACE(TRACE_LEVEL_ERROR, "BitDepthConverter::Process: %llu samples do not fit in memory", samples);
        return STATUS_INVALID_PARAMETER;
    }
    // Only newly added bytes are zeroed here. Padding stays zero across calls because the copy
    // never touches it and its offsets are fixed until Configure.
    scratch_.resize(static_cast<size_t>(samples) * outBytes_);
    const bool widening = inBytes_ < outBytes_;
    const uint32_t copied = widening ? inBytes_ : outBytes_;
    // Going from 4 bytes to 2 skips the 2 low bytes, so 78 56 34 12 becomes 34 12. From 2 to 4, 34
    // 12 becomes 00 00 34 12.
    const uint32_t dropped = widening ? 0 : inBytes_ - outBytes_;
    const uint32_t padding = widening ? outBytes_ - inBytes_ : 0;
    CopyStrided(data + dropped, inBytes_, scratch_.data() + padding, outBytes_, samples, copied);
    sink->Write(scratch_.data(), scratch_.size());
    return STATUS_SUCCESS;
}
