/*
 * Sizes rings from a wave format's byte rate and a length in seconds, and hands each to the caller
 * through an owning out pointer. The three factory methods differ only in ring type and extra
 * bytes; one shared template checks, allocates and traces for them. Refusals return a status,
 * while a failed allocation leaves as an exception.
 */
#include "core/buffers/circular_buffer_factory.h"

#include "core/buffers/circular_buffer.h"
#include "platform/software_tracing.h"

QV_TRACE_FILE();

namespace {

// Callers name Ring, the class to build; Owner is deduced from out, so a CircularBuffer can be
// handed over as an ICircularBuffer.
template <typename Ring, typename Owner>
NTSTATUS CreateRing(const char* name, const uint64_t& seconds, const tWAVEFORMATEX* format, uint64_t extraBytes,
                    Owner* out)
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "CircularBufferFactory::%s: entry", name);
    if (format == nullptr || out == nullptr) {
        QV_TRACE(TRACE_LEVEL_ERROR, "CircularBufferFactory::%s: no format or no output, status 0x%08X", name,
                 STATUS_INVALID_PARAMETER);
        return STATUS_INVALID_PARAMETER;
    }
    QV_TRACE(TRACE_LEVEL_INFORMATION,
             "CircularBufferFactory::%s: seconds %llu, average bytes per second %u, extra bytes %llu", name, seconds,
             format->nAvgBytesPerSec, extraBytes);
    // At 128000 bytes per second, 10 seconds make 1280000 bytes; zero seconds or a zero rate gives
    // 0, refused below.
    uint64_t capacity = uint64_t{format->nAvgBytesPerSec} * seconds;
    NTSTATUS status = STATUS_SUCCESS;
    // The bound is on the seconds the configuration asks for, which its
    // parser checked; the extra bytes are at most a chunk.
    if (capacity == 0 || capacity > kMaxRingCapacity || extraBytes > kMaxRingCapacity) {
        status = STATUS_INVALID_PARAMETER;
    } else {
        // Added after the check, so extra bytes cannot make a zero-length request pass. If
        // construction throws, *out keeps its earlier ring.
        capacity += extraBytes;
        *out = std::make_unique<Ring>(capacity);
    }
    // After a refusal the capacity shown excludes the extra bytes, and *out is unchanged.
    QV_TRACE(TRACE_LEVEL_INFORMATION, "CircularBufferFactory::%s: capacity %llu, status 0x%08X", name, capacity,
             status);
    QV_TRACE(TRACE_LEVEL_INFORMATION, "CircularBufferFactory::%s: exit", name);
    return status;
}

} // namespace

NTSTATUS CircularBufferFactory::CreateRingBuffer(const uint64_t& seconds, const tWAVEFORMATEX* format,
                                                 std::unique_ptr<ICircularBuffer>* out)
{
    return CreateRing<CircularBuffer>("CreateRingBuffer", seconds, format, 0, out);
}

NTSTATUS CircularBufferFactory::CreateWovCircularBuffer(const uint64_t& seconds, const tWAVEFORMATEX* format,
                                                        const uint64_t& extraBytes,
                                                        std::unique_ptr<WovCircularBuffer>* out)
{
    return CreateRing<WovCircularBuffer>("CreateWovCircularBuffer", seconds, format, extraBytes, out);
}

NTSTATUS CircularBufferFactory::CreateRingBufferWithRoom(const uint64_t& seconds, const tWAVEFORMATEX* format,
                                                         const uint64_t& extraBytes,
                                                         std::unique_ptr<ICircularBuffer>* out)
{
    return CreateRing<CircularBuffer>("CreateRingBufferWithRoom", seconds, format, extraBytes, out);
}
