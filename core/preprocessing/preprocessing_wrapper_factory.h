#pragma once
// Loads "KalvoXEQPreprocStreamer.dll" from the system's own folder for the
// default vendor and owns it until destruction. Used on the thread that
// builds a graph; takes no lock.
#include <filesystem>
#include <map>
#include <memory>

#include "core/preprocessing/i_preprocessing_wrapper_factory.h"
#include "core/preprocessing/i_topology_file_loader.h"

// The one vendor with a preprocessing library and topology files.
inline constexpr GUID kDefaultPreprocessingVendorId = {0x70FC3A9A, 0xD1BE, 0x43F6,
                                                       {0x97, 0x2C, 0x62, 0xC9, 0x06, 0x2E, 0x26, 0x07}};

class PreprocessingWrapperFactory : public IPreprocessingWrapperFactory {
public:
    // Throws std::runtime_error when no library could be loaded, and passes
    // on the failure to find the system's own module.
    explicit PreprocessingWrapperFactory(std::unique_ptr<ITopologyFileLoader>&& loader);
    ~PreprocessingWrapperFactory() override = default;

    PreprocessingWrapperFactory(const PreprocessingWrapperFactory&) = delete;
    PreprocessingWrapperFactory& operator=(const PreprocessingWrapperFactory&) = delete;

    NTSTATUS GetWrapper(const GUID& vendor, PreProcDllWrapper** out) override;
    NTSTATUS GetTopology(const GUID& vendor, const uint16_t* micChannels, const uint8_t* aec,
                         std::unique_ptr<MemoryBlock>* out) override;

private:
    void AddWrapper(const wchar_t* fileName, const std::filesystem::path& folder);

    std::unique_ptr<ITopologyFileLoader> loader_;
    std::map<GUID, std::unique_ptr<PreProcDllWrapper>, GuidByteLess> wrappers_;
};
