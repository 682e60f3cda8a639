#pragma once
// Finds topology files in the "Cfg" folder under the base driver path and
// reads each whole into a tagged block. Keeps no state: every Load reads the
// file anew.
#include <string>

#include "core/preprocessing/i_topology_file_loader.h"
#include "foundation/i_settings_provider.h"

class TopologyFileLoader : public ITopologyFileLoader {
public:
    explicit TopologyFileLoader(ISettingsProvider* settings);

    NTSTATUS Load(const uint16_t* micChannels, const uint8_t* aec, MemoryBlockRecord* out) override;

private:
    NTSTATUS BuildPath(const uint16_t* micChannels, const uint8_t* aec, std::wstring* path);

    ISettingsProvider* settings_;
};
