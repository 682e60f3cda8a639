#pragma once
// SignalLevel reaches the wake-word engines by reference, so its one
// definition lives with the engine contract.
#include "quorane/signal_level.h"
