#pragma once
// Runs one verification at a time over the modules of one configuration: the
// speech goes into the capture ring, every buffer module processes it as one
// task of its own, and the caller's thread waits for the verdict of the armed
// wake-word modules. Takes no lock: its callers never overlap its operations.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/buffers/verify_data_parser_factory.h"
#include "core/buffers/wov_circular_buffer.h"
#include "core/diagnostics/i_diagnostics_factory.h"
#include "core/diagnostics/i_dump_writer.h"
#include "core/diagnostics/i_kpd_statistics.h"
#include "core/pipeline/buffer_module_task.h"
#include "core/pipeline/i_verification_pipeline.h"
#include "core/pipeline/speech_room_check.h"
#include "core/reference/i_buffer_processing_module.h"
#include "core/reference/reference_buffer.h"
#include "core/results/verification_result_waiter.h"
#include "core/speakerid/sid_module.h"
#include "core/wakeword/i_wwe_module.h"
#include "platform/types.h"

// A buffer-processing task that did not end in time after its stop.
inline constexpr NTSTATUS STATUS_BUFFER_TASK_TIMEOUT = static_cast<NTSTATUS>(0xC0190007u);

class VerificationPipeline : public IVerificationPipeline {
public:
    // referenceBuffer, waiter, diagnostics and parserFactory are borrowed and
    // must outlive the pipeline; the rest is taken over.
    VerificationPipeline(ReferenceBuffer* referenceBuffer, VerificationResultWaiter* waiter,
                         IDiagnosticsFactory* diagnostics, std::unique_ptr<WovCircularBuffer>&& captureRing,
                         std::unique_ptr<IKpdStatistics>&& statistics,
                         std::vector<std::unique_ptr<IBufferProcessingModule>>&& ppModules,
                         std::vector<std::unique_ptr<IWweModule>>&& wweModules,
                         std::vector<std::unique_ptr<SidModule>>&& sidModules, const tWAVEFORMATEX* captureFormat,
                         VerifyDataParserFactory* parserFactory);
    ~VerificationPipeline() override;

    VerificationPipeline(const VerificationPipeline&) = delete;
    VerificationPipeline& operator=(const VerificationPipeline&) = delete;

    NTSTATUS Arm(const GUID& phraseId) override;
    NTSTATUS Disarm(const GUID& phraseId) override;
    // When a request that begins now gives up; none when the processing
    // time-out is 0 (every wait is then without limit).
    using Deadline = std::optional<std::chrono::steady_clock::time_point>;
    Deadline RequestDeadline() const;

    // A fresh deadline for the request.
    NTSTATUS Verify(const uint8_t* data, const uint64_t* size, uint8_t* out, const uint64_t* outSize,
                    uint64_t* bytesReturned) override;
    // Every wait of the request ends by deadline, which the caller may have
    // taken before its own waits for the same request.
    NTSTATUS Verify(const Deadline& deadline, const uint8_t* data, const uint64_t* size, uint8_t* out,
                    const uint64_t* outSize, uint64_t* bytesReturned);
    NTSTATUS Reset() override;

    // Keeps every wake-word worker from starting another engine call, until
    // the wake-word modules are reset or ResumeEngineCalls.
    void HoldEngineCalls();
    void ResumeEngineCalls();
    // Waits, at most until deadline, until no task of an earlier request runs
    // and no wake-word worker is inside its engine: stopping, resetting or
    // releasing the graph would wait for them. Call it after HoldEngineCalls.
    // False when one still is then. Without a deadline only the tasks are
    // waited for, without limit.
    bool WaitUntilIdle(const Deadline& deadline);

private:
    NTSTATUS CheckArguments(const uint8_t* data, const uint64_t* size, const uint8_t* out,
                            const uint64_t* outSize) const;
    bool AnyArmed() const;
    IWweModule* FindWweModule(const GUID& phraseId) const;
    // Runs the parsed request; a standard exception passes to Verify.
    NTSTATUS Process(const Deadline& deadline, const uint8_t* data, const uint64_t* size, uint8_t* out,
                     const uint64_t* outSize, uint64_t* bytesReturned);
    // Refuses speech that ends inside a frame, or that would overwrite
    // audio a reader of any ring it reaches has not read yet.
    NTSTATUS CheckSpeech(uint64_t speechSize);
    // Refuses a request without speech whose end of the stream would
    // overwrite what a reader has not read yet.
    NTSTATUS CheckStreamEnd();
    static bool WaitForTask(BufferModuleTask& task, const Deadline& deadline);
    // Waits for every task still running from an earlier request, at most
    // until deadline: an engine call that does not return holds its task.
    // False when a task still runs then.
    bool WaitForTasks(const Deadline& deadline);
    // False when the reference task did not end by deadline; the other tasks
    // are then not started.
    bool StartTasks(const Deadline& deadline);
    NTSTATUS StopBufferModules();

    const std::chrono::milliseconds taskWait_{10};
    std::vector<IBufferProcessingModule*> bufferModules_;
    ReferenceBuffer* const referenceBuffer_;
    VerificationResultWaiter* const waiter_;
    IDiagnosticsFactory* const diagnostics_;
    std::unique_ptr<WovCircularBuffer> captureRing_;
    std::unique_ptr<IKpdStatistics> statistics_;
    std::unique_ptr<IDumpWriter> rawDump_;
    std::vector<std::unique_ptr<IBufferProcessingModule>> ppModules_;
    std::vector<std::unique_ptr<IWweModule>> wweModules_;
    std::vector<std::unique_ptr<SidModule>> sidModules_;
    // One per buffer module, in the same order.
    std::vector<std::unique_ptr<BufferModuleTask>> tasks_;
    tWAVEFORMATEX captureFormat_;
    VerifyDataParserFactory* const parserFactory_;
    bool firstMetadata_ = true;
    // Whether a request fits every ring it fills; reads the rings and the
    // module lists above.
    const SpeechRoomCheck roomCheck_;
};
