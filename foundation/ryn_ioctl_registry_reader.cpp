/*
 * Fixes the ioctl reader to the audio DSP's interface class and reference name.
 */
#include "foundation/ryn_ioctl_registry_reader.h"

RynIoctlRegistryReader::RynIoctlRegistryReader(OZLLogger::ILogger* logger)
    : IoctlRegistryReader(logger, kAudioDspInterfaceClass, kAudioDspReferenceName)
{
}
