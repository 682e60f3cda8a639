#pragma once
// Verifies one phrase: a long-lived worker reads the primary (preprocessed)
// and the reference stream chunk pair by chunk pair from their rings while the
// module is armed, hands each pair to the engine instance and each status to
// the result tracker, and has the tracker report when the stream has ended.
// Every pair is also written to two WAV dumps.
//
// Locks, always taken in this order: the interface lock (the configuration
// calls), then the chunk lock (held by the worker for one whole chunk pair),
// then the state lock (the armed flag, arming's read positions and the notices
// not yet taken by the worker), which is never held while taking another.
// Disarming clears the armed flag and then takes and releases the chunk lock,
// so when it returns no pair is in progress. A hold stops the worker the same
// way without taking the lock, so that a reset can wait for a call in
// progress within its time-out.
//
// The end of a stream: every end notice the worker takes is acted on once,
// after the pairs that were in the rings when it was taken. The stream of the
// arming is then reported, or, once a read or a step of the worker has failed,
// answered with that failure until the module is disarmed.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/buffers/i_circular_buffer.h"
#include "core/diagnostics/i_diagnostics_factory.h"
#include "core/diagnostics/i_dump_writer.h"
#include "core/diagnostics/performance_logger.h"
#include "core/results/i_verify_status_sink.h"
#include "core/wakeword/i_verify_result_tracker.h"
#include "core/wakeword/i_wwe_instance.h"
#include "core/wakeword/i_wwe_module.h"
#include "foundation/event.h"

class WweModule : public IWweModule {
public:
    WweModule(const GUID& phraseId, IVerifyStatusSink* sink, std::unique_ptr<IVerifyResultTracker>&& tracker,
              std::unique_ptr<IWweInstance>&& instance, IDiagnosticsFactory* diagnostics);
    // Stops the worker and returns only once it has ended.
    ~WweModule() override;

    WweModule(const WweModule&) = delete;
    WweModule& operator=(const WweModule&) = delete;

    const GUID& GetModuleId() override;
    bool SetBuffers(ICircularBuffer* reference, ICircularBuffer* primary) override;
    void NotifyDataAvailable(bool last) override;
    void OnReferenceSignalLevelChanged(SignalLevel level, const uint64_t& position) override;
    NTSTATUS Reset() override;
    const GUID& GetVendorId() override;
    NTSTATUS UpdateConfiguration(const tWAVEFORMATEX& primary, const tWAVEFORMATEX& reference, const void* data,
                                 const uint64_t& size) override;
    NTSTATUS Arm() override;
    void Disarm() override;
    bool IsArmed() override;
    bool WaitForEngine(std::chrono::steady_clock::time_point deadline) override;
    void HoldEngineCalls() override;
    void ResumeEngineCalls() override;
    std::vector<RingReading> GetRingReadings() override;

    // How long the destructor waits for the worker before it says so.
    static constexpr uint64_t kWorkerStopWarningMs = 1000;
    // How often WaitForEngine looks whether the worker is out of its engine.
    static constexpr std::chrono::milliseconds kEnginePollInterval{1};

private:
    // What the worker takes from the notices at one wake.
    struct WorkerNotice {
        uint64_t arming = 0;      // the arming the notices belong to
        bool streamEnded = false; // an end notice came among them
    };

    void ArmAt(uint64_t position);
    void DisarmInternal();
    // The armed flag and the arming it belongs to, read together.
    bool IsArmedAt(uint64_t& generation);
    // Call with the chunk lock held.
    bool ChunksFitRings() const;
    uint64_t CountChunkPairs();
    bool ReadChunk(ICircularBuffer* ring, uint64_t position, uint64_t size, std::unique_ptr<uint8_t[]>& scratch,
                   const uint8_t*& chunk);
    void DumpChunkPair(const uint8_t* primary, const uint8_t* reference);
    // Verifies the next pair; false when a read failed (the failure is kept).
    bool ProcessChunkPair();
    // Waits until a notice has come since the last one taken, and takes it;
    // false once the module is stopping.
    bool TakeNotice(WorkerNotice& notice);
    // Call with the chunk lock held. Still armed, in that arming, and not stopping.
    bool IsArmedIn(uint64_t arming);
    // Call with the chunk lock held. Verifies the next pair; false when the
    // stream has failed (the failure is kept).
    bool VerifyChunkPair();
    // Call with the chunk lock held. Reports the end of the stream, or the
    // failure that ended it.
    void EndStream();
    // Call with the chunk lock held. Gives the stream of this arming up.
    void FailStream(const std::string& message);
    void WorkerLoop();

    const GUID id_;
    const std::wstring idText_;
    IVerifyStatusSink* const sink_;
    std::unique_ptr<IVerifyResultTracker> tracker_;
    std::unique_ptr<IWweInstance> instance_;
    bool armed_ = false;         // state lock
    uint64_t armGeneration_ = 0; // state lock; counts the armings
    bool buffersSet_ = false;    // interface lock
    bool configured_ = false;    // interface lock
    // State lock: a notice has come since the worker last took them, one of
    // them an end notice; the worker waits on the event (a notice sets it).
    bool noticePending_ = false;
    bool streamEndPending_ = false;
    bool workerWaiting_ = false;
    // Chunk lock: why the stream of this arming was given up; it answers every
    // end of the stream until the module is disarmed.
    bool streamFailed_ = false;
    std::string streamFailure_;
    std::atomic<bool> stopping_{false};
    // Set by HoldEngineCalls, cleared by Reset and ResumeEngineCalls: while
    // it is set the worker starts no chunk pair and no end of a stream.
    std::atomic<bool> held_{false};
    std::mutex stateLock_;
    std::mutex chunkLock_;
    // Counts the worker's releases of the chunk lock: a change shows that the
    // engine call it held the lock for has returned, even when the worker
    // takes the lock again at once for the next pair.
    std::atomic<uint64_t> chunkLockReleases_{0};
    std::mutex interfaceLock_;
    ICircularBuffer* primaryRing_ = nullptr;
    ICircularBuffer* referenceRing_ = nullptr;
    uint64_t primaryBlockAlign_ = 0;
    uint64_t referenceBlockAlign_ = 0;
    // Advanced by the worker under the chunk lock, set by arming under the
    // state lock; atomic so that GetRingReadings does without the chunk lock,
    // which a hung engine call holds.
    std::atomic<uint64_t> primaryReadPosition_{0};
    std::atomic<uint64_t> referenceReadPosition_{0};
    uint64_t primaryChunkSize_ = 0;
    uint64_t referenceChunkSize_ = 0;
    std::unique_ptr<Event> event_;
    std::future<void> worker_;
    std::unique_ptr<uint8_t[]> primaryScratch_; // one chunk each, for chunks that wrap in their ring
    std::unique_ptr<uint8_t[]> referenceScratch_;
    IDiagnosticsFactory* diagnostics_;
    std::unique_ptr<IDumpWriter> primaryDump_;
    std::unique_ptr<IDumpWriter> referenceDump_;
    std::shared_ptr<PerformanceLogger> performanceLogger_;
    tWAVEFORMATEX primaryFormat_{};
    tWAVEFORMATEX referenceFormat_{};
};
