/*
 * Loads a library, binds its exported functions to typed pointers and forwards calls through them.
 * Construction loads first, then resolves the entries, and traces the versions last because that
 * already calls into the library. A null pointer marks an entry the library does not export, and
 * each forwarder tests its pointer and answers with a fallback value instead of calling. The
 * pointers do not change after construction, so the forwarders keep no state of their own.
 */
#include "core/preprocessing/pre_proc_dll_wrapper.h"

#include <stdexcept>
#include <type_traits>
#include <string>

#include "foundation/dll_loader.h"
#include "platform/software_tracing.h"

QV_TRACE_FILE();

namespace {

// The plain load: the library's own dependencies are found the default way.
constexpr DWORD kPlainLoad = 0;

} // namespace

PreProcDllWrapper::PreProcDllWrapper(const wchar_t* path) : PreProcDllWrapper(std::make_unique<DllLoader>(), path)
{
}

PreProcDllWrapper::PreProcDllWrapper(std::unique_ptr<IDllLoader> loader, const wchar_t* path)
    : loader_(std::move(loader))
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "PreProcDllWrapper::PreProcDllWrapper: %S", path);
    // Load stays outside the try block: when it throws, module_ is already null and there is
    // nothing to free.
    Load(path);
    try {
        ResolveEntries();
        TraceVersions();
    } catch (const std::exception& failure) {
        // The destructor does not run for an object whose constructor throws, so the module has to
        // be freed here. The message then moves into a new std::runtime_error, whatever
        // std::exception type was caught.
        Unload();
        throw std::runtime_error(failure.what());
    }
}

PreProcDllWrapper::~PreProcDllWrapper()
{
    // Runs in the destructor's body, while loader_ still exists; the members are destroyed only
    // afterwards.
    Unload();
}

void PreProcDllWrapper::Load(const wchar_t* path)
{
    const DWORD error = path != nullptr ? loader_->LoadDll(path, kPlainLoad, &module_) : ERROR_INVALID_PARAMETER;
    // Success with a null module counts as a failure too and is reported as ERROR_MOD_NOT_FOUND,
    // so the message ends in 126. A null path ends in 87 without the loader being called.
    if (error != ERROR_SUCCESS || module_ == nullptr) {
        module_ = nullptr;
        const DWORD code = error != ERROR_SUCCESS ? error : ERROR_MOD_NOT_FOUND;
        // The code is printed as a signed number, so a value with the top bit set, such as
        // 0x8007007E, reads -2147024770.
        throw std::runtime_error("Failed to load preprocessing DLL! Status = " +
                                 std::to_string(static_cast<int32_t>(code)));
    }
}

void PreProcDllWrapper::ResolveEntries()
{
    // One generic lambda serves all the pointer types, because the cast takes its target type from
    // the member passed in. The compiler cannot check that name and member belong together: a
    // mixed-up pair would compile and later call a function through the wrong signature.
    const auto resolve = [this](const char* name, auto& entry, bool mandatory) {
        FARPROC address = nullptr;
        if (loader_->GetFunctionAddress(module_, name, &address) == ERROR_SUCCESS && address != nullptr) {
            entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(address);
            return;
        }
        // The throw reaches the constructor, which frees the module. An optional entry instead
        // keeps its initial null, which its forwarder tests.
        if (mandatory) {
            throw std::runtime_error(std::string("Failed to load mandatory function: ") + name);
        }
        QV_TRACE(TRACE_LEVEL_WARNING, "PreProcDllWrapper::ResolveEntries: optional function %s is not exported", name);
    };
    resolve(PreProcLibrary::kApiVersion, apiVersion_, true);
    resolve(PreProcLibrary::kGetSize, getSize_, true);
    resolve(PreProcLibrary::kInitialize, initialize_, true);
    resolve(PreProcLibrary::kSetConfig, setConfig_, true);
    resolve(PreProcLibrary::kGetLatency, getLatency_, true);
    resolve(PreProcLibrary::kProcess, process_, true);
    resolve(PreProcLibrary::kReset, reset_, true);
    resolve(PreProcLibrary::kRelease, release_, true);
    resolve(PreProcLibrary::kGetVersion, getVersion_, true);
    resolve(PreProcLibrary::kGetVersionString, getVersionString_, true);
    resolve(PreProcLibrary::kInitializeWithLog, initializeWithLog_, true);
    resolve(PreProcLibrary::kGetConfig, getConfig_, true);
    resolve(PreProcLibrary::kBurstProcess, burstProcess_, true);
    resolve(PreProcLibrary::kGetInt32Value, getInt32Value_, true);
    // The last four entries may be absent, so code that uses them has to expect
    // kPreProcResultNotSupported.
    resolve(PreProcLibrary::kGetResidualData, getResidualData_, false);
    resolve(PreProcLibrary::kGetContextCount, getContextCount_, false);
    resolve(PreProcLibrary::kGetContextId, getContextId_, false);
    resolve(PreProcLibrary::kGetContext, getContext_, false);
}

