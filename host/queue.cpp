/*
 * Turns each device I/O control request into a call on the manager and completes it.
 * EvtIoDeviceControl first gathers the buffers into one IoRequest, then passes it to the handler
 * for the control code, which either returns early and leaves the status already there or replaces
 * it with the outcome. The one completion call at the end sends that status and byte count, so a
 * handler must not complete the request itself. Requests arrive in parallel but share no state
 * here; the manager's own lock makes its operations take turns.
 */
#include "host/queue.h"

#include <cstring>
#include <vector>

#include "host/device.h"
#include "platform/software_tracing.h"
#include "quorane/quorane.h"

QV_TRACE_FILE();

namespace {

// One request's buffers as retrieved, and its outcome.
struct IoRequest {
    // The answer when nothing replaces it: a handler that misses a needed buffer returns without
    // touching it, and an unknown control code ends with it too. A failed retrieval overwrites it
    // with a more exact status.
    NTSTATUS status = STATUS_INVALID_PARAMETER;
    uint64_t bytesReturned = 0;
    // Null with length 0 when the request announced no bytes or the retrieval failed, so the
    // handlers test the pointer alone.
    uint8_t* input = nullptr;
    size_t inputLength = 0;
    uint8_t* output = nullptr;
    size_t outputLength = 0;
};

bool Overlap(const uint8_t* a, size_t aLength, const uint8_t* b, size_t bLength)
{
    // Both ranges exclude their end. With a at 100 and length 20, b at 120 only touches it, as 120
    // < 120 is false, while b at 119 overlaps. An empty or null range overlaps nothing.
    return a != nullptr && b != nullptr && aLength != 0 && bLength != 0 && a < b + bLength && b < a + aLength;
}

// A buffered request may carry input and output in one system buffer: an
// operation that writes its output while it still reads its input then reads
// what it wrote. Such an input is handed over as a private copy.
const uint8_t* InputApartFromOutput(const IoRequest& request, std::vector<uint8_t>& copy)
{
    if (!Overlap(request.input, request.inputLength, request.output, request.outputLength)) {
        return request.input;
    }
    // The bytes live in the caller's vector, which must therefore outlast the manager call that
    // reads the returned pointer.
    copy.assign(request.input, request.input + request.inputLength);
    return copy.data();
}

void TraceManagerFailure(const char* operation, NTSTATUS status)
{
    // NTSTATUS is signed, and both warnings and errors have the top bit set, so this is the
    // opposite of NT_SUCCESS. The status is only traced, not changed.
    if (status < 0) {
        QV_TRACE(TRACE_LEVEL_ERROR, "EvtIoDeviceControl: %s failed with status 0x%08X", operation, status);
    }
}

// Without its device context the request cannot reach the manager: answered
// as by a manager that is not initialised.
bool ManagerReachable(const VerificationManager* manager, IoRequest& request)
{
    if (manager == nullptr) {
        request.status = STATUS_UNSUCCESSFUL;
        return false;
    }
    return true;
}

// Answers from a constant and needs no manager. With an output shorter than four bytes the request
// keeps its earlier status and reports no bytes.
void GetVersion(IoRequest& request)
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "EvtIoDeviceControl: IOCTL_QV_GET_VERSION");
    if (request.output == nullptr || request.outputLength < sizeof(uint32_t)) {
        return;
    }
    const uint32_t version = kQuoraneDriverInterfaceVersion;
    // Copied bytewise, so the output buffer needs no particular alignment.
    std::memcpy(request.output, &version, sizeof(version));
    request.bytesReturned = sizeof(version);
    QV_TRACE(TRACE_LEVEL_INFORMATION, "EvtIoDeviceControl: version 0x%08X, output length %llu", version,
             static_cast<unsigned long long>(request.outputLength));
    request.status = STATUS_SUCCESS;
}

void VerifyRequest(VerificationManager* manager, IoRequest& request)
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "EvtIoDeviceControl: IOCTL_QV_VERIFY");
    // The output is tested first: when it is missing, the request keeps its retrieval status even
    // if there is no manager either.
    if (request.output == nullptr || !ManagerReachable(manager, request)) {
        return;
    }
    if (request.input != nullptr) {
        std::vector<uint8_t> copy;
        const uint8_t* input = InputApartFromOutput(request, copy);
        request.status =
            manager->Verify(input, request.inputLength, request.output, request.outputLength, &request.bytesReturned);
    } else {
        // Reached when the input pointer is null. The manager's status replaces whatever the
        // retrieval left behind.
        request.status = manager->VerifyWithoutInput(request.output, request.outputLength, &request.bytesReturned);
    }
    TraceManagerFailure("Verify", request.status);
}

