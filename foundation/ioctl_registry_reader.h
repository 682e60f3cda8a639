#pragma once
// Reads values under the registry key of a device interface, found by its
// interface class and a reference string contained in its path. The path of
// the first interface found is kept for the reader's life.
#include <string>

#include "foundation/registry_reader.h"
#include "platform/registry.h"
#include "platform/types.h"

class IoctlRegistryReader : public RegistryReader {
public:
    // referenceName is matched in lower case.
    IoctlRegistryReader(OZLLogger::ILogger* logger, const GUID& interfaceClass, const std::wstring& referenceName);

    // The interface's key (searching for the interface the first time), or a
    // configuration-manager result.
    int OpenRegistryKey(HKEY* key) override;

    // The first interface of the class (present or not) whose path contains
    // the reference name in any letter case; path receives it as listed.
    CONFIGRET GetDeviceInterfaceName(std::wstring& path);

private:
    GUID interfaceClass_;
    std::wstring referenceName_;
    std::wstring devicePath_;
};
