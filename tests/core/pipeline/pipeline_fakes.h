/*
 * Surrounds the pipeline with doubles that a test scripts beforehand and inspects afterwards. The
 * gmock classes answer from expectations, while the hand-written fakes count calls in public
 * fields and answer from values the test sets. Process can run on another thread than the test's,
 * so the two buffer fakes pair a mutex with a condition variable, and a test waits for a count
 * instead of sleeping. Those counts run on from construction; Reset does not clear them.
 */
#pragma once
// Stand-ins for the neighbours of the pipeline and the builder.
#include <gmock/gmock.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/diagnostics/i_diagnostics_factory.h"
#include "core/diagnostics/i_dump_writer.h"
#include "core/diagnostics/i_kpd_statistics.h"
#include "core/diagnostics/i_kpd_statistics_factory.h"
#include "core/reference/reference_buffer.h"
#include "core/results/verification_result_waiter.h"
#include "core/wakeword/i_wwe_module.h"
#include "quorane/speech_metadata.h"

namespace pipeline_test {

class MockWweModule : public IWweModule {
public:
    // Without these defaults gmock would answer false for the bool methods, so an unscripted
    // module would look disarmed and seem to refuse its buffers. ON_CALL sets no expectation: a
    // test can override a single answer and need not see any of the calls.
    explicit MockWweModule(const GUID& id) : id_(id)
    {
        ON_CALL(*this, IsArmed()).WillByDefault(testing::Return(true));
        ON_CALL(*this, Arm()).WillByDefault(testing::Return(STATUS_SUCCESS));
        ON_CALL(*this, Reset()).WillByDefault(testing::Return(STATUS_SUCCESS));
        ON_CALL(*this, SetBuffers(testing::_, testing::_)).WillByDefault(testing::Return(true));
        ON_CALL(*this, WaitForEngine(testing::_)).WillByDefault(testing::Return(true));
    }
    const GUID& GetModuleId() override { return id_; }
    MOCK_METHOD(bool, SetBuffers, (ICircularBuffer*, ICircularBuffer*), (override));
    MOCK_METHOD(void, NotifyDataAvailable, (bool), (override));
    MOCK_METHOD(void, OnReferenceSignalLevelChanged, (SignalLevel, const uint64_t&), (override));
    MOCK_METHOD(NTSTATUS, Reset, (), (override));
    MOCK_METHOD(const GUID&, GetVendorId, (), (override));
    MOCK_METHOD(NTSTATUS, UpdateConfiguration,
                (const tWAVEFORMATEX&, const tWAVEFORMATEX&, const void*, const uint64_t&), (override));
    MOCK_METHOD(NTSTATUS, Arm, (), (override));
    MOCK_METHOD(void, Disarm, (), (override));
    MOCK_METHOD(bool, IsArmed, (), (override));
    MOCK_METHOD(bool, WaitForEngine, (std::chrono::steady_clock::time_point), (override));
    MOCK_METHOD(void, HoldEngineCalls, (), (override));
    MOCK_METHOD(void, ResumeEngineCalls, (), (override));
    MOCK_METHOD(std::vector<RingReading>, GetRingReadings, (), (override));

private:
    GUID id_;
};

// A reference buffer that only records what the pipeline asks of it.
class FakeReferenceBuffer : public ReferenceBuffer {
public:
    FakeReferenceBuffer() : ReferenceBuffer(nullptr, nullptr, nullptr, nullptr, 160) {}
    ICircularBuffer* GetBuffer() override { return buffer_; }
    void Process() override
    {
        // The count changes under the lock that WaitProcessed holds while it tests its condition,
        // so a wake-up cannot fall between that test and the wait.
        std::lock_guard<std::mutex> hold(processLock_);
        ++processed;
        processChanged_.notify_all();
    }
    // Waits (with a generous bound) until Process has run `count` times.
    bool WaitProcessed(int count)
    {
        std::unique_lock<std::mutex> hold(processLock_);
        // After two runs WaitProcessed(2) returns at once; the next run is awaited with 3. A run
        // that never comes gives false after the bound rather than a hang.
        return processChanged_.wait_for(hold, std::chrono::seconds(10), [&] { return processed >= count; });
    }
    bool Reset() override
    {
        ++resets;
        return resetAnswer;
    }
    void Stop() override { ++stops; }
    uint64_t GetReadPosition() const override { return readPosition; }
    void Configure(ICircularBuffer* input, const tWAVEFORMATEX (&)[4]) override { configuredInput = input; }
    void AddListener(const Listener& listener, const GUID& id) override { listeners[id] = listener; }
    void RemoveListener(const GUID& id) override
    {
        if (id == GUID_NULL) {
            listeners.clear();
        } else {
            listeners.erase(id);
        }
    }

