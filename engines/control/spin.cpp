/*
 * Polls the steady clock until a deadline fixed on entry, so time spent preempted counts as well.
 */
#include "engines/control/spin.h"

#include <chrono>

namespace engine_control {

void SpinFor(uint32_t microseconds)
{
    if (microseconds == 0) {
        return;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(microseconds);
    while (std::chrono::steady_clock::now() < until) {
    }
}

} // namespace engine_control
