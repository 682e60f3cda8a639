#pragma once
// The library host: QuoraneDrv.dll loaded into the tool's process and called
// through its exports, resolved by name as a client process does.
#include <filesystem>

#include "quorane/quorane.h"
#include "tools/verify/verification_host.h"

namespace verify_tool {

class LibraryHost : public VerificationHost {
public:
    // Loads the module, resolves every export and initialises the system.
    explicit LibraryHost(const std::filesystem::path& modulePath);
    // Cleans the system up. The module stays mapped until the process ends,
    // as a client's loader keeps it: its threads and objects stay reachable.
    ~LibraryHost() override;
    LibraryHost(const LibraryHost&) = delete;
    LibraryHost& operator=(const LibraryHost&) = delete;

    NTSTATUS UpdateQvConfiguration(const std::vector<uint8_t>& blob) override;
    NTSTATUS SetArmed(const std::vector<uint8_t>& record) override;
    VerifyAnswer Verify(const std::vector<uint8_t>& input) override;

private:
    template <typename Function>
    Function Resolve(const char* name);

    void* module_ = nullptr;
    PFN_QV_INITIALIZE initialize_ = nullptr;
    PFN_QV_CLEANUP cleanup_ = nullptr;
    PFN_QV_UPDATE_CONFIGURATION updateQvConfiguration_ = nullptr;
    PFN_QV_SET_ARMED setArmed_ = nullptr;
    PFN_QV_VERIFY verify_ = nullptr;
};

} // namespace verify_tool
