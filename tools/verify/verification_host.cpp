/*
 * Builds the host of the chosen kind around the module in the deploy folder and passes its
 * ownership to the caller. A registry file given with the library kind goes unused.
 */
#include "tools/verify/verification_host.h"

#include "quorane/quorane.h"
#include "tools/verify/driver_host.h"
#include "tools/verify/initialised_libraries.h"
#include "tools/verify/library_host.h"

namespace verify_tool {

std::unique_ptr<VerificationHost> OpenVerificationHost(HostKind kind, const std::filesystem::path& deployFolder,
                                                       const std::optional<std::filesystem::path>& registryFile)
{
    const std::filesystem::path module = deployFolder / kQuoraneModuleName;
    std::unique_ptr<VerificationHost> host;
    if (kind == HostKind::Driver) {
        host = std::make_unique<DriverHost>(module, registryFile);
    } else {
        host = std::make_unique<LibraryHost>(module);
    }
    // Runs once the host is built; if it throws, the unique_ptr destroys the host.
    CheckInitialisedLibraries(deployFolder);
    return host;
}

} // namespace verify_tool
