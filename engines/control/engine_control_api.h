#pragma once
// Symbols of the engine control library seen by the engines and the tests.
#define ENGINE_CONTROL_API __attribute__((visibility("default")))