    ICircularBuffer* buffer_ = nullptr;
    std::atomic<int> processed{0};
    std::atomic<int> stops{0};
    int resets = 0;
    bool resetAnswer = true;
    ICircularBuffer* configuredInput = nullptr;
    std::map<GUID, Listener, GuidByteLess> listeners;
    // Past any write position: the module leaves nothing of the capture unread.
    uint64_t readPosition = std::numeric_limits<uint64_t>::max();

private:
    std::mutex processLock_;
    std::condition_variable processChanged_;
};

// A buffer module whose Process can be held until the test lets it go, and
// which records whether two Process calls ever overlapped.
class GatedBufferModule : public IBufferProcessingModule {
public:
    explicit GatedBufferModule(const GUID& id) : id_(id) {}
    const GUID& GetModuleId() const override { return id_; }
    ICircularBuffer* GetBuffer() override { return nullptr; }
    void Process() override
    {
        // Counted before the lock is taken, so two calls that the lock would merely queue behind
        // each other can still show as an overlap.
        if (++running_ > 1) {
            overlapped = true;
        }
        std::unique_lock<std::mutex> hold(lock_);
        ++started_;
        changed_.notify_all();
        // The wait gives up lock_, so Open and the Wait methods can get in while a call is held.
        // With the gate open it passes straight through.
        changed_.wait(hold, [this] { return !gated_; });
        ++finished_;
        // Still under the lock: once WaitFinished has returned, the finished call no longer counts
        // as running, and a following Process is not taken for an overlap.
        --running_;
        changed_.notify_all();
    }
    bool Reset() override
    {
        ++resets;
        return true;
    }
    void Stop() override { ++stops; }
    uint64_t GetReadPosition() const override { return readPosition; }

    void Close()
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Holds only calls that have yet to pass the gate, so close it before Process starts:
        // Close, start the run, WaitStarted(1), check, Open, WaitFinished(1). A held call has no
        // time limit of its own and stays until Open.
        gated_ = true;
    }
    void Open()
    {
        std::lock_guard<std::mutex> hold(lock_);
        // A held call tests the gate again as it wakes, so a Close right after Open can catch it
        // once more; WaitFinished in between rules that out.
        gated_ = false;
        changed_.notify_all();
    }
    bool WaitStarted(int count)
    {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, std::chrono::seconds(10), [&] { return started_ >= count; });
    }
    bool WaitFinished(int count)
    {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, std::chrono::seconds(10), [&] { return finished_ >= count; });
    }
    int Finished()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return finished_;
    }

    std::atomic<bool> overlapped{false};
    std::atomic<int> stops{0};
    int resets = 0;
    // Past any write position: the module leaves nothing of the capture unread.
    uint64_t readPosition = std::numeric_limits<uint64_t>::max();

private:
    GUID id_;
    std::mutex lock_;
    std::condition_variable changed_;
    bool gated_ = false;
    int started_ = 0;
    int finished_ = 0;
    std::atomic<int> running_{0};
};

class MockWaiter : public VerificationResultWaiter {
public:
    MockWaiter() : VerificationResultWaiter(nullptr, 0) {}
    MOCK_METHOD(NTSTATUS, Wait, (VerifyStatusRecord*), (override));
    // The pipeline waits until its request's deadline; the tests script the wait alone.
    NTSTATUS Wait(VerifyStatusRecord* out, const std::optional<std::chrono::steady_clock::time_point>&) override
    {
        // One expectation on the single-argument Wait thus serves both forms. The deadline is
        // dropped, so a timeout has to be scripted as a returned status.
        return Wait(out);
    }
    MOCK_METHOD(void, Reset, (), (override));
    MOCK_METHOD(void, AddKeyPhrase, (const GUID&), (override));
    MOCK_METHOD(void, RemoveKeyPhrase, (const GUID&), (override));
};

class MockStatistics : public IKpdStatistics {
public:
    MOCK_METHOD(void, OnMetadata, (const KalvoSpeechMetadataEx&), (override));
    MOCK_METHOD(void, OnStatus, (const VerifyStatusRecord&), (override));
    MOCK_METHOD(void, Flush, (), (override));
};

// Counts the bytes written to every dump it hands out.
class CountingDiagnostics : public IDiagnosticsFactory {
public:
    class Writer : public IDumpWriter {
    public:
        explicit Writer(CountingDiagnostics* owner) : owner_(owner) {}
        int32_t Write(const uint8_t*, const uint32_t* size) override
        {
            // Adds to one total over all writers, through a borrowed pointer: the factory must
            // outlive the writers it made.
            owner_->bytesWritten += *size;
            return 0;
        }

    private:
        CountingDiagnostics* owner_;
    };

    std::unique_ptr<IDumpWriter> CreateDumpWriter(const tWAVEFORMATEX*, const std::string& name) override
    {
        names.push_back(name);
        return std::make_unique<Writer>(this);
    }
    std::shared_ptr<PerformanceLogger> GetPerformanceLogger(const GUID&) override { return nullptr; }

    std::vector<std::string> names;
    std::atomic<uint64_t> bytesWritten{0};
};

inline GUID PhraseGuid(uint8_t n)
{
    // n goes into the first field and the last byte: PhraseGuid(1) starts with 0x10000001 and ends
    // in 1. Even n = 0 differs from GUID_NULL, which RemoveListener takes as all listeners.
    return GUID{0x10000000u + n, 0x1111, 0x2222, {0, 0, 0, 0, 0, 0, 0, n}};
}

} // namespace pipeline_test
