#pragma once
// The one process-wide object behind both hosts: the exports and the device
// I/O control dispatch end in its methods, which forward to the controller
// while the manager is initialised. It owns the roots of the object graph.
// Its operations run one at a time, whichever host and thread they come from:
// the graph below it takes no lock of its own, and the device queue presents
// requests in parallel. A Verify holds the manager until it answers.
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/buffers/i_circular_buffer_factory.h"
#include "core/control/md5_calc.h"
#include "core/control/i_qv_control.h"
#include "core/diagnostics/diagnostics_hub.h"
#include "core/preprocessing/preprocessing_wrapper_factory.h"
#include "core/results/key_phrase_tracker.h"
#include "core/wakeword/wwe_dll_table.h"
#include "foundation/i_log_sink.h"
#include "foundation/i_settings_provider.h"
#include "foundation/logger.h"
#include "platform/types.h"

class VerificationManager {
public:
    VerificationManager() = default;
    // Releases what is left, the controller first and the logger after
    // everything that logs through it.
    ~VerificationManager();

    VerificationManager(const VerificationManager&) = delete;
    VerificationManager& operator=(const VerificationManager&) = delete;

    // Builds the object graph when not initialised; objects passed in replace
    // the default ones. The outcome shows later as the forwarding statuses.
    void Initialize(std::unique_ptr<PreprocessingWrapperFactory> ppWrappers, std::unique_ptr<WweDllTable> wweDlls);
    // Releases the controller, tracker, buffer factory and settings provider.
    void Cleanup();

    // Answers 0x80000011 when an engine call in progress kept the graph from
    // resetting within the time-out: the reset is then carried out before the
    // next request. Any other failure of the reset is not reported.
    NTSTATUS Reset();
    NTSTATUS SetArmed(const uint8_t* record, uint64_t size);
    NTSTATUS UpdateQvConfiguration(const uint8_t* data, uint64_t size);
    NTSTATUS UpdateMicGeoConfiguration(const uint8_t* data, uint64_t size);
    NTSTATUS UpdatePPConfiguration(const uint8_t* data, uint64_t size);
    NTSTATUS UpdateReferenceWovConfiguration(const uint8_t* data, uint64_t size);
    NTSTATUS UpdateWovConfiguration(const uint8_t* data, uint64_t size);
    NTSTATUS Verify(const uint8_t* input, uint64_t inputSize, uint8_t* output, uint64_t outputSize,
                    uint64_t* bytesReturned);
    NTSTATUS VerifyWithoutInput(uint8_t* output, uint64_t outputSize, uint64_t* bytesReturned);
    NTSTATUS GetParameter(const uint8_t* request, uint64_t requestSize, uint8_t* reply, uint64_t replySize,
                          uint64_t* bytesReturned);

    bool IsInitialized() const
    {
        const std::lock_guard<std::mutex> guard(operationLock_);
        return initialized_;
    }

private:
    friend class VerificationManagerTestAccess;

    // Empties every owning field in the destructor's order.
    void ReleaseAll() noexcept;
    void BuildGraph(std::unique_ptr<PreprocessingWrapperFactory>& ppWrappers, std::unique_ptr<WweDllTable>& wweDlls);

    // Held by every operation from its entry trace to its exit trace.
    mutable std::mutex operationLock_;
    std::vector<std::unique_ptr<ILogSink>> sinks_;
    std::unique_ptr<OZLLogger::Logger> logger_;
    std::unique_ptr<KeyPhraseTracker> keyPhraseTracker_;
    std::unique_ptr<ICircularBufferFactory> circularBufferFactory_;
    std::unique_ptr<IQvControl> controller_;
    std::unique_ptr<ISettingsProvider> settings_;
    std::unique_ptr<DiagnosticsHub> diagnosticsHub_;
    std::unique_ptr<MD5Calc> md5Calc_;
    uint8_t wovBufferSeconds_ = 10;
    uint64_t referenceRingCapacity_ = 640000;
    bool initialized_ = false;
};

// The manager of this process. It exists from module load to unload.
VerificationManager& GetVerificationManager();
