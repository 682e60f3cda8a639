#pragma once
// Marks the measured part of a benchmark for callgrind: its counters are
// zeroed when the window opens and dumped, with a label, when it closes. Does
// nothing unless the program runs under valgrind.
#include <string>

namespace bench {

class InstructionWindow {
public:
    InstructionWindow();
    // Dumps the counters since the window opened under label (once).
    void Close(const std::string& label);

private:
    bool open_ = true;
};

} // namespace bench
