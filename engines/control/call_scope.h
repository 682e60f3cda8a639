#pragma once
// Brackets one per-instance engine call in the control library's records:
// the control's Enter on construction, its Leave on destruction, so that a
// call is counted as running for exactly as long as the entry point runs.
#include <cstdint>

namespace engine_control {

template <typename Call, void (*Enter)(uint32_t, Call), void (*Leave)(uint32_t, Call)>
class CallScope {
public:
    CallScope(uint32_t number, Call call) : number_(number), call_(call) { Enter(number, call); }
    ~CallScope() { Leave(number_, call_); }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

private:
    uint32_t number_;
    Call call_;
};

} // namespace engine_control
