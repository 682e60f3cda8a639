// Loads the input as a registry editor file into the process's registry and
// device-interface table, then opens the key of every interface it registered.
// Each run starts from an empty registry and leaves one behind, so that runs
// neither see each other's keys nor let the registry grow.
#include <cstdint>
#include <vector>

#include "platform/registry.h"
#include "tools/framework_host/registry_file_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    platform::ResetRegistry();
    const std::vector<uint8_t> bytes(data, data + size);
    framework_host::RegistryFileLoader loader;
    if (loader.Load(bytes)) {
        for (const std::wstring& path : loader.RegisteredInterfaces()) {
            HKEY key = nullptr;
            if (CM_Open_Device_Interface_KeyW(path.c_str(), KEY_READ, RegDisposition_OpenExisting, &key, 0) !=
                    CR_SUCCESS ||
                RegCloseKey(key) != ERROR_SUCCESS) {
                __builtin_trap(); // a registered interface always has its key
            }
        }
    } else if (!loader.RegisteredInterfaces().empty()) {
        __builtin_trap(); // a refused file registers nothing
    }
    platform::ResetRegistry();
    if (platform::OpenRegistryKeyCount() != 0) {
        __builtin_trap();
    }
    return 0;
}
