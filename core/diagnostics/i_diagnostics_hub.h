#pragma once
// The diagnostics of the verification core: sessions, switches and the factory.
#include <cstdint>

#include "core/diagnostics/i_diagnostics_factory.h"

class IDiagnosticsHub {
public:
    virtual ~IDiagnosticsHub() = default;
    // The same object for the hub's whole life.
    virtual IDiagnosticsFactory* GetFactory() = 0;
    // Told after every Verify.
    virtual void OnVerifyDone() = 0;
    // Every later timing line carries the next session number.
    virtual void NewSession() = 0;
    // Bit 0 WAV dumps, bit 2 timing lines; other bits are ignored.
    virtual void SetFlags(uint8_t flags) = 0;
};
