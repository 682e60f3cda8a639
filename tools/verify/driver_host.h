#pragma once
// The driver host: QuoraneDrv.dll loaded as a driver by the framework host,
// its device added, and every request sent as a device I/O control request.
#include <filesystem>
#include <optional>

#include "tools/framework_host/framework_host.h"
#include "tools/verify/verification_host.h"

namespace verify_tool {

class DriverHost : public VerificationHost {
public:
    // Loads the registry file when one is given, then the driver, and adds
    // its device. The driver's "BaseDriverPath" is the current folder, as for
    // the library host, unless the registry file sets it.
    DriverHost(const std::filesystem::path& modulePath, const std::optional<std::filesystem::path>& registryFile);
    // Removes the device and unloads the driver.
    ~DriverHost() override;
    DriverHost(const DriverHost&) = delete;
    DriverHost& operator=(const DriverHost&) = delete;

    NTSTATUS UpdateQvConfiguration(const std::vector<uint8_t>& blob) override;
    NTSTATUS SetArmed(const std::vector<uint8_t>& record) override;
    VerifyAnswer Verify(const std::vector<uint8_t>& input) override;

private:
    framework_host::FrameworkHost host_;
};

} // namespace verify_tool
