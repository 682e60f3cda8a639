#include "tools/verify/verification_host.h"

#include "quorane/quorane.h"
#include "tools/verify/driver_host.h"
#include "tools/verify/library_host.h"

namespace verify_tool {

std::unique_ptr<VerificationHost> OpenVerificationHost(HostKind kind, const std::filesystem::path& deployFolder)
{
    const std::filesystem::path module = deployFolder / kQuoraneModuleName;
    if (kind == HostKind::Driver) {
        return std::make_unique<DriverHost>(module);
    }
    return std::make_unique<LibraryHost>(module);
}

} // namespace verify_tool
