#pragma once
// The capture format a configuration states: what the system expects of every
// capture frame.
#include <cstdint>
#include <optional>

namespace verify_tool {

struct CaptureFormat {
    uint16_t microphones = 0;
    uint16_t reference = 0;
    uint32_t sampleRate = 0;
    uint8_t containerBits = 16;
};

// A reference count given on the command line must be the configuration's;
// throws a VerifyError when it is not.
void CheckReferenceCount(std::optional<uint16_t> given, uint16_t configured);

} // namespace verify_tool
