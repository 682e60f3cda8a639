#include "tools/framework_host/framework_host.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <thread>

#include "platform/registry.h"

namespace framework_host {

namespace {

std::atomic<FrameworkHost*> g_current{nullptr};

constexpr NTSTATUS kStatusObjectNameCollision = static_cast<NTSTATUS>(0xC0000035u);
constexpr NTSTATUS kStatusPending = 0x00000103;

const wchar_t kDeviceInterfaceLink[] = L"\\\\?\\ROOT#QUORANE#0000";

const wchar_t kRegistryPath[] = L"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\QuoraneDrv";

std::wstring FromCounted(PCUNICODE_STRING text)
{
    if (text == nullptr || text->Buffer == nullptr) {
        return std::wstring();
    }
    return std::wstring(text->Buffer, text->Length / sizeof(wchar_t));
}

} // namespace

struct WDFDEVICE_INIT_RECORD {
    WDF_PNPPOWER_EVENT_CALLBACKS pnpPower{};
};

struct FrameworkHost::DriverObject {
    WDF_DRIVER_CONFIG config{};
    PFN_WDF_OBJECT_CONTEXT_CLEANUP cleanup = nullptr;
};

struct FrameworkHost::QueueObject {
    WDF_IO_QUEUE_CONFIG config{};
    DeviceObject* device = nullptr;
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

// The function table's entries: each finds the current host.
struct FrameworkHost::Callbacks {
    static FrameworkHost* Current()
    {
        return g_current.load(std::memory_order_acquire);
    }
    static FrameworkHost& Host()
    {
        return *Current();
    }

    static NTSTATUS MemoryCreate(PWDF_OBJECT_ATTRIBUTES, POOL_TYPE, ULONG, size_t bufferSize, WDFMEMORY* memory,
                                 PVOID* buffer)
    {
        if (Current() == nullptr) {
            return STATUS_UNSUCCESSFUL;
        }
        FrameworkHost& host = Host();
        const NTSTATUS status = host.Scripted(WdfCall::MemoryCreate);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        auto bytes = std::make_unique<uint8_t[]>(std::max<size_t>(bufferSize, 1));
        uint8_t* data = bytes.get();
        {
            std::lock_guard<std::mutex> guard(host.lock_);
            host.memory_.emplace(data, std::move(bytes));
        }
        *memory = reinterpret_cast<WDFMEMORY>(data);
        if (buffer != nullptr) {
            *buffer = data;
        }
        return STATUS_SUCCESS;
    }

    static void ObjectDelete(WDFOBJECT object)
    {
        // A module that outlives its host (unloaded at process exit) finds
        // its memory objects already gone with the host.
        if (Current() == nullptr) {
            return;
        }
        FrameworkHost& host = Host();
        std::unique_ptr<uint8_t[]> released;
        {
            std::lock_guard<std::mutex> guard(host.lock_);
            auto found = host.memory_.find(object);
            if (found != host.memory_.end()) {
                released = std::move(found->second);
                host.memory_.erase(found);
                return;
            }
        }
        if (host.device_ && object == host.device_.get()) {
            host.DeleteDevice();
            return;
        }
        host.Defect("WdfObjectDelete of an unknown object");
    }

    static NTSTATUS DriverCreate(PDRIVER_OBJECT, PCUNICODE_STRING, PWDF_OBJECT_ATTRIBUTES attributes,
                                 const WDF_DRIVER_CONFIG* config, WDFDRIVER* driver)
    {
        FrameworkHost& host = Host();
        const NTSTATUS status = host.Scripted(WdfCall::DriverCreate);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        if (config == nullptr || host.driver_) {
            return STATUS_INVALID_PARAMETER;
        }
        host.driver_ = std::make_unique<DriverObject>();
        host.driver_->config = *config;
        host.driver_->cleanup = attributes != nullptr ? attributes->EvtCleanupCallback : nullptr;
        if (driver != nullptr) {
            *driver = reinterpret_cast<WDFDRIVER>(host.driver_.get());
        }
        return STATUS_SUCCESS;
    }