void PreProcDllWrapper::TraceVersions()
{
    // The version entries serve this trace only.
    if (!TraceEnabled(TRACE_LEVEL_INFORMATION)) {
        return;
    }
    // Both pointers are called without a null test, which holds only because they are mandatory
    // and ResolveEntries has already run.
    const char* versionText = getVersionString_();
    const uint32_t apiVersion = apiVersion_();
    QV_TRACE(TRACE_LEVEL_INFORMATION, "PreProcDllWrapper::TraceVersions: version %s, API version %u", versionText,
             apiVersion);
}

void PreProcDllWrapper::Unload() noexcept
{
    // Clearing the handle makes a second call do nothing. The entry pointers keep their old
    // addresses, so no forwarder may be called after this.
    if (module_ != nullptr) {
        loader_->FreeDll(module_);
        module_ = nullptr;
    }
}

uint32_t PreProcDllWrapper::ApiVersion()
{
    return apiVersion_ != nullptr ? apiVersion_() : 0;
}

uint32_t PreProcDllWrapper::GetVersion()
{
    return getVersion_ != nullptr ? getVersion_() : 0;
}

const char* PreProcDllWrapper::GetVersionString()
{
    // The library's text is handed on uncopied, so it should not be used once the library is
    // unloaded.
    return getVersionString_ != nullptr ? getVersionString_() : "KalvoXeqPreProcGetVersionString not supported";
}

int32_t PreProcDllWrapper::GetSize(const PreProcConfig* config, uint32_t* size)
{
    return getSize_ != nullptr ? getSize_(config, size) : kPreProcResultNotSupported;
}

int32_t PreProcDllWrapper::Initialize(void** context, const PreProcConfig* config)
{
    return initialize_ != nullptr ? initialize_(context, config) : kPreProcResultNotSupported;
}

int32_t PreProcDllWrapper::InitializeWithLog(void** context, const PreProcConfig* config,
                                             const PreProcLogCallbacks* callbacks)
{
    return initializeWithLog_ != nullptr ? initializeWithLog_(context, config, callbacks) : kPreProcResultNotSupported;
}

int32_t PreProcDllWrapper::SetConfig(void* context, const uint8_t* data, uint32_t size)
{
    return setConfig_ != nullptr ? setConfig_(context, data, size) : kPreProcResultNotSupported;
}

int32_t PreProcDllWrapper::GetConfig(void* first, void* second, void* third)
{
    return getConfig_ != nullptr ? getConfig_(first, second, third) : kPreProcResultNotSupported;
}

int32_t PreProcDllWrapper::Process(void* context, const PreProcProcessBlock* block, uint8_t* output)
{
    return process_ != nullptr ? process_(context, block, output) : kPreProcResultNotSupported;
}

int32_t PreProcDllWrapper::BurstProcess(void* context, const PreProcBurstParams* params, uint8_t* output)
{
    return burstProcess_ != nullptr ? burstProcess_(context, params, output) : kPreProcResultNotSupported;
}

int32_t PreProcDllWrapper::GetLatency(void* context, uint32_t* latencyMs)
{
    return getLatency_ != nullptr ? getLatency_(context, latencyMs) : kPreProcResultNotSupported;
}

int32_t PreProcDllWrapper::Reset(void* context)
{
    return reset_ != nullptr ? reset_(context) : kPreProcResultNotSupported;
}

int32_t PreProcDllWrapper::GetInt32Value(void* first, uint32_t second, void* third)
{
    return getInt32Value_ != nullptr ? getInt32Value_(first, second, third) : kPreProcResultNotSupported;
}

int32_t PreProcDllWrapper::Release(void* context)
{
    return release_ != nullptr ? release_(context) : kPreProcResultNotSupported;
}

// Without the entry, output and *count are not written, so the result must be checked before
// either is read.
int32_t PreProcDllWrapper::GetResidualData(void* context, uint8_t* output, uint32_t* count)
{
    return getResidualData_ != nullptr ? getResidualData_(context, output, count) : kPreProcResultNotSupported;
}

int32_t PreProcDllWrapper::GetContextCount(void* context, uint32_t* count)
{
    // The contexts are of no use without the entry that reads them.
    if (getContextCount_ == nullptr || getContext_ == nullptr) {
        return kPreProcResultNotSupported;
    }
    return getContextCount_(context, count);
}

int32_t PreProcDllWrapper::GetContextId(void* context, uint32_t index, GUID* id)
{
    // Two exports are needed here: a library that offers the ids but not GetContext is treated as
    // having no contexts, in line with GetContextCount.
    if (getContextId_ == nullptr || getContext_ == nullptr) {
        return kPreProcResultNotSupported;
    }
    return getContextId_(context, index, id);
}

// Depends on its own entry alone, so a caller that already knows an id can use it even when
// counting or listing is not supported.
int32_t PreProcDllWrapper::GetContext(void* context, const GUID& id, void* buffer, uint32_t* size)
{
    return getContext_ != nullptr ? getContext_(context, id, buffer, size) : kPreProcResultNotSupported;
}
