#pragma once
// A small user-mode driver framework: it loads the system as a driver, keeps
// the driver, device, queue, request and memory objects, and presents device
// I/O control requests the way the framework does (buffered, one system
// buffer for input and output, parallel dispatch on framework threads).
// Every framework call can be scripted to fail, for tests. One host at a time
// per process: the framework's functions reach it through a process-wide
// pointer. Its sources are split by framework object: the host and its
// function table, driver and device, queue and requests, memory and
// registry, interfaces.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/driver.h"
#include "platform/driver_framework.h"
#include "platform/types.h"

namespace framework_host {

// The framework calls a test can make fail.
enum class WdfCall {
    MemoryCreate,
    DriverCreate,
    DeviceCreate,
    DeviceCreateSymbolicLink,
    DeviceCreateDeviceInterface,
    DeviceAssignS0IdleSettings,
    IoQueueCreate,
    RequestRetrieveInputBuffer,
    RequestRetrieveOutputBuffer,
    DriverOpenParametersRegistryKey,
};

// The outcome of one device I/O control request.
struct IoResult {
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    uint64_t bytesReturned = 0;
    bool completed = false;
};

// A device interface the device registered.
struct DeviceInterface {
    GUID interfaceClass;
    std::wstring referenceString;
    std::wstring path; // in the platform's device-interface table
};

class FrameworkHost {
public:
    FrameworkHost();
    // Removes the device, deletes the driver, unbinds the function table,
    // closes the driver module and frees what memory objects are left.
    ~FrameworkHost();
    FrameworkHost(const FrameworkHost&) = delete;
    FrameworkHost& operator=(const FrameworkHost&) = delete;

    // The framework functions handed to the driver.
    const platform::WdfFunctions* Functions() const noexcept
    {
        return &Table();
    }

    // Loads the driver module (dlopen) and runs its FxDriverEntryUm.
    NTSTATUS LoadDriverModule(const std::filesystem::path& modulePath);
    // Runs a driver entry already in the process.
    NTSTATUS LoadDriver(PFN_FX_DRIVER_ENTRY_UM entry);
    // The error text of a failed module load.
    const std::string& LoadError() const noexcept
    {
        return loadError_;
    }

    // Loads a file in the registry editor's text format into the process's
    // registry before the driver loads (see registry_file_loader.h). False,
    // with the refusal as "line N: reason" in error, loads nothing.
    static bool LoadRegistryFile(const std::filesystem::path& file, std::string& error);

    // Device add; on success the device is started (prepare-hardware). A
    // failed device add deletes a device it created, as the framework does.
    NTSTATUS AddDevice();
    // Stops the device's queue as the framework does (no new request is
    // presented, EvtIoStop for each request in flight, then waits for them to
    // finish), then deletes the device: its cleanup callback runs.
    void RemoveDevice();
    // Deletes the device, then the driver object: both cleanup callbacks run.
    void UnloadDriver();

    bool HasDevice() const;
    NTSTATUS PrepareHardwareStatus() const;

    // Sends a request to the device's default queue and waits for it on the
    // caller's thread while a framework thread dispatches it. The output
    // receives the bytes the driver reported, at most outputLength. Without a
    // device: 0xC0000008; while the device is being removed: 0xC0000184.
    // Any number of threads may send at once.
    IoResult DeviceIoControl(uint32_t code, const void* input, size_t inputLength, void* output, size_t outputLength);

    // The next calls of `call` answer these statuses in turn instead of
    // working (a status of 0 lets that one call work).
    void ScriptFailures(WdfCall call, std::vector<NTSTATUS> statuses);

    // What the driver set up.
    std::vector<std::wstring> SymbolicLinks() const;
    std::vector<DeviceInterface> DeviceInterfaces() const;
    std::vector<WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS> IdleSettingsCalls() const;
    bool HasDefaultQueue() const;
    WDF_IO_QUEUE_CONFIG DefaultQueueConfig() const;
    size_t LiveMemoryObjects() const;
    // Driver defects the host noticed (a request completed twice, an unknown
    // handle), as text.
    std::vector<std::string> Defects() const;

    // The host behind the framework functions now.
    static FrameworkHost* Current() noexcept;

    // The in-process registry key behind the driver's parameters key; it
    // exists while a driver is loaded, for tests to fill.
    static constexpr const wchar_t* kParametersKeyPath =
        L"System\\CurrentControlSet\\Services\\QuoraneDrv\\Parameters";

    // Entries of the function table.
    struct Callbacks;

private:
    friend struct Callbacks;

    struct DriverObject;
    struct DeviceObject;
    struct QueueObject;
    struct Request;

    // One table for the process: a driver may keep it bound after its host.
    static const platform::WdfFunctions& Table();
    NTSTATUS Scripted(WdfCall call);
    void Defect(const std::string& text);
    DeviceObject* CurrentDevice() const;
    void StopQueue();
    void DeleteDevice();

    void* module_ = nullptr;
    std::string loadError_;

    // Guards everything below but the driver object, which only the loading
    // thread changes; the device pointer is read under it.
    mutable std::mutex lock_;
    std::map<WdfCall, std::deque<NTSTATUS>> failures_;
    std::vector<std::string> defects_;
    std::vector<std::wstring> symbolicLinks_;
    std::vector<DeviceInterface> interfaces_;
    std::vector<WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS> idleSettings_;
    std::map<void*, std::unique_ptr<uint8_t[]>> memory_;

    std::unique_ptr<DriverObject> driver_;
    std::unique_ptr<DeviceObject> device_;
    NTSTATUS prepareHardwareStatus_ = STATUS_UNSUCCESSFUL;
    int driverObjectToken_ = 0;
};

} // namespace framework_host