    static void DeviceInitSetPnpPowerEventCallbacks(PWDFDEVICE_INIT deviceInit,
                                                    const WDF_PNPPOWER_EVENT_CALLBACKS* callbacks)
    {
        if (deviceInit == nullptr || callbacks == nullptr) {
            Host().Defect("WdfDeviceInitSetPnpPowerEventCallbacks without its arguments");
            return;
        }
        reinterpret_cast<WDFDEVICE_INIT_RECORD*>(deviceInit)->pnpPower = *callbacks;
    }

    static NTSTATUS DeviceCreate(PWDFDEVICE_INIT* deviceInit, PWDF_OBJECT_ATTRIBUTES attributes, WDFDEVICE* device)
    {
        FrameworkHost& host = Host();
        const NTSTATUS status = host.Scripted(WdfCall::DeviceCreate);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        if (deviceInit == nullptr || *deviceInit == nullptr || device == nullptr || host.device_) {
            return STATUS_INVALID_PARAMETER;
        }
        auto created = std::make_unique<DeviceObject>();
        created->pnpPower = reinterpret_cast<WDFDEVICE_INIT_RECORD*>(*deviceInit)->pnpPower;
        if (attributes != nullptr) {
            created->cleanup = attributes->EvtCleanupCallback;
            created->contextType = attributes->ContextTypeInfo;
            if (created->contextType != nullptr) {
                created->context = std::make_unique<uint8_t[]>(std::max<size_t>(created->contextType->ContextSize, 1));
            }
        }
        *deviceInit = nullptr;
        *device = reinterpret_cast<WDFDEVICE>(created.get());
        host.device_ = std::move(created);
        return STATUS_SUCCESS;
    }

    static DeviceObject* FindDevice(WDFOBJECT handle)
    {
        FrameworkHost& host = Host();
        if (host.device_ && handle == host.device_.get()) {
            return host.device_.get();
        }
        host.Defect("a call on an unknown device");
        return nullptr;
    }

    static NTSTATUS DeviceCreateSymbolicLink(WDFDEVICE handle, PCUNICODE_STRING name)
    {
        FrameworkHost& host = Host();
        const NTSTATUS status = host.Scripted(WdfCall::DeviceCreateSymbolicLink);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        DeviceObject* device = FindDevice(handle);
        if (device == nullptr || name == nullptr) {
            return STATUS_INVALID_PARAMETER;
        }
        const std::wstring link = FromCounted(name);
        std::lock_guard<std::mutex> guard(host.lock_);
        if (std::find(host.symbolicLinks_.begin(), host.symbolicLinks_.end(), link) != host.symbolicLinks_.end()) {
            return kStatusObjectNameCollision;
        }
        host.symbolicLinks_.push_back(link);
        device->symbolicLinks.push_back(link);
        return STATUS_SUCCESS;
    }

    static PVOID ObjectGetTypedContextWorker(WDFOBJECT handle, PCWDF_OBJECT_CONTEXT_TYPE_INFO typeInfo)
    {
        DeviceObject* device = FindDevice(handle);
        if (device == nullptr || typeInfo == nullptr || device->contextType == nullptr ||
            device->contextType->UniqueType != typeInfo->UniqueType) {
            return nullptr;
        }
        return device->context.get();
    }

    static NTSTATUS DeviceCreateDeviceInterface(WDFDEVICE handle, const GUID* interfaceClass,
                                                PCUNICODE_STRING referenceString)
    {
        FrameworkHost& host = Host();
        const NTSTATUS status = host.Scripted(WdfCall::DeviceCreateDeviceInterface);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        if (FindDevice(handle) == nullptr || interfaceClass == nullptr) {
            return STATUS_INVALID_PARAMETER;
        }
        // Registered present in the device-interface table, with an empty key.
        const std::wstring reference = FromCounted(referenceString);
        const std::wstring path = platform::RegisterDeviceInterface(*interfaceClass, kDeviceInterfaceLink, reference);
        std::lock_guard<std::mutex> guard(host.lock_);
        host.interfaces_.push_back(DeviceInterface{*interfaceClass, reference, path});
        return STATUS_SUCCESS;
    }

