// The speaker-identification module between a worker that reports like a
// wake-word worker and the real result waiter, with resets and waits on the
// caller's thread: every cycle's verdict carries that cycle's one
// identification, and the sanitizers see the module lock taken before the
// waiter's.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "core/buffers/circular_buffer.h"
#include "core/results/key_phrase_tracker.h"
#include "core/results/verification_result_waiter.h"
#include "core/speakerid/sid_module.h"
#include "foundation/host_memory.h"
#include "tests/fixtures/wake_word_fakes.h"

namespace {

constexpr GUID kPhrase = {0xC0FFEE00, 0x1234, 0x5678, {0x9A, 0xBC, 0xDE, 0xF0, 0x11, 0x22, 0x33, 0x44}};
constexpr GUID kVendor = {0x70FC3A9A, 0xD1BE, 0x43F6, {0x97, 0x2C, 0x62, 0xC9, 0x06, 0x2E, 0x26, 0x07}};
constexpr uint32_t kCycles = 200;

// Names the speaker after the number of identifications since the last reset
// plus the cycle it was told, so a second identification in one cycle shows.
class CountingInstance : public ISidInstance {
public:
    explicit CountingInstance(std::atomic<uint32_t>* cycle) : cycle_(cycle) {}
    int32_t UpdateConfiguration(const tWAVEFORMATEX&, const uint8_t*, uint64_t) override { return 0; }
    int32_t Identify(const uint8_t* data, uint64_t size, uint64_t, uint64_t,
                     _Kalv_QV_Speaker_Identify_Status& result) override
    {
        // Touches the audio, as an engine reads it.
        uint32_t sum = 0;
        for (uint64_t i = 0; i < size; ++i) {
            sum += data[i];
        }
        result = {static_cast<uint8_t>(sum > 0 ? 1 : 0), cycle_->load() % 100 + 100 * identified_, 0.5f};
        ++identified_;
        return 0;
    }
    int32_t Reset() override
    {
        identified_ = 0;
        return 0;
    }
    const GUID& GetVendorId() override { return kVendor; }

private:
    std::atomic<uint32_t>* cycle_;
    uint32_t identified_ = 0;
};

VerifyStatusRecord Record(uint32_t code)
{
    VerifyStatusRecord record = DefaultVerifyStatusRecord();
    record.VerifyStatus = wake_word_test::StatusOf(code, 0.7f, 1, 3);
    record.DetectedVaId = kVendor;
    record.DetetedVaPhraseId = kPhrase;
    return record;
}

TEST(SidModuleStressTest, EveryCycleIsIdentifiedOnceAndReachesTheWaiter)
{
    SetAllocationMode(GetAllocationMode(), false);
    KeyPhraseTracker tracker;
    VerificationResultWaiter waiter(&tracker, 10000);
    wake_word_test::RecordingDiagnostics diagnostics;
    std::atomic<uint32_t> cycle{0};
    SidModule module(kPhrase, &waiter, std::make_unique<CountingInstance>(&cycle), &diagnostics);
    CircularBuffer ring(64000);
    const std::vector<uint8_t> audio(3200, 3);
    ASSERT_EQ(ring.Write(audio.data(), audio.size()), 0);
    const tWAVEFORMATEX format{WAVE_FORMAT_PCM, 1, 16000, 32000, 2, 16, 0};
    ASSERT_EQ(module.UpdateConfiguration(format, nullptr, 0), STATUS_SUCCESS);
    ASSERT_TRUE(module.SetBuffers(nullptr, &ring));
    waiter.AddKeyPhrase(kPhrase);

    std::mutex lock;
    std::condition_variable go;
    uint32_t released = 0; // cycles the worker may report
    bool stop = false;
    std::thread worker([&] {
        for (uint32_t done = 0;; ++done) {
            {
                std::unique_lock<std::mutex> hold(lock);
                go.wait(hold, [&] { return stop || released > done; });
                if (stop) {
                    return;
                }
            }
            module.OnVerifyStatus(Record(7));
            module.OnVerifyStatus(Record(7)); // dropped
            module.OnVerifyStatus(Record(5));
        }
    });

    for (uint32_t n = 0; n < kCycles; ++n) {
        cycle = n;
        waiter.Reset();
        ASSERT_EQ(module.Reset(), STATUS_SUCCESS);
        {
            std::lock_guard<std::mutex> hold(lock);
            ++released;
        }
        go.notify_one();
        VerifyStatusRecord verdict{};
        ASSERT_EQ(waiter.Wait(&verdict), STATUS_SUCCESS) << n;
        EXPECT_EQ(uint32_t{verdict.VerifyStatus.Status}, 7u) << n;
        EXPECT_EQ(uint32_t{verdict.VerifyStatus.SpeakerId}, n % 100) << n;
    }
    {
        std::lock_guard<std::mutex> hold(lock);
        stop = true;
    }
    go.notify_one();
    worker.join();
}

} // namespace
