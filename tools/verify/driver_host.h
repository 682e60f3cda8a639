#pragma once
// The driver host: QuoraneDrv.dll loaded as a driver by the framework host,
// its device added, and every request sent as a device I/O control request.
#include <filesystem>

#include "tools/framework_host/framework_host.h"
#include "tools/verify/verification_host.h"

namespace verify_tool {

class DriverHost : public VerificationHost {
public:
    // Loads the driver and adds its device.
    explicit DriverHost(const std::filesystem::path& modulePath);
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