void GetParameterRequest(VerificationManager* manager, IoRequest& request)
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "EvtIoDeviceControl: IOCTL_QV_GET_PARAMETER");
    // Only the input is required here. A missing output goes on to the manager as null with length
    // 0.
    if (request.input == nullptr || !ManagerReachable(manager, request)) {
        return;
    }
    std::vector<uint8_t> copy;
    const uint8_t* input = InputApartFromOutput(request, copy);
    request.status = manager->GetParameter(input, request.inputLength, request.output, request.outputLength,
                                          &request.bytesReturned);
    TraceManagerFailure("GetParameter", request.status);
}

// The configuration codes and SetArmed: the input only.
using InputOperation = NTSTATUS (VerificationManager::*)(const uint8_t* data, uint64_t size);

void InputRequest(VerificationManager* manager, IoRequest& request, const char* name, InputOperation operation)
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "EvtIoDeviceControl: %s", name);
    if (request.input == nullptr || !ManagerReachable(manager, request)) {
        return;
    }
    // The operation is given no output buffer, so an input that shares memory with the output
    // needs no private copy here.
    request.status = (manager->*operation)(request.input, request.inputLength);
    TraceManagerFailure(name, request.status);
}

using RetrieveBuffer = NTSTATUS (*)(WDFREQUEST request, size_t minimumRequiredLength, PVOID* buffer, size_t* length);

// Retrieves one buffer with the request's whole length as the minimum; a
// failure becomes the request's status and the request goes on without it.
void RetrieveOne(WDFREQUEST handle, RetrieveBuffer retrieve, const char* which, size_t wanted, IoRequest& request,
                 uint8_t*& buffer, size_t& length)
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "EvtIoDeviceControl: retrieving the %s buffer", which);
    // Retrieved into locals, so that a failure leaves the request's buffer null and its length 0.
    PVOID retrieved = nullptr;
    size_t retrievedLength = 0;
    const NTSTATUS status = retrieve(handle, wanted, &retrieved, &retrievedLength);
    if (NT_SUCCESS(status)) {
        buffer = static_cast<uint8_t*>(retrieved);
        length = retrievedLength;
    } else {
        request.status = status;
        QV_TRACE(TRACE_LEVEL_INFORMATION, "EvtIoDeviceControl: %s buffer retrieval failed with 0x%08X", which,
                 status);
    }
}

// A length of 0 skips the retrieval and leaves the status alone. The input comes first, so when
// both retrievals fail the request carries the output's status.
void RetrieveBuffers(WDFREQUEST handle, size_t outputLength, size_t inputLength, IoRequest& request)
{
    if (inputLength > 0) {
        RetrieveOne(handle, &WdfRequestRetrieveInputBuffer, "input", inputLength, request, request.input,
                    request.inputLength);
    }
    if (outputLength > 0) {
        RetrieveOne(handle, &WdfRequestRetrieveOutputBuffer, "output", outputLength, request, request.output,
                    request.outputLength);
    }
}

} // namespace

NTSTATUS CreateDefaultQueue(WDFDEVICE device)
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "CreateDefaultQueue: entry");
    WDF_IO_QUEUE_CONFIG config{};
    config.Size = sizeof(config);
    config.DefaultQueue = 1;
    // Several requests can be in EvtIoDeviceControl at once. Each has its own IoRequest on the
    // stack, and the manager serialises the operations behind it.
    config.DispatchType = WdfIoQueueDispatchParallel;
    // Requests are presented whatever the device's power state, since the framework does not hold
    // this queue back on power changes.
    config.PowerManaged = WdfFalse;
    config.AllowZeroLengthRequests = 0;
    config.EvtIoDeviceControl = EvtIoDeviceControl;
    config.EvtIoStop = EvtIoStop;
    config.NumberOfPresentedRequests = 0xFFFFFFFFu;

    // Needed only for the trace line: with no attributes given, the queue has the device as its
    // parent and is deleted with it.
    WDFQUEUE queue = nullptr;
    const NTSTATUS status = WdfIoQueueCreate(device, &config, nullptr, &queue);
    if (!NT_SUCCESS(status)) {
        QV_TRACE(TRACE_LEVEL_ERROR, "CreateDefaultQueue: WdfIoQueueCreate failed with status 0x%08X", status);
    } else {
        QV_TRACE(TRACE_LEVEL_INFORMATION, "CreateDefaultQueue: queue %p created", queue);
    }
    return status;
}

