#include "tools/verify/driver_host.h"

#include "quorane/quorane.h"
#include "quorane/verify_status.h"
#include "tools/verify/status_name.h"
#include "tools/verify/verify_error.h"

namespace verify_tool {

DriverHost::DriverHost(const std::filesystem::path& modulePath)
{
    NTSTATUS status = host_.LoadDriverModule(modulePath);
    if (!NT_SUCCESS(status)) {
        throw VerifyError(ExitCode::Host, "cannot load " + modulePath.string() + " as a driver: " +
                                              StatusText(status) + " " + host_.LoadError());
    }
    status = host_.AddDevice();
    if (!NT_SUCCESS(status)) {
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
    answer.record.resize(result.bytesReturned < answer.record.size() ? result.bytesReturned : answer.record.size());
    return answer;
}

} // namespace verify_tool
