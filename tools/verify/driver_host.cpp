/*
 * Carries out verification requests against a module loaded as a driver. Construction fixes the
 * order: registry values first, then the base path default, then the module and its device,
 * because every later request goes to that device. From then on each request becomes one I/O
 * control call on the shared host_, and its NTSTATUS goes back to the caller unchanged, while a
 * setup failure throws.
 */
#include "tools/verify/driver_host.h"

#include <string>
#include <system_error>
#include <vector>

#include "platform/registry.h"
#include "platform/text.h"
#include "quorane/quorane.h"
#include "quorane/verify_status.h"
#include "tools/common/regular_input_file.h"
#include "tools/framework_host/registry_file_loader.h"
#include "tools/verify/status_name.h"
#include "tools/verify/verify_error.h"
#include "tools/verify/whole_file.h"

namespace verify_tool {

namespace {

constexpr const wchar_t* kBaseDriverPath = L"BaseDriverPath";

void LoadRegistryFile(const std::filesystem::path& file)
{
    const std::vector<uint8_t> bytes =
        ReadConfigurationFile(file, "registry file", tool_common::kMaxRegistryFileBytes);
    framework_host::RegistryFileLoader loader;
    if (!loader.Load(bytes)) {
        throw VerifyError(ExitCode::Configuration,
                          "registry file " + file.string() + ": " + loader.Error().Text() + "; nothing was loaded");
    }
}

// The library host's settings give the current folder as the base driver
// path; the driver host reads it from the registry, so it is put there
// unless already set.
void DefaultBaseDriverPath()
{
    HKEY key = nullptr;
    // A key that cannot be opened counts as one without the value, so the default is written
    // below.
    if (platform::OpenRegistryKeyByPath(framework_host::FrameworkHost::kParametersKeyPath, &key) == ERROR_SUCCESS) {
        DWORD type = 0;
        std::vector<uint8_t> data;
        // Only the success of the query counts. The type and data are read but ignored, so
        // whatever value the registry file put there stops the default.
        const bool set = platform::QueryRegistryValue(key, L"", kBaseDriverPath, &type, &data) == ERROR_SUCCESS;
        RegCloseKey(key);
        if (set) {
            return;
        }
    }
    std::error_code error;
    const std::filesystem::path current = std::filesystem::current_path(error);
    if (error) {
        throw VerifyError(ExitCode::Host, "the current folder cannot be named: " + error.message());
    }
    platform::SetRegistryString(framework_host::FrameworkHost::kParametersKeyPath, kBaseDriverPath,
                                platform::ToWide(current.c_str()));
}

} // namespace

DriverHost::DriverHost(const std::filesystem::path& modulePath, const std::optional<std::filesystem::path>& registryFile)
{
    // Comes before DefaultBaseDriverPath, which leaves an existing value alone; that is how a path
    // from the file wins over the current folder.
    if (registryFile) {
        LoadRegistryFile(*registryFile);
    }
    DefaultBaseDriverPath();
    NTSTATUS status = host_.LoadDriverModule(modulePath);
    if (!NT_SUCCESS(status)) {
        throw VerifyError(ExitCode::Host, "cannot load " + modulePath.string() + " as a driver: " +
                                              StatusText(status) + " " + host_.LoadError());
    }
    status = host_.AddDevice();
    if (!NT_SUCCESS(status)) {
        // The destructor does not run for a constructor that throws, so the driver loaded above
        // has to be unloaded here.
        host_.UnloadDriver();
        throw VerifyError(ExitCode::Host, "the driver's device add failed: " + StatusText(status));
    }
}

DriverHost::~DriverHost()
{
    host_.UnloadDriver();
}

NTSTATUS DriverHost::UpdateQvConfiguration(const std::vector<uint8_t>& blob)
{
    return host_.DeviceIoControl(IOCTL_QV_UPDATE_QV_CONFIGURATION, blob.data(), blob.size(), nullptr, 0).status;
}

NTSTATUS DriverHost::SetArmed(const std::vector<uint8_t>& record)
{
    return host_.DeviceIoControl(IOCTL_QV_SET_ARMED, record.data(), record.size(), nullptr, 0).status;
}

VerifyAnswer DriverHost::Verify(const std::vector<uint8_t>& input)
{
    VerifyAnswer answer;
    answer.record.resize(sizeof(VerifyStatusRecord));
    const framework_host::IoResult result = host_.DeviceIoControl(IOCTL_QV_VERIFY, input.data(), input.size(),
                                                                  answer.record.data(), answer.record.size());
    answer.status = result.status;
    // The buffer starts at full record size and shrinks to what was returned: 20 bytes reported
    // leaves 20. A larger count than the buffer keeps the buffer's size, so no bytes are made up.
    answer.record.resize(result.bytesReturned < answer.record.size() ? result.bytesReturned : answer.record.size());
    return answer;
}

} // namespace verify_tool
