/*
 * Keeps the loaded preprocessing libraries by vendor and hands out borrowed wrappers and freshly
 * loaded topologies. The constructor tries to load the library by its full path, and a factory
 * without a single wrapper is never completed. Later calls only read the map, so a wrapper pointer
 * stays good until the factory is destroyed, whereas each topology block belongs to the caller.
 */
#include "core/preprocessing/preprocessing_wrapper_factory.h"

#include <exception>
#include <stdexcept>

#include "foundation/module_folder.h"
#include "platform/software_tracing.h"

QV_TRACE_FILE();

namespace {

const wchar_t kSystemModuleName[] = L"QuoraneDrv.dll";
const wchar_t kLibraryFileName[] = L"KalvoXEQPreprocStreamer.dll";

} // namespace

PreprocessingWrapperFactory::PreprocessingWrapperFactory(std::unique_ptr<ITopologyFileLoader>&& loader)
    : loader_(std::move(loader))
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "PreprocessingWrapperFactory::PreprocessingWrapperFactory: entry");
    const std::filesystem::path folder(GetModuleFolder(kSystemModuleName));
    AddWrapper(kLibraryFileName, folder);
    // AddWrapper does not pass on a failed load, so an empty map is the only sign of it here.
    if (wrappers_.empty()) {
        throw std::runtime_error("Failed to initialize any preprocessing wrapper.");
    }
    QV_TRACE(TRACE_LEVEL_INFORMATION, "PreprocessingWrapperFactory::PreprocessingWrapperFactory: %llu wrappers",
             static_cast<unsigned long long>(wrappers_.size()));
}

void PreprocessingWrapperFactory::AddWrapper(const wchar_t* fileName, const std::filesystem::path& folder)
{
    const std::wstring path = (folder / fileName).wstring();
    try {
        // The right side of the assignment is evaluated first (since C++17), so a throwing
        // constructor adds no map entry. A null entry left behind would defeat the constructor's
        // test for an empty map.
        wrappers_[kDefaultPreprocessingVendorId] = std::make_unique<PreProcDllWrapper>(path.c_str());
    } catch (const std::exception& failure) {
        QV_TRACE(TRACE_LEVEL_ERROR, "PreprocessingWrapperFactory::AddWrapper: cannot load %S: %s", fileName,
                 failure.what());
    }
}

// *out is written only on success; for an unknown vendor it keeps the caller's value.
NTSTATUS PreprocessingWrapperFactory::GetWrapper(const GUID& vendor, PreProcDllWrapper** out)
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "PreprocessingWrapperFactory::GetWrapper: vendor %!GUID!", vendor);
    NTSTATUS status = STATUS_NOT_SUPPORTED;
    const auto found = wrappers_.find(vendor);
    if (found != wrappers_.end()) {
        *out = found->second.get();
        status = STATUS_SUCCESS;
    }
    // *out is read only on success, because otherwise the caller may never have set it.
    QV_TRACE(TRACE_LEVEL_INFORMATION, "PreprocessingWrapperFactory::GetWrapper: status 0x%08X, wrapper %p", status,
             status == STATUS_SUCCESS ? static_cast<const void*>(*out) : nullptr);
    return status;
}

NTSTATUS PreprocessingWrapperFactory::GetTopology(const GUID& vendor, const uint16_t* micChannels, const uint8_t* aec,
                                                  std::unique_ptr<MemoryBlock>* out)
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "PreprocessingWrapperFactory::GetTopology: vendor %!GUID!, %u channels", vendor,
             micChannels != nullptr ? *micChannels : 0u);
    NTSTATUS status = STATUS_NOT_SUPPORTED;
    // Compares the vendor directly instead of searching wrappers_, so the answer does not depend
    // on the map.
    if (vendor == kDefaultPreprocessingVendorId) {
        MemoryBlockRecord record;
        status = loader_->Load(micChannels, aec, &record);
        if (NT_SUCCESS(status)) {
            *out = std::make_unique<MemoryBlock>(record);
        }
    }
    // Read on every path, so out must point to a valid unique_ptr, empty or not; after a failure
    // the trace shows whatever it held before.
    const MemoryBlock* block = out->get();
    QV_TRACE(TRACE_LEVEL_INFORMATION, "PreprocessingWrapperFactory::GetTopology: status 0x%08X, data %p, size %llu",
             status, block != nullptr ? static_cast<const void*>(block->Data()) : nullptr,
             static_cast<unsigned long long>(block != nullptr ? block->Size() : 0));
    return status;
}
