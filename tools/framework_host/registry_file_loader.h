#pragma once
// Loads a registry editor file into the process's registry, as importing it
// on Windows would: keys of HKEY_LOCAL_MACHINE by their path below the hive,
// and device-interface keys
//   [HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Control\DeviceClasses\{class}\##?#<device>\#<reference>\Device Parameters...]
// as an interface of that class, registered present in the device-interface
// table, with the values below its Device Parameters key in the interface's
// own key. A file that does not read or load is refused as a whole: nothing
// of it reaches the registry. So is a key beyond the registry's bounds (512
// levels, names of 255 characters), and a file beyond the bounds of its
// size, at its line.
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/framework_host/registry_file_parser.h"

namespace framework_host {

// The names of all key paths of a file together, below the hive: a key 512
// levels deep counts 512. Each may become a key object of the registry; the
// parser bounds the rest.
inline constexpr size_t kMaxRegistryFileKeyNames = 262144;

class RegistryFileLoader {
public:
    // Reads the file as a file the user named: no FIFO, device or directory
    // (refused by its kind) and no more than 64 MiB. A file that cannot be
    // read is refused with line 0 and a message naming it.
    bool LoadFile(const std::filesystem::path& file);
    bool Load(const std::vector<uint8_t>& bytes);

    const RegistryFileError& Error() const noexcept
    {
        return error_;
    }
    // The paths of the device interfaces the last load registered.
    const std::vector<std::wstring>& RegisteredInterfaces() const noexcept
    {
        return interfaces_;
    }

private:
    RegistryFileError error_;
    std::vector<std::wstring> interfaces_;
};

} // namespace framework_host
