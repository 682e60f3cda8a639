#pragma once
// What the control library counts of every stand-in engine DLL variant.
#include <cstdint>

namespace engine_control {

struct DllRecord {
    uint32_t loads = 0; // times the DLL was loaded
    uint32_t unloads = 0;
    uint32_t apiVersionCalls = 0;
    uint32_t buildVersionCalls = 0;
};

} // namespace engine_control
