#pragma once
// A part of the diagnostics that the hub drives: told of every Verify, every
// new session and every change of the diagnostics flags.
#include <cstdint>

class IDiagnosticsComponent {
public:
    virtual ~IDiagnosticsComponent() = default;
    virtual void OnVerifyDone() = 0;
    virtual void OnNewSession() = 0;
    virtual void SetSessionId(uint64_t session) = 0;
    // Bit 0 WAV dumps, bit 2 timing lines; each component takes its own bit.
    virtual void SetFlags(uint8_t flags) = 0;
};
