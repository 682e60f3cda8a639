// The library host: the eleven functions a client process calls by name. Each
// ends in the process's manager; Initialize and Cleanup also start and stop
// the trace session.
#include "quorane/quorane.h"

#include <memory>

#include "foundation/host_memory.h"
#include "host/trace_session.h"
#include "host/verification_manager.h"

namespace {

// A buffer announced with bytes but given without an address would be read or
// written through null further down.
bool MissingBuffer(const void* buffer, uint64_t size)
{
    return buffer == nullptr && size != 0;
}

} // namespace

void Initialize()
{
    GetTraceSession().Start(nullptr, nullptr);
    SetAllocationMode(GetAllocationMode(), false);
    GetVerificationManager().Initialize(std::unique_ptr<PreprocessingWrapperFactory>(),
                                        std::unique_ptr<WweDllTable>());
}

void Cleanup()
{
    GetVerificationManager().Cleanup();
    GetTraceSession().Stop();
}

void Reset()
{
    // The export has no result to carry a busy device: a reset that waits for
    // an engine call is carried out before the next request.
    (void)GetVerificationManager().Reset();
}

NTSTATUS SetArmed(const uint8_t* record, uint64_t size)
{
    if (MissingBuffer(record, size)) {
        return STATUS_INVALID_PARAMETER;
    }
    return GetVerificationManager().SetArmed(record, size);
}

NTSTATUS UpdateQvConfiguration(const uint8_t* data, uint64_t size)
{
    if (MissingBuffer(data, size)) {
        return STATUS_INVALID_PARAMETER;
    }
    return GetVerificationManager().UpdateQvConfiguration(data, size);
}

NTSTATUS UpdateMicGeoConfiguration(const uint8_t* data, uint64_t size)
{
    if (MissingBuffer(data, size)) {
        return STATUS_INVALID_PARAMETER;
    }
    return GetVerificationManager().UpdateMicGeoConfiguration(data, size);
}

NTSTATUS UpdatePPConfiguration(const uint8_t* data, uint64_t size)
{
    if (MissingBuffer(data, size)) {
        return STATUS_INVALID_PARAMETER;
    }
    return GetVerificationManager().UpdatePPConfiguration(data, size);
}

NTSTATUS UpdateReferenceWovConfiguration(const uint8_t* data, uint64_t size)
{
    if (MissingBuffer(data, size)) {
        return STATUS_INVALID_PARAMETER;
    }
    return GetVerificationManager().UpdateReferenceWovConfiguration(data, size);
}

NTSTATUS UpdateWovConfiguration(const uint8_t* data, uint64_t size)
{
    if (MissingBuffer(data, size)) {
        return STATUS_INVALID_PARAMETER;
    }
    return GetVerificationManager().UpdateWovConfiguration(data, size);
}

NTSTATUS Verify(const uint8_t* input, uint64_t inputSize, uint8_t* output, uint64_t outputSize,
                uint64_t* bytesReturned)
{
    if (output == nullptr || outputSize == 0) {
        return STATUS_INVALID_PARAMETER;
    }
    if (bytesReturned == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    if (input != nullptr && inputSize != 0) {
        return GetVerificationManager().Verify(input, inputSize, output, outputSize, bytesReturned);
    }
    // Only one of pointer and size given: a verify without input.
    return GetVerificationManager().VerifyWithoutInput(output, outputSize, bytesReturned);
}

NTSTATUS GetParameter(const uint8_t* request, uint64_t requestSize, uint8_t* reply, uint64_t replySize,
                      uint64_t* bytesReturned)
{
    if (MissingBuffer(request, requestSize) || MissingBuffer(reply, replySize) || bytesReturned == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    return GetVerificationManager().GetParameter(request, requestSize, reply, replySize, bytesReturned);
}
