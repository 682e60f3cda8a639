#pragma once
// The wake-word module of one phrase.
#include <chrono>
#include <cstdint>
#include <vector>

#include "core/buffers/ring_reading.h"
#include "core/wakeword/i_data_processing_module.h"
#include "platform/types.h"

class IWweModule : public IDataProcessingModule {
public:
    ~IWweModule() override = default;
    // The engine DLL's vendor GUID.
    virtual const GUID& GetVendorId() = 0;
    // The preprocessed-output format, the reference format at the output
    // width, and the phrase's configuration data. 0 or 0xC0000001.
    virtual NTSTATUS UpdateConfiguration(const tWAVEFORMATEX& primary, const tWAVEFORMATEX& reference,
                                         const void* data, const uint64_t& size) = 0;
    virtual NTSTATUS Arm() = 0;
    virtual void Disarm() = 0;
    virtual bool IsArmed() = 0;
    // Waits at most until deadline for an engine call of the module's worker
    // to return; false when one is still in progress then. Call it after
    // HoldEngineCalls, so that the worker cannot start another one.
    virtual bool WaitForEngine(std::chrono::steady_clock::time_point deadline) = 0;
    // Keeps the worker from starting another engine call until Reset or
    // ResumeEngineCalls; a call in progress goes on. A worker with a backlog
    // would otherwise go from one call straight into the next.
    virtual void HoldEngineCalls() = 0;
    virtual void ResumeEngineCalls() = 0;
    // The rings the worker reads while the module is armed, each with the
    // position it reads next; none while it is not armed. Taken without
    // waiting for an engine call; a position may trail the worker's, never
    // lead it.
    virtual std::vector<RingReading> GetRingReadings() = 0;
};