void EvtIoDeviceControl(WDFQUEUE queue, WDFREQUEST handle, size_t outputBufferLength, size_t inputBufferLength,
                        ULONG ioControlCode)
{
    QV_TRACE(TRACE_LEVEL_INFORMATION,
             "EvtIoDeviceControl: entry output length %llu, input length %llu, code 0x%08X",
             static_cast<unsigned long long>(outputBufferLength), static_cast<unsigned long long>(inputBufferLength),
             ioControlCode);
    IoRequest request;
    DEVICE_CONTEXT* context = DeviceGetContext(WdfIoQueueGetDevice(queue));
    VerificationManager* manager = context != nullptr ? context->Manager : nullptr;
    // Runs before the control code is looked at, so a failed retrieval can set the status for any
    // code.
    RetrieveBuffers(handle, outputBufferLength, inputBufferLength, request);

    if (manager == nullptr) {
        QV_TRACE(TRACE_LEVEL_ERROR, "EvtIoDeviceControl: the device has no context");
    }
    switch (ioControlCode) {
    case IOCTL_QV_GET_VERSION:
        GetVersion(request);
        break;
    case IOCTL_QV_RESET:
        QV_TRACE(TRACE_LEVEL_INFORMATION, "EvtIoDeviceControl: IOCTL_QV_RESET");
        // Reset uses no buffer, and its result overwrites a retrieval failure. Without a manager
        // there is nothing to reset, which counts as success.
        request.status = manager != nullptr ? manager->Reset() : STATUS_SUCCESS;
        TraceManagerFailure("Reset", request.status);
        break;
    case IOCTL_QV_VERIFY:
        VerifyRequest(manager, request);
        break;
    case IOCTL_QV_GET_PARAMETER:
        GetParameterRequest(manager, request);
        break;
    case IOCTL_QV_UPDATE_WOV_CONFIGURATION:
        InputRequest(manager, request, "IOCTL_QV_UPDATE_WOV_CONFIGURATION",
                     &VerificationManager::UpdateWovConfiguration);
        break;
    case IOCTL_QV_UPDATE_PP_CONFIGURATION:
        InputRequest(manager, request, "IOCTL_QV_UPDATE_PP_CONFIGURATION",
                     &VerificationManager::UpdatePPConfiguration);
        break;
    case IOCTL_QV_UPDATE_REFERENCE_WOV_CONFIGURATION:
        InputRequest(manager, request, "IOCTL_QV_UPDATE_REFERENCE_WOV_CONFIGURATION",
                     &VerificationManager::UpdateReferenceWovConfiguration);
        break;
    case IOCTL_QV_UPDATE_MIC_GEO_CONFIGURATION:
        InputRequest(manager, request, "IOCTL_QV_UPDATE_MIC_GEO_CONFIGURATION",
                     &VerificationManager::UpdateMicGeoConfiguration);
        break;
    case IOCTL_QV_UPDATE_QV_CONFIGURATION:
        InputRequest(manager, request, "IOCTL_QV_UPDATE_QV_CONFIGURATION",
                     &VerificationManager::UpdateQvConfiguration);
        break;
    case IOCTL_QV_SET_ARMED:
        InputRequest(manager, request, "IOCTL_QV_SET_ARMED", &VerificationManager::SetArmed);
        break;
    default:
        // Only traced: the request completes with its preset status, or with that of a failed
        // retrieval.
        QV_TRACE(TRACE_LEVEL_INFORMATION, "EvtIoDeviceControl: unknown code 0x%08X", ioControlCode);
        break;
    }
    // A failed operation reports no bytes; Verify and GetParameter keep what
    // the manager set.
    WdfRequestCompleteWithInformation(handle, request.status, static_cast<ULONG_PTR>(request.bytesReturned));
}

// EvtIoDeviceControl completes each request before it returns, so a request seen here may still be
// inside a handler. Completing it here as well would complete it twice.
void EvtIoStop(WDFQUEUE queue, WDFREQUEST request, ULONG actionFlags)
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "EvtIoStop: queue %p, request %p, action flags 0x%08X", queue, request,
             actionFlags);
}
