// Plays the default queue and its buffered requests: parallel presentation, completion, stop.
#include <algorithm>
#include <cstring>
#include <thread>

#include "tools/framework_host/framework_objects.h"

namespace framework_host {

// Carries a control request from DeviceIoControl through the driver's handler and back. The
// Request lives on the caller's stack, its address is the handle the driver sees, and the queue's
// inFlight list holds it until DeviceIoControl takes it out. The host's lock_ guards the device,
// the queue, the list and the stop flags, while a request's own lock guards its result. StopQueue
// and DeviceIoControl wait for each other through the queue's changed signal: requests leave the
// list only while no stop callbacks run, and the stop ends only when the list is empty.
NTSTATUS FrameworkHost::Callbacks::IoQueueCreate(WDFDEVICE handle, const WDF_IO_QUEUE_CONFIG* config,
                                                 PWDF_OBJECT_ATTRIBUTES, WDFQUEUE* queue)
{
    FrameworkHost& host = Host();
    const NTSTATUS status = host.Scripted(WdfCall::IoQueueCreate);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    DeviceObject* device = FindDevice(handle);
    if (device == nullptr || config == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    std::lock_guard<std::mutex> guard(host.lock_);
    // A device has one queue here; test and creation share one hold of lock_, so two calls cannot
    // both create it.
    if (device->queue) {
        return STATUS_INVALID_PARAMETER;
    }
    device->queue = std::make_unique<QueueObject>();
    device->queue->config = *config;
    device->queue->device = device;
    if (queue != nullptr) {
        *queue = reinterpret_cast<WDFQUEUE>(device->queue.get());
    }
    return STATUS_SUCCESS;
}

WDFDEVICE FrameworkHost::Callbacks::IoQueueGetDevice(WDFQUEUE queue)
{
    FrameworkHost& host = Host();
    {
        std::lock_guard<std::mutex> guard(host.lock_);
        if (host.device_ && host.device_->queue && queue == reinterpret_cast<WDFQUEUE>(host.device_->queue.get())) {
            return reinterpret_cast<WDFDEVICE>(host.device_.get());
        }
    }
    host.Defect("WdfIoQueueGetDevice of an unknown queue");
    return nullptr;
}

// Serves both retrieve calls: call picks the scripted status and the length that applies, while
// the buffer is the same. With 4 input and 16 output bytes, both return one address, with length 4
// or 16, and an input minimum of 8 is refused as too small.
NTSTATUS FrameworkHost::Callbacks::RetrieveBuffer(WdfCall call, WDFREQUEST handle, size_t minimum, PVOID* buffer,
                                                  size_t* length)
{
    FrameworkHost& host = Host();
    const NTSTATUS status = host.Scripted(call);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (handle == nullptr || buffer == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    Request& request = *reinterpret_cast<Request*>(handle);
    const size_t available = call == WdfCall::RequestRetrieveInputBuffer ? request.inputLength : request.outputLength;
    // A length of 0 fails even when the minimum is 0, so an absent buffer is never handed out.
    if (available == 0 || available < minimum) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    *buffer = request.systemBuffer.data();
    if (length != nullptr) {
        *length = available;
    }
    return STATUS_SUCCESS;
}

NTSTATUS FrameworkHost::Callbacks::RequestRetrieveInputBuffer(WDFREQUEST request, size_t minimum, PVOID* buffer,
                                                              size_t* length)
{
    return RetrieveBuffer(WdfCall::RequestRetrieveInputBuffer, request, minimum, buffer, length);
}

NTSTATUS FrameworkHost::Callbacks::RequestRetrieveOutputBuffer(WDFREQUEST request, size_t minimum, PVOID* buffer,
                                                               size_t* length)
{
    return RetrieveBuffer(WdfCall::RequestRetrieveOutputBuffer, request, minimum, buffer, length);
}

void FrameworkHost::Callbacks::RequestCompleteWithInformation(WDFREQUEST handle, NTSTATUS status,
                                                              ULONG_PTR information)
{
    if (handle == nullptr) {
        Host().Defect("WdfRequestCompleteWithInformation without a request");
        return;
    }
    Request& request = *reinterpret_cast<Request*>(handle);
    std::lock_guard<std::mutex> guard(request.lock);
    // The first completion stands; a second one is recorded as a defect and leaves the result
    // unchanged.
    if (request.result.completed) {
        Host().Defect("a request completed twice");
        return;
    }
    request.result.status = status;
    request.result.bytesReturned = information;
    request.result.completed = true;
    request.completedSignal.notify_all();
}

IoResult FrameworkHost::DeviceIoControl(uint32_t code, const void* input, size_t inputLength, void* output,
                                        size_t outputLength)
{
    Request request;
    request.inputLength = input != nullptr ? inputLength : 0;
    request.outputLength = output != nullptr ? outputLength : 0;
    // Input and output share one zeroed buffer of the larger size: 4 bytes in and 16 out give 16
    // bytes, the first 4 holding the input.
    request.systemBuffer.assign(std::max(request.inputLength, request.outputLength), 0);
    if (request.inputLength != 0) {
        std::memcpy(request.systemBuffer.data(), input, request.inputLength);
    }

    // The device is looked up, and the request enters its queue, under the
    // host's lock: a removal either sees the request or refuses it.
    QueueObject* queue = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!device_ || !device_->queue || device_->queue->config.EvtIoDeviceControl == nullptr) {
            IoResult result;
            result.status = STATUS_INVALID_HANDLE;
            return result;
        }
        queue = device_->queue.get();
        // StopQueue copies the list once, so a request entering later would get no stop call and
        // would prolong its wait for an empty list.
        if (queue->stopping) {
            IoResult result;
            result.status = kStatusInvalidDeviceState;
            return result;
        }
        queue->inFlight.push_back(&request);
    }

    // Parallel dispatch: every request gets a framework thread of its own.
    std::thread dispatcher([&] {
        // lock_ is not held here, because the handler may call back into the host, for example
        // IoQueueGetDevice, which takes that same non-recursive mutex.
        queue->config.EvtIoDeviceControl(reinterpret_cast<WDFQUEUE>(queue), reinterpret_cast<WDFREQUEST>(&request),
                                         request.outputLength, request.inputLength, code);
    });
    // The join waits for the handler to return, not for the request to be completed.
    dispatcher.join();

    {
        std::unique_lock<std::mutex> guard(lock_);
        // StopQueue may still be walking its copy of the list, which points to this stack object,
        // so the request must outlive those callbacks.
        queue->changed.wait(guard, [queue] { return !queue->stopCallbacksRunning; });
        queue->inFlight.erase(std::remove(queue->inFlight.begin(), queue->inFlight.end(), &request),
                              queue->inFlight.end());
        queue->changed.notify_all();
    }

    IoResult result;
    {
        std::lock_guard<std::mutex> guard(request.lock);
        result = request.result;
    }
    // The result is read after the wait above, so a completion made in a stop callback counts; a
    // request still open gives pending, no bytes and an untouched output.
    if (!result.completed) {
        result.status = kStatusPending;
        result.bytesReturned = 0;
        return result;
    }
    // An overlong count is cut to protect the caller's memory: 8 reported bytes for a 4-byte
    // output copy only 4.
    if (result.bytesReturned > request.outputLength) {
        Defect("a request reported more bytes than its output holds");
        result.bytesReturned = request.outputLength;
    }
    if (result.bytesReturned != 0) {
        std::memcpy(output, request.systemBuffer.data(), result.bytesReturned);
    }
    return result;
}

void FrameworkHost::StopQueue()
{
    QueueObject* queue = nullptr;
    std::vector<Request*> inFlight;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!device_ || !device_->queue) {
            return;
        }
        queue = device_->queue.get();
        // Both flags and the copy of the list are made in one hold of lock_, so no request can
        // enter or leave between them.
        queue->stopping = true;
        queue->stopCallbacksRunning = true;
        inFlight = queue->inFlight;
    }
    // Each request the driver holds is told to stop; the requests stay in
    // the queue until these calls are over.
    if (queue->config.EvtIoStop != nullptr) {
        for (Request* request : inFlight) {
            queue->config.EvtIoStop(reinterpret_cast<WDFQUEUE>(queue), reinterpret_cast<WDFREQUEST>(request),
                                    kRequestStopActionPurge);
        }
    }
    std::unique_lock<std::mutex> guard(lock_);
    queue->stopCallbacksRunning = false;
    queue->changed.notify_all();
    // Blocks as long as a handler has not returned, since its request stays listed until then.
    queue->changed.wait(guard, [queue] { return queue->inFlight.empty(); });
}

bool FrameworkHost::HasDefaultQueue() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return device_ && device_->queue && device_->queue->config.DefaultQueue != 0;
}

WDF_IO_QUEUE_CONFIG FrameworkHost::DefaultQueueConfig() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return device_ && device_->queue ? device_->queue->config : WDF_IO_QUEUE_CONFIG{};
}

} // namespace framework_host
