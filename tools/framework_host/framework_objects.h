#pragma once
// The framework's objects as the host keeps them, and the entries of the
// function table it hands to the driver; shared by the host's sources only.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/framework_host/framework_host.h"

namespace framework_host {

// The stop action the framework passes for requests in flight when the
// device goes away: they are to be completed, not kept.
inline constexpr ULONG kRequestStopActionPurge = 0x2;

inline constexpr NTSTATUS kStatusPending = 0x00000103;
inline constexpr NTSTATUS kStatusObjectNameCollision = static_cast<NTSTATUS>(0xC0000035u);
inline constexpr NTSTATUS kStatusInvalidDeviceState = static_cast<NTSTATUS>(0xC0000184u);

// A counted text as a wide string (empty for none).
std::wstring FromCounted(PCUNICODE_STRING text);

struct WDFDEVICE_INIT_RECORD {
    WDF_PNPPOWER_EVENT_CALLBACKS pnpPower{};
};

struct FrameworkHost::DriverObject {
    WDF_DRIVER_CONFIG config{};
    PFN_WDF_OBJECT_CONTEXT_CLEANUP cleanup = nullptr;
};

// The default queue. Its in-flight list and stop state are guarded by the
// host's lock.
struct FrameworkHost::QueueObject {
    WDF_IO_QUEUE_CONFIG config{};
    DeviceObject* device = nullptr;
    std::vector<Request*> inFlight;
    // Set once the device is being removed: no request is presented any more.
    bool stopping = false;
    // While the stop callbacks run, a finished request stays in the list.
    bool stopCallbacksRunning = false;
    std::condition_variable changed;
};

struct FrameworkHost::DeviceObject {
    WDF_PNPPOWER_EVENT_CALLBACKS pnpPower{};
    PFN_WDF_OBJECT_CONTEXT_CLEANUP cleanup = nullptr;
    PCWDF_OBJECT_CONTEXT_TYPE_INFO contextType = nullptr;
    std::unique_ptr<uint8_t[]> context;
    std::unique_ptr<QueueObject> queue;
    std::vector<std::wstring> symbolicLinks;
};

// One buffered request: input and output share the system buffer.
struct FrameworkHost::Request {
    std::vector<uint8_t> systemBuffer;
    size_t inputLength = 0;
    size_t outputLength = 0;
    std::mutex lock;
    std::condition_variable completedSignal;
    IoResult result;
};

// The function table's entries: each finds the current host. They are
// defined beside the object they serve.
struct FrameworkHost::Callbacks {
    static FrameworkHost* Current();
    static FrameworkHost& Host();

    // Driver and device.
    static NTSTATUS DriverCreate(PDRIVER_OBJECT, PCUNICODE_STRING, PWDF_OBJECT_ATTRIBUTES attributes,
                                 const WDF_DRIVER_CONFIG* config, WDFDRIVER* driver);
    static WDFDRIVER GetDriver();
    static void DeviceInitSetPnpPowerEventCallbacks(PWDFDEVICE_INIT deviceInit,
                                                    const WDF_PNPPOWER_EVENT_CALLBACKS* callbacks);
    static NTSTATUS DeviceCreate(PWDFDEVICE_INIT* deviceInit, PWDF_OBJECT_ATTRIBUTES attributes, WDFDEVICE* device);
    static DeviceObject* FindDevice(WDFOBJECT handle);
    static NTSTATUS DeviceCreateSymbolicLink(WDFDEVICE handle, PCUNICODE_STRING name);
    static PVOID ObjectGetTypedContextWorker(WDFOBJECT handle, PCWDF_OBJECT_CONTEXT_TYPE_INFO typeInfo);
    static NTSTATUS DeviceAssignS0IdleSettings(WDFDEVICE handle, const WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS* settings);

    // Queue and requests.
    static NTSTATUS IoQueueCreate(WDFDEVICE handle, const WDF_IO_QUEUE_CONFIG* config, PWDF_OBJECT_ATTRIBUTES,
                                  WDFQUEUE* queue);
    static WDFDEVICE IoQueueGetDevice(WDFQUEUE queue);
    static NTSTATUS RetrieveBuffer(WdfCall call, WDFREQUEST handle, size_t minimum, PVOID* buffer, size_t* length);
    static NTSTATUS RequestRetrieveInputBuffer(WDFREQUEST request, size_t minimum, PVOID* buffer, size_t* length);
    static NTSTATUS RequestRetrieveOutputBuffer(WDFREQUEST request, size_t minimum, PVOID* buffer, size_t* length);
    static void RequestCompleteWithInformation(WDFREQUEST handle, NTSTATUS status, ULONG_PTR information);

    // Memory and registry.
    static NTSTATUS MemoryCreate(PWDF_OBJECT_ATTRIBUTES, POOL_TYPE, ULONG, size_t bufferSize, WDFMEMORY* memory,
                                 PVOID* buffer);
    static void ObjectDelete(WDFOBJECT object);
    static NTSTATUS DriverOpenParametersRegistryKey(WDFDRIVER driver, ACCESS_MASK, PWDF_OBJECT_ATTRIBUTES,
                                                    WDFKEY* key);
    static NTSTATUS QueryValue(WDFKEY key, PCUNICODE_STRING name, DWORD& type, std::vector<uint8_t>& data);
    static NTSTATUS RegistryQueryUnicodeString(WDFKEY key, PCUNICODE_STRING name, USHORT* valueByteLength,
                                               PUNICODE_STRING value);
    static NTSTATUS RegistryQueryULong(WDFKEY key, PCUNICODE_STRING name, ULONG* value);
    static void RegistryClose(WDFKEY key);

    // Interfaces.
    static NTSTATUS DeviceCreateDeviceInterface(WDFDEVICE handle, const GUID* interfaceClass,
                                                PCUNICODE_STRING referenceString);
};

} // namespace framework_host
