#pragma once
// Engine-side stand-in for an engine's own computation: keeps the calling
// thread busy (not asleep) for a set time, so that benchmarks can give the
// stand-in engines a known cost per call.
#include <cstdint>

#include "engines/control/engine_control_api.h"

namespace engine_control {

// Returns once microseconds have passed on the monotonic clock; 0 returns at once.
ENGINE_CONTROL_API void SpinFor(uint32_t microseconds);

} // namespace engine_control
