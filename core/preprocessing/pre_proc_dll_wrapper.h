/*
 * Declares the owner of one library handle and the function pointers taken from it. The handle,
 * the loader that frees it and the pointers share one lifetime: the constructor fills them, the
 * public methods only call through them, and the destructor unloads. Because the methods pass the
 * caller's context straight through, one object can serve several contexts, and each context must
 * be released before the object is destroyed.
 */
#pragma once
// One loaded preprocessing library: its entry points resolved by name, each
// call forwarded unchanged. A failed load or a missing mandatory entry throws
// and leaves nothing loaded; an absent optional entry answers
// kPreProcResultNotSupported without any call. Takes no lock: the callers
// keep the processing entries of one context apart.
#include <array>
#include <memory>

#include "foundation/i_dll_loader.h"
#include "platform/types.h"
#include "quorane/preprocessing_library.h"

class PreProcDllWrapper {
public:
    // Loads the library at path by the platform's plain load (no search flags).
    explicit PreProcDllWrapper(const wchar_t* path);
    // Takes over the loader, which must not be null: it loads the module, looks up the entries and
    // later frees the module.
    PreProcDllWrapper(std::unique_ptr<IDllLoader> loader, const wchar_t* path);
    // Virtual so that a derived class can be deleted through a pointer to this one.
    virtual ~PreProcDllWrapper();

    // A copy would hold the same module handle and free it a second time.
    PreProcDllWrapper(const PreProcDllWrapper&) = delete;
    PreProcDllWrapper& operator=(const PreProcDllWrapper&) = delete;

    // Takes no context, like the two version methods below, so it can be called before Initialize.
    virtual uint32_t ApiVersion();
    virtual uint32_t GetVersion();
    virtual const char* GetVersionString();
    virtual int32_t GetSize(const PreProcConfig* config, uint32_t* size);
    // Takes the address of the context pointer, while the processing methods take the pointer
    // itself.
    virtual int32_t Initialize(void** context, const PreProcConfig* config);
    virtual int32_t InitializeWithLog(void** context, const PreProcConfig* config,
                                      const PreProcLogCallbacks* callbacks);
    virtual int32_t SetConfig(void* context, const uint8_t* data, uint32_t size);
    virtual int32_t GetConfig(void* first, void* second, void* third);
    virtual int32_t Process(void* context, const PreProcProcessBlock* block, uint8_t* output);
    virtual int32_t BurstProcess(void* context, const PreProcBurstParams* params, uint8_t* output);
    virtual int32_t GetLatency(void* context, uint32_t* latencyMs);
    virtual int32_t Reset(void* context);
    virtual int32_t GetInt32Value(void* first, uint32_t second, void* third);
    virtual int32_t Release(void* context);
    virtual int32_t GetResidualData(void* context, uint8_t* output, uint32_t* count);
    // Supported only when the library also exports the entry behind GetContext.
    virtual int32_t GetContextCount(void* context, uint32_t* count);
    virtual int32_t GetContextId(void* context, uint32_t index, GUID* id);
    virtual int32_t GetContext(void* context, const GUID& id, void* buffer, uint32_t* size);

private:
    // Either sets module_ or throws with it null; has to come before ResolveEntries.
    void Load(const wchar_t* path);
    void ResolveEntries();
    void TraceVersions();
    // Must not throw, since it runs in the destructor and while the constructor handles another
    // exception.
    void Unload() noexcept;

    std::unique_ptr<IDllLoader> loader_;
    // Null means that nothing is loaded, and Unload then does nothing.
    HMODULE module_ = nullptr;

    // These addresses lie in the loaded module and are good only while it stays loaded. The null
    // defaults matter: ResolveEntries writes a pointer only when the lookup succeeds, so an absent
    // entry is recognised by its default.
    PreProcLibrary::ApiVersionFunction apiVersion_ = nullptr;
    PreProcLibrary::GetVersionFunction getVersion_ = nullptr;
    PreProcLibrary::GetVersionStringFunction getVersionString_ = nullptr;
    PreProcLibrary::GetSizeFunction getSize_ = nullptr;
    PreProcLibrary::InitializeFunction initialize_ = nullptr;
    PreProcLibrary::InitializeWithLogFunction initializeWithLog_ = nullptr;
    PreProcLibrary::SetConfigFunction setConfig_ = nullptr;
    PreProcLibrary::GetConfigFunction getConfig_ = nullptr;
    PreProcLibrary::GetLatencyFunction getLatency_ = nullptr;
    PreProcLibrary::ProcessFunction process_ = nullptr;
    PreProcLibrary::BurstProcessFunction burstProcess_ = nullptr;
    PreProcLibrary::ResetFunction reset_ = nullptr;
    PreProcLibrary::ReleaseFunction release_ = nullptr;
    PreProcLibrary::GetInt32ValueFunction getInt32Value_ = nullptr;
    // From here on a pointer may still be null after construction; for those above, the
    // constructor has either set them or thrown.
    PreProcLibrary::GetResidualDataFunction getResidualData_ = nullptr;
    PreProcLibrary::GetContextCountFunction getContextCount_ = nullptr;
    PreProcLibrary::GetContextIdFunction getContextId_ = nullptr;
    PreProcLibrary::GetContextFunction getContext_ = nullptr;

    static constexpr std::array<const char*, 18> kNames = {
        PreProcLibrary::kApiVersion,      PreProcLibrary::kGetVersion,       PreProcLibrary::kGetVersionString,
        PreProcLibrary::kGetSize,         PreProcLibrary::kInitialize,       PreProcLibrary::kInitializeWithLog,
        PreProcLibrary::kRelease,         PreProcLibrary::kSetConfig,        PreProcLibrary::kGetConfig,
        PreProcLibrary::kGetLatency,      PreProcLibrary::kProcess,          PreProcLibrary::kBurstProcess,
        PreProcLibrary::kReset,           PreProcLibrary::kGetInt32Value,    PreProcLibrary::kGetResidualData,
        PreProcLibrary::kGetContextCount, PreProcLibrary::kGetContextId,     PreProcLibrary::kGetContext,
    };
};
