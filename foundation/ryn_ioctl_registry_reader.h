#pragma once
// Reads values under the device-interface key of the audio DSP driver, which
// holds the wake-word engine map.
#include "foundation/ioctl_registry_reader.h"

// The audio DSP driver's device-interface class and the reference string of
// its interface.
inline constexpr GUID kAudioDspInterfaceClass = {
    0x5C2E81A4, 0x93D7, 0x4B1F, {0xA6, 0x0E, 0x3F, 0x71, 0xC8, 0x24, 0xD9, 0x5B}};
inline constexpr const wchar_t* kAudioDspReferenceName = L"kalvoapp2audiodspiface";

class RynIoctlRegistryReader : public IoctlRegistryReader {
public:
    explicit RynIoctlRegistryReader(OZLLogger::ILogger* logger);
};
