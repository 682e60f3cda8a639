// Loads QuoraneDrv.dll from the output folder as a driver, adds and starts
// its device, asks it for its interface version and removes it again: a
// smoke run of the driver host. QUORANE_OUTPUT_DIR names the folder; without
// it, the program's own folder's "../out" is used.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "quorane/quorane.h"
#include "tools/framework_host/framework_host.h"

int main(int argc, char** argv)
{
    std::filesystem::path folder;
    if (const char* configured = std::getenv("QUORANE_OUTPUT_DIR"); configured != nullptr && *configured != '\0') {
        folder = configured;
    } else {
        folder = std::filesystem::absolute(argc > 0 ? argv[0] : ".").parent_path().parent_path() / "out";
    }

    framework_host::FrameworkHost host;
    NTSTATUS status = host.LoadDriverModule(folder / kQuoraneModuleName);
    if (!NT_SUCCESS(status)) {
        std::fprintf(stderr, "driver load failed: 0x%08X %s\n", static_cast<uint32_t>(status),
                     host.LoadError().c_str());
        return 1;
    }
    status = host.AddDevice();
    if (!NT_SUCCESS(status)) {
        std::fprintf(stderr, "device add failed: 0x%08X\n", static_cast<uint32_t>(status));
        return 1;
    }
    uint32_t version = 0;
    const framework_host::IoResult result = host.DeviceIoControl(IOCTL_QV_GET_VERSION, nullptr, 0, &version,
                                                                 sizeof(version));
    std::printf("GetVersion: status 0x%08X, %llu bytes, version 0x%08X\n", static_cast<uint32_t>(result.status),
                static_cast<unsigned long long>(result.bytesReturned), version);
    host.UnloadDriver();
    return NT_SUCCESS(result.status) ? 0 : 1;
}
