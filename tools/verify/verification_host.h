#pragma once
// The system as the tool reaches it: the three requests of one verification,
// sent through one of the two hosts. Both hosts hand the system the same
// bytes, so the same capture gives the same record through either.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/types.h"

namespace verify_tool {

// The system's answer to a verify request: the status and the bytes of the
// record it placed.
struct VerifyAnswer {
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    std::vector<uint8_t> record;
};

class VerificationHost {
public:
    virtual ~VerificationHost() = default;

    virtual NTSTATUS UpdateQvConfiguration(const std::vector<uint8_t>& blob) = 0;
    virtual NTSTATUS SetArmed(const std::vector<uint8_t>& record) = 0;
    // The output offered is one whole record.
    virtual VerifyAnswer Verify(const std::vector<uint8_t>& input) = 0;
};

enum class HostKind { Library, Driver };

// The system loaded from the deploy folder (the folder of QuoraneDrv.dll and
// the engines beside it), started in the host of that kind; the driver host
// loads the registry file first when one is given. Throws a VerifyError when
// the registry file cannot be loaded, or the system cannot be loaded or
// initialised.
std::unique_ptr<VerificationHost> OpenVerificationHost(HostKind kind, const std::filesystem::path& deployFolder,
                                                       const std::optional<std::filesystem::path>& registryFile);

} // namespace verify_tool
