/*
 * Zeroes callgrind's counters on construction and dumps them at the first Close; built without the
 * valgrind header, it only tracks whether the window is open.
 */
#include "bench/support/instruction_window.h"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define QUORANE_BENCH_CALLGRIND 1
#endif

namespace bench {

InstructionWindow::InstructionWindow()
{
#ifdef QUORANE_BENCH_CALLGRIND
    CALLGRIND_ZERO_STATS;
#endif
}

void InstructionWindow::Close(const std::string& label)
{
    if (!open_) {
        return;
    }
    open_ = false;
#ifdef QUORANE_BENCH_CALLGRIND
    CALLGRIND_DUMP_STATS_AT(label.c_str());
#else
    (void)label;
#endif
}

} // namespace bench