    static NTSTATUS DeviceAssignS0IdleSettings(WDFDEVICE handle, const WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS* settings)
    {
        FrameworkHost& host = Host();
        if (settings != nullptr) {
            std::lock_guard<std::mutex> guard(host.lock_);
            host.idleSettings_.push_back(*settings);
        }
        const NTSTATUS status = host.Scripted(WdfCall::DeviceAssignS0IdleSettings);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        if (FindDevice(handle) == nullptr || settings == nullptr || settings->Size != sizeof(*settings)) {
            return STATUS_INVALID_PARAMETER;
        }
        return STATUS_SUCCESS;
    }

    static NTSTATUS IoQueueCreate(WDFDEVICE handle, const WDF_IO_QUEUE_CONFIG* config, PWDF_OBJECT_ATTRIBUTES,
                                  WDFQUEUE* queue)
    {
        FrameworkHost& host = Host();
        const NTSTATUS status = host.Scripted(WdfCall::IoQueueCreate);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        DeviceObject* device = FindDevice(handle);
        if (device == nullptr || config == nullptr || device->queue) {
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

    static WDFDEVICE IoQueueGetDevice(WDFQUEUE queue)
    {
        FrameworkHost& host = Host();
        if (host.device_ && host.device_->queue && queue == reinterpret_cast<WDFQUEUE>(host.device_->queue.get())) {
            return reinterpret_cast<WDFDEVICE>(host.device_.get());
        }
        host.Defect("WdfIoQueueGetDevice of an unknown queue");
        return nullptr;
    }

    static NTSTATUS RetrieveBuffer(WdfCall call, WDFREQUEST handle, size_t minimum, PVOID* buffer, size_t* length)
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
        const size_t available = call == WdfCall::RequestRetrieveInputBuffer ? request.inputLength
                                                                              : request.outputLength;
        if (available == 0 || available < minimum) {
            return STATUS_BUFFER_TOO_SMALL;
        }
        *buffer = request.systemBuffer.data();
        if (length != nullptr) {
            *length = available;
        }
        return STATUS_SUCCESS;
    }

    static NTSTATUS RequestRetrieveInputBuffer(WDFREQUEST request, size_t minimum, PVOID* buffer, size_t* length)
    {
        return RetrieveBuffer(WdfCall::RequestRetrieveInputBuffer, request, minimum, buffer, length);
    }

    static NTSTATUS RequestRetrieveOutputBuffer(WDFREQUEST request, size_t minimum, PVOID* buffer, size_t* length)
    {
        return RetrieveBuffer(WdfCall::RequestRetrieveOutputBuffer, request, minimum, buffer, length);
    }

    static WDFDRIVER GetDriver()
    {
        FrameworkHost* host = Current();
        return host != nullptr && host->driver_ ? reinterpret_cast<WDFDRIVER>(host->driver_.get()) : nullptr;
    }

    static NTSTATUS DriverOpenParametersRegistryKey(WDFDRIVER driver, ACCESS_MASK, PWDF_OBJECT_ATTRIBUTES,
                                                    WDFKEY* key)
    {
        FrameworkHost& host = Host();
        const NTSTATUS status = host.Scripted(WdfCall::DriverOpenParametersRegistryKey);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        if (key == nullptr || !host.driver_ || driver != reinterpret_cast<WDFDRIVER>(host.driver_.get())) {
            return STATUS_INVALID_PARAMETER;
        }
        HKEY opened = nullptr;
        if (platform::OpenRegistryKey(kParametersKeyPath, &opened) != ERROR_SUCCESS) {
            return STATUS_OBJECT_NAME_NOT_FOUND;
        }
        *key = reinterpret_cast<WDFKEY>(opened);
        return STATUS_SUCCESS;
    }

    static NTSTATUS QueryValue(WDFKEY key, PCUNICODE_STRING name, DWORD& type, std::vector<uint8_t>& data)
    {
        if (key == nullptr || platform::QueryRegistryValue(reinterpret_cast<HKEY>(key), L"", FromCounted(name), &type,
                                                           &data) != ERROR_SUCCESS) {
            return STATUS_OBJECT_NAME_NOT_FOUND;
        }
        return STATUS_SUCCESS;
    }

    static NTSTATUS RegistryQueryUnicodeString(WDFKEY key, PCUNICODE_STRING name, USHORT* valueByteLength,
                                               PUNICODE_STRING value)
    {
        DWORD type = REG_NONE;
        std::vector<uint8_t> data;
        const NTSTATUS status = QueryValue(key, name, type, data);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        if (type != REG_SZ && type != REG_EXPAND_SZ) {
            return STATUS_OBJECT_TYPE_MISMATCH;
        }
        // The stored text up to its NUL; the answer carries no terminator.
        std::wstring text(data.size() / sizeof(wchar_t), L'\0');
        if (!text.empty()) {
            std::memcpy(text.data(), data.data(), text.size() * sizeof(wchar_t));
        }
        text.resize(std::min(text.size(), text.find(L'\0')));
        const size_t bytes = text.size() * sizeof(wchar_t);
        if (bytes > 0xFFFF) {
            return STATUS_BUFFER_OVERFLOW;
        }
        if (valueByteLength != nullptr) {
            *valueByteLength = static_cast<USHORT>(bytes);
        }
        if (value == nullptr || bytes > value->MaximumLength) {
            return STATUS_BUFFER_OVERFLOW;
        }
        if (bytes > 0) {
            std::memcpy(value->Buffer, text.data(), bytes);
        }
        value->Length = static_cast<USHORT>(bytes);
        return STATUS_SUCCESS;
    }

    static NTSTATUS RegistryQueryULong(WDFKEY key, PCUNICODE_STRING name, ULONG* value)
    {
        DWORD type = REG_NONE;
        std::vector<uint8_t> data;
        const NTSTATUS status = QueryValue(key, name, type, data);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        if (type != REG_DWORD || data.size() != sizeof(ULONG) || value == nullptr) {
            return STATUS_OBJECT_TYPE_MISMATCH;
        }
        std::memcpy(value, data.data(), sizeof(ULONG));
        return STATUS_SUCCESS;
    }

    static void RegistryClose(WDFKEY key)
    {
        if (RegCloseKey(reinterpret_cast<HKEY>(key)) != ERROR_SUCCESS) {
            Host().Defect("WdfRegistryClose of a key that is not open");
        }
    }

    static void RequestCompleteWithInformation(WDFREQUEST handle, NTSTATUS status, ULONG_PTR information)
    {
        if (handle == nullptr) {
            Host().Defect("WdfRequestCompleteWithInformation without a request");
            return;
        }
        Request& request = *reinterpret_cast<Request*>(handle);
        std::lock_guard<std::mutex> guard(request.lock);
        if (request.result.completed) {
            Host().Defect("a request completed twice");
            return;
        }
        request.result.status = status;
        request.result.bytesReturned = information;
        request.result.completed = true;
        request.completedSignal.notify_all();
    }
};

FrameworkHost::FrameworkHost()
{
    g_current.store(this, std::memory_order_release);
}

const platform::WdfFunctions& FrameworkHost::Table()
{
    static const platform::WdfFunctions table = [] {
        platform::WdfFunctions functions{};
        functions.MemoryCreate = &Callbacks::MemoryCreate;
        functions.ObjectDelete = &Callbacks::ObjectDelete;
        functions.DriverCreate = &Callbacks::DriverCreate;
        functions.DeviceInitSetPnpPowerEventCallbacks = &Callbacks::DeviceInitSetPnpPowerEventCallbacks;
        functions.DeviceCreate = &Callbacks::DeviceCreate;
        functions.DeviceCreateSymbolicLink = &Callbacks::DeviceCreateSymbolicLink;
        functions.ObjectGetTypedContextWorker = &Callbacks::ObjectGetTypedContextWorker;
        functions.DeviceCreateDeviceInterface = &Callbacks::DeviceCreateDeviceInterface;
        functions.DeviceAssignS0IdleSettings = &Callbacks::DeviceAssignS0IdleSettings;
        functions.IoQueueCreate = &Callbacks::IoQueueCreate;
        functions.IoQueueGetDevice = &Callbacks::IoQueueGetDevice;
        functions.RequestRetrieveInputBuffer = &Callbacks::RequestRetrieveInputBuffer;
        functions.RequestRetrieveOutputBuffer = &Callbacks::RequestRetrieveOutputBuffer;
        functions.RequestCompleteWithInformation = &Callbacks::RequestCompleteWithInformation;
        functions.GetDriver = &Callbacks::GetDriver;
        functions.DriverOpenParametersRegistryKey = &Callbacks::DriverOpenParametersRegistryKey;
        functions.RegistryQueryUnicodeString = &Callbacks::RegistryQueryUnicodeString;
        functions.RegistryQueryULong = &Callbacks::RegistryQueryULong;
        functions.RegistryClose = &Callbacks::RegistryClose;
        return functions;
    }();
    return table;
}

FrameworkHost::~FrameworkHost()
{
    UnloadDriver();
    g_current.store(nullptr, std::memory_order_release);
    if (module_ != nullptr) {
        dlclose(module_);
        module_ = nullptr;
    }
    // A driver linked into this process keeps the table bound; unbind it.
    if (platform::BoundWdfFunctions() == &Table()) {
        platform::BindWdfFunctions(nullptr);
    }
}

FrameworkHost* FrameworkHost::Current() noexcept
{
    return g_current.load(std::memory_order_acquire);
}

NTSTATUS FrameworkHost::Scripted(WdfCall call)
{
    std::lock_guard<std::mutex> guard(lock_);
    auto found = failures_.find(call);
    if (found == failures_.end() || found->second.empty()) {
        return STATUS_SUCCESS;
    }
    const NTSTATUS status = found->second.front();
    found->second.pop_front();
    return status;
}

void FrameworkHost::Defect(const std::string& text)
{
    std::lock_guard<std::mutex> guard(lock_);
    defects_.push_back(text);
}

void FrameworkHost::ScriptFailures(WdfCall call, std::vector<NTSTATUS> statuses)
{
    std::lock_guard<std::mutex> guard(lock_);
    auto& queue = failures_[call];
    queue.insert(queue.end(), statuses.begin(), statuses.end());
}

NTSTATUS FrameworkHost::LoadDriverModule(const std::filesystem::path& modulePath)
{
    if (module_ != nullptr || driver_) {
        return STATUS_INVALID_PARAMETER;
    }
    // Kept mapped after dlclose, as the framework keeps a driver's image until
    // the process ends: the module's process-wide objects stay reachable.
    module_ = dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (module_ == nullptr) {
        const char* error = dlerror();
        loadError_ = error != nullptr ? error : "dlopen failed";
        return STATUS_DLL_INIT_FAILED;
    }
    void* entry = dlsym(module_, "FxDriverEntryUm");
    if (entry == nullptr) {
        loadError_ = "FxDriverEntryUm not found";
        return STATUS_ENTRYPOINT_NOT_FOUND;
    }
    return LoadDriver(reinterpret_cast<PFN_FX_DRIVER_ENTRY_UM>(entry));
}

NTSTATUS FrameworkHost::LoadDriver(PFN_FX_DRIVER_ENTRY_UM entry)
{
    if (entry == nullptr || driver_) {
        return STATUS_INVALID_PARAMETER;
    }
    UNICODE_STRING registryPath;
    registryPath.Length = static_cast<USHORT>((std::size(kRegistryPath) - 1) * sizeof(wchar_t));
    registryPath.MaximumLength = static_cast<USHORT>(std::size(kRegistryPath) * sizeof(wchar_t));
    registryPath.Buffer = const_cast<wchar_t*>(kRegistryPath);
    platform::CreateRegistryKey(kParametersKeyPath);
    return entry(&Table(), reinterpret_cast<PDRIVER_OBJECT>(&driverObjectToken_), &registryPath);
}

NTSTATUS FrameworkHost::AddDevice()
{
    if (!driver_ || driver_->config.EvtDriverDeviceAdd == nullptr || device_) {
        return STATUS_INVALID_PARAMETER;
    }
    WDFDEVICE_INIT_RECORD init;
    const NTSTATUS status = driver_->config.EvtDriverDeviceAdd(reinterpret_cast<WDFDRIVER>(driver_.get()),
                                                               reinterpret_cast<PWDFDEVICE_INIT>(&init));
    if (!NT_SUCCESS(status)) {
        // A device made before the failure is deleted; its cleanup runs.
        DeleteDevice();
        return status;
    }
    if (!device_) {
        Defect("device add succeeded without creating a device");
        return status;
    }
    prepareHardwareStatus_ = STATUS_SUCCESS;
    if (device_->pnpPower.EvtDevicePrepareHardware != nullptr) {
        prepareHardwareStatus_ =
            device_->pnpPower.EvtDevicePrepareHardware(reinterpret_cast<WDFDEVICE>(device_.get()), nullptr, nullptr);
    }
    return status;
}

void FrameworkHost::DeleteDevice()
{
    if (!device_) {
        return;
    }
    if (device_->cleanup != nullptr) {
        device_->cleanup(device_.get());
    }
    std::unique_ptr<DeviceObject> device = std::move(device_);
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& link : device->symbolicLinks) {
        symbolicLinks_.erase(std::remove(symbolicLinks_.begin(), symbolicLinks_.end(), link), symbolicLinks_.end());
    }
    for (const auto& registered : interfaces_) {
        platform::RemoveDeviceInterface(registered.path);
    }
    interfaces_.clear();
}

void FrameworkHost::RemoveDevice()
{
    DeleteDevice();
}

void FrameworkHost::UnloadDriver()
{
    DeleteDevice();
    if (driver_) {
        if (driver_->cleanup != nullptr) {
            driver_->cleanup(driver_.get());
        }
        driver_.reset();
    }
}

bool FrameworkHost::HasDevice() const
{
    return device_ != nullptr;
}

NTSTATUS FrameworkHost::PrepareHardwareStatus() const
{
    return prepareHardwareStatus_;
}

IoResult FrameworkHost::DeviceIoControl(uint32_t code, const void* input, size_t inputLength, void* output,
                                        size_t outputLength)
{
    if (!device_ || !device_->queue || device_->queue->config.EvtIoDeviceControl == nullptr) {
        IoResult result;
        result.status = STATUS_INVALID_HANDLE;
        return result;
    }
    QueueObject* queue = device_->queue.get();

    Request request;
    request.inputLength = input != nullptr ? inputLength : 0;
    request.outputLength = output != nullptr ? outputLength : 0;
    request.systemBuffer.assign(std::max(request.inputLength, request.outputLength), 0);
    if (request.inputLength != 0) {
        std::memcpy(request.systemBuffer.data(), input, request.inputLength);
    }

    // Parallel dispatch: every request gets a framework thread of its own.
    std::thread dispatcher([&] {
        queue->config.EvtIoDeviceControl(reinterpret_cast<WDFQUEUE>(queue), reinterpret_cast<WDFREQUEST>(&request),
                                         request.outputLength, request.inputLength, code);
    });
    dispatcher.join();

    IoResult result;
    {
        std::lock_guard<std::mutex> guard(request.lock);
        result = request.result;
    }
    if (!result.completed) {
        result.status = kStatusPending;
        result.bytesReturned = 0;
        return result;
    }
    if (result.bytesReturned > request.outputLength) {
        Defect("a request reported more bytes than its output holds");
        result.bytesReturned = request.outputLength;
    }
    if (result.bytesReturned != 0) {
        std::memcpy(output, request.systemBuffer.data(), result.bytesReturned);
    }
    return result;
}

std::vector<std::wstring> FrameworkHost::SymbolicLinks() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return symbolicLinks_;
}

std::vector<DeviceInterface> FrameworkHost::DeviceInterfaces() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return interfaces_;
}

std::vector<WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS> FrameworkHost::IdleSettingsCalls() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return idleSettings_;
}

bool FrameworkHost::HasDefaultQueue() const
{
    return device_ && device_->queue && device_->queue->config.DefaultQueue != 0;
}

WDF_IO_QUEUE_CONFIG FrameworkHost::DefaultQueueConfig() const
{
    return device_ && device_->queue ? device_->queue->config : WDF_IO_QUEUE_CONFIG{};
}

size_t FrameworkHost::LiveMemoryObjects() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return memory_.size();
}

std::vector<std::string> FrameworkHost::Defects() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return defects_;
}

} // namespace framework_host
