// The host itself: the process's one function table, the driver module, scripted failures and defects.
#include "tools/framework_host/framework_host.h"

#include <dlfcn.h>

#include <atomic>
#include <iterator>

#include "platform/registry.h"
#include "tools/common/regular_input_file.h"
#include "tools/framework_host/framework_objects.h"
#include "tools/framework_host/registry_file_loader.h"

namespace framework_host {

namespace {

// The functions in the table are plain pointers, so they find their host through this one
// variable.
std::atomic<FrameworkHost*> g_current{nullptr};

const wchar_t kRegistryPath[] = L"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\QuoraneDrv";

} // namespace

// Length counts bytes, not characters, hence the division. The text is copied by its length and
// needs no terminator; a null string or buffer gives an empty text.
std::wstring FromCounted(PCUNICODE_STRING text)
{
    if (text == nullptr || text->Buffer == nullptr) {
        return std::wstring();
    }
    return std::wstring(text->Buffer, text->Length / sizeof(wchar_t));
}

FrameworkHost* FrameworkHost::Callbacks::Current()
{
    return g_current.load(std::memory_order_acquire);
}

// Dereferences without a check, so a host must exist whenever this is called.
FrameworkHost& FrameworkHost::Callbacks::Host()
{
    return *Current();
}

// Makes this host the current one. A second host would take its place, so only one may live at a
// time.
FrameworkHost::FrameworkHost()
{
    g_current.store(this, std::memory_order_release);
}

const platform::WdfFunctions& FrameworkHost::Table()
{
    // Built once, on first use, and at the same address ever after, which the destructor relies on
    // when it compares the bound table with this one. Entries not assigned here stay null.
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

// The order matters: the driver is unloaded while the host can still be found and the table is
// still bound, then both are withdrawn, and the module is closed last because its code is needed
// until then.
FrameworkHost::~FrameworkHost()
{
    UnloadDriver();
    // The binding lives in the process's one platform library: once it is
    // gone, what the module still releases at its unload finds no framework.
    if (platform::BoundWdfFunctions() == &Table()) {
        platform::BindWdfFunctions(nullptr);
    }
    g_current.store(nullptr, std::memory_order_release);
    if (module_ != nullptr) {
        dlclose(module_);
        module_ = nullptr;
    }
}

FrameworkHost* FrameworkHost::Current() noexcept
{
    return g_current.load(std::memory_order_acquire);
}

// Takes the next scripted status for this call and uses it up; with none left the call succeeds.
// To let the first call pass and the second fail, queue STATUS_SUCCESS and then the failure.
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

// Appends to what is still queued for the call, so scripts given one after another run in that
// order.
void FrameworkHost::ScriptFailures(WdfCall call, std::vector<NTSTATUS> statuses)
{
    std::lock_guard<std::mutex> guard(lock_);
    auto& queue = failures_[call];
    queue.insert(queue.end(), statuses.begin(), statuses.end());
}

// Returns a copy made under the lock, so the caller can go through it while more defects are being
// recorded.
std::vector<std::string> FrameworkHost::Defects() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return defects_;
}

// Works once per host: a module that is already open, or a driver already present, is refused. The
// words for a failed load are kept in loadError_.
NTSTATUS FrameworkHost::LoadDriverModule(const std::filesystem::path& modulePath)
{
    if (module_ != nullptr || driver_) {
        return STATUS_INVALID_PARAMETER;
    }
    // The dynamic loader would wait for good on a FIFO; such a driver does
    // not load, as any other that the loader refuses.
    if (const std::string kind = tool_common::NoRegularFileKind(modulePath); !kind.empty()) {
        loadError_ = modulePath.string() + ": " + kind;
        return STATUS_DLL_INIT_FAILED;
    }
    // RTLD_NOW makes an unresolved function fail here, with a message, and not at its first call.
    // RTLD_LOCAL keeps the module's symbols from serving libraries loaded later.
    module_ = dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module_ == nullptr) {
        const char* error = dlerror();
        loadError_ = error != nullptr ? error : "dlopen failed";
        return STATUS_DLL_INIT_FAILED;
    }
    void* entry = dlsym(module_, "FxDriverEntryUm");
    if (entry == nullptr) {
        loadError_ = "FxDriverEntryUm not found";
        // The module stays open for the destructor to close, so another attempt on this host is
        // refused.
        return STATUS_ENTRYPOINT_NOT_FOUND;
    }
    return LoadDriver(reinterpret_cast<PFN_FX_DRIVER_ENTRY_UM>(entry));
}

// Also serves an entry point that did not come from a module opened here.
NTSTATUS FrameworkHost::LoadDriver(PFN_FX_DRIVER_ENTRY_UM entry)
{
    if (entry == nullptr || driver_) {
        return STATUS_INVALID_PARAMETER;
    }
    UNICODE_STRING registryPath;
    // Length leaves out the terminator and MaximumLength includes it: two characters would give 2
    // and 3 times the size of wchar_t.
    registryPath.Length = static_cast<USHORT>((std::size(kRegistryPath) - 1) * sizeof(wchar_t));
    registryPath.MaximumLength = static_cast<USHORT>(std::size(kRegistryPath) * sizeof(wchar_t));
    registryPath.Buffer = const_cast<wchar_t*>(kRegistryPath);
    // The key has to exist before the entry point runs, so that the driver can open its parameters
    // from there.
    platform::CreateRegistryKey(kParametersKeyPath);
    // The driver object is only the address of a member, a distinct value that is not null; no
    // driver object structure lies behind it.
    return entry(&Table(), reinterpret_cast<PDRIVER_OBJECT>(&driverObjectToken_), &registryPath);
}

// The error text is cleared on success, so nothing from an earlier attempt remains in it.
bool FrameworkHost::LoadRegistryFile(const std::filesystem::path& file, std::string& error)
{
    RegistryFileLoader loader;
    if (loader.LoadFile(file)) {
        error.clear();
        return true;
    }
    error = loader.Error().Text();
    return false;
}

} // namespace framework_host
