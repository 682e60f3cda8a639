/*
 * Guards a memory move with argument checks. Each refused case records an error number and falls
 * through to one shared trace and STATUS_UNSUCCESSFUL, while both successful paths return early
 * and trace nothing.
 */
#include "foundation/safe_mem_copy.h"

#include <cstring>

#include "platform/software_tracing.h"

QV_TRACE_FILE();

namespace {

// The runtime's error numbers for a bounded copy.
constexpr int kInvalidArgument = 22;
constexpr int kOutOfRange = 34;

} // namespace

NTSTATUS SafeMemCopy(void* destination, size_t destinationSize, const void* source, size_t count)
{
    if (count == 0) {
        return STATUS_SUCCESS;
    }

    int error = 0;
    if (destination == nullptr) {
        error = kInvalidArgument;
    } else if (source == nullptr) {
        std::memset(destination, 0, destinationSize);
        error = kInvalidArgument;
    } else if (destinationSize < count) {
        // With a destination of 8 bytes and a count of 12, all 8 are zeroed and none copied, so no
        // truncated prefix is left behind.
        std::memset(destination, 0, destinationSize);
        error = kOutOfRange;
    } else {
        // memmove: an overlapping copy stays defined.
        std::memmove(destination, source, count);
        return STATUS_SUCCESS;
    }

    QV_TRACE(TRACE_LEVEL_ERROR, "SafeMemCopy: copy failed, destination %p, size %llu, source %p, count %llu, error %d",
             destination, static_cast<unsigned long long>(destinationSize), source,
             static_cast<unsigned long long>(count), error);
    return STATUS_UNSUCCESSFUL;
}
