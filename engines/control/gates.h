#pragma once
// Named gates: an engine call scripted to wait on a gate blocks until a test
// opens it, so a test can hold an engine inside a call for as long as it needs.
// Gates live in the control library and outlive every engine load.
#include <cstdint>
#include <string>

#include "engines/control/engine_control_api.h"

namespace engine_control {

// An open gate lets every waiter through until it is closed again.
ENGINE_CONTROL_API void OpenGate(const std::string& name);
ENGINE_CONTROL_API void CloseGate(const std::string& name);
// Engine side: waits until the gate is open, at most timeoutMs (0: no limit).
// True when it opened. An unknown gate counts as closed.
ENGINE_CONTROL_API bool WaitForGate(const std::string& name, uint32_t timeoutMs);
// How many callers wait on the gate now.
ENGINE_CONTROL_API uint32_t GateWaiters(const std::string& name);
// Test side: waits until at least count callers wait on the gate, at most
// timeoutMs. True when they do.
ENGINE_CONTROL_API bool WaitForGateWaiters(const std::string& name, uint32_t count, uint32_t timeoutMs);
// Engine-side bound on a gate wait, so that a test that forgets to open a gate
// fails instead of hanging.
inline constexpr uint32_t kGateWaitLimitMs = 30000;
// Engine side: waits on the gate within that bound when one is named (an
// empty name passes at once).
ENGINE_CONTROL_API void WaitIfGated(const std::string& name);

// Closes every gate. Waiters are released only by opening.
ENGINE_CONTROL_API void ResetGates();

} // namespace engine_control
