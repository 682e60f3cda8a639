// Arming, disarming, resetting, reconfiguring and destroying a wake-word
// module while a producer thread feeds its rings. Meant for the tsan preset:
// any unguarded state shows there; here the engine's calls must never overlap
// and every module must stop.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "core/buffers/circular_buffer.h"
#include "core/wakeword/verify_result_tracker.h"
#include "core/wakeword/wwe_module.h"
#include "foundation/host_memory.h"
#include "tests/core/wakeword/fake_wwe_instance.h"

namespace {

using wake_word_test::FakeEngine;
using wake_word_test::FakeWweInstance;
using wake_word_test::RecordingDiagnostics;
using wake_word_test::RecordingSink;

constexpr GUID kPhrase = {0x5EED5EED, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
constexpr tWAVEFORMATEX kPrimary{WAVE_FORMAT_PCM, 2, 16000, 64000, 4, 16, 0};
constexpr tWAVEFORMATEX kReference{WAVE_FORMAT_PCM, 1, 16000, 32000, 2, 16, 0};

// Feeds both rings from its own thread, which starts in the constructor. It holds only references,
// so the rings and the module must live until Join returns.
class Producer {
public:
    Producer(CircularBuffer& primary, CircularBuffer& reference, IDataProcessingModule& module)
        : thread_([&primary, &reference, &module, this] {
              // One 30 ms chunk of each stream: 480 samples at 4 bytes make 1920, and at 2 bytes
              // 960.
              const std::vector<uint8_t> primaryChunk(1920, 0x11);
              const std::vector<uint8_t> referenceChunk(960, 0x22);
              const uint64_t primarySize = primaryChunk.size();
              const uint64_t referenceSize = referenceChunk.size();
              // At most 350 chunks go into rings with room for 400, so one producer cannot
              // overwrite what it wrote first, even for a reader set back to position 0 by Reset.
              for (int chunk = 0; chunk < 350 && !stop_.load(); ++chunk) {
                  primary.Write(primaryChunk.data(), primarySize);
                  reference.Write(referenceChunk.data(), referenceSize);
                  // Chunks 24, 49, 74 and so on end a stream, which gives 14 ends in a full run.
                  module.NotifyDataAvailable(chunk % 25 == 24);
                  // Seven is odd, so the level alternates: silence at chunk 0, sound at 7, silence
                  // at 14.
                  if (chunk % 7 == 0) {
                      module.OnReferenceSignalLevelChanged(chunk % 2 == 0 ? SignalLevel::Silence
                                                                          : SignalLevel::NonSilence,
                                                           static_cast<uint64_t>(chunk));
                  }
              }
          })
    {
    }
    // Destroying a thread that is still joinable would terminate the process.
    ~Producer() { Join(); }
    void Join()
    {
        // Makes a second Join harmless, as when a test joins and the destructor follows.
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    // Only sets the flag, which the thread checks before its next chunk; Join is what waits for
    // it.
    void Stop() { stop_.store(true); }

private:
    std::atomic<bool> stop_{false};
    // Declared after stop_, because members are initialised in order and the thread reads the flag
    // as soon as it runs.
    std::thread thread_;
};

class WweModuleStressTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetAllocationMode(GetAllocationMode(), false);
        // Room for everything a producer writes: a reader that fell a whole
        // ring behind would read bytes being overwritten, which the rings
        // leave to their users to avoid.
        primary_ = std::make_unique<CircularBuffer>(1920 * 400);
        reference_ = std::make_unique<CircularBuffer>(960 * 400);
    }

    // Every module gets its own instance over the one shared engine, so the overlap count covers
    // all modules of a test. The checks are EXPECT because ASSERT cannot be used in a function
    // that returns a value.
    std::unique_ptr<WweModule> MakeModule()
    {
        auto module = std::make_unique<WweModule>(kPhrase, &sink_,
                                                  std::make_unique<VerifyResultTracker>(kPhrase, kPhrase, &sink_),
                                                  std::make_unique<FakeWweInstance>(engine_), &diagnostics_);
        const uint8_t data[1] = {0};
        const uint64_t size = 1;
        EXPECT_EQ(module->UpdateConfiguration(kPrimary, kReference, data, size), STATUS_SUCCESS);
        EXPECT_TRUE(module->SetBuffers(reference_.get(), primary_.get()));
        return module;
    }

    std::shared_ptr<FakeEngine> engine_ = std::make_shared<FakeEngine>();
    RecordingSink sink_;
    RecordingDiagnostics diagnostics_;
    std::unique_ptr<CircularBuffer> primary_;
    std::unique_ptr<CircularBuffer> reference_;
};

TEST_F(WweModuleStressTest, ControlCallsAgainstAProducer)
{
    auto module = MakeModule();
    {
        Producer producer(*primary_, *reference_, *module);
        const uint8_t data[1] = {0};
        const uint64_t size = 1;
        // Each round leaves the module armed, so from the second round on the first Arm meets an
        // armed module and must still succeed.
        for (int round = 0; round < 60; ++round) {
            EXPECT_EQ(module->Arm(), STATUS_SUCCESS);
            // Refused while armed, but the formats it stores are read by the worker's dumps.
            EXPECT_EQ(module->UpdateConfiguration(kPrimary, kReference, data, size), STATUS_UNSUCCESSFUL);
            EXPECT_EQ(module->Reset(), STATUS_SUCCESS);
            EXPECT_TRUE(module->IsArmed());
            module->Disarm();
            EXPECT_EQ(module->UpdateConfiguration(kPrimary, kReference, data, size), STATUS_SUCCESS);
            EXPECT_EQ(module->Arm(), STATUS_SUCCESS);
            std::this_thread::yield();
        }
        // Lets the producer finish its chunks against the module that the last round left armed.
        producer.Join();
    }
    // Destroyed before the counters are read, so that no worker is still calling the engine.
    module.reset();
    std::lock_guard<std::mutex> hold(engine_->lock);
    EXPECT_EQ(engine_->overlaps, 0u);
    // Every call that entered the engine has also left it.
    EXPECT_EQ(engine_->busy, 0u);
}

TEST_F(WweModuleStressTest, DestroyingArmedModulesWhileDataArrives)
{
    for (int round = 0; round < 20; ++round) {
        auto module = MakeModule();
        ASSERT_EQ(module->Arm(), STATUS_SUCCESS);
        Producer producer(*primary_, *reference_, *module);
        // Round 0 does not yield and round 19 yields 19 times, so the modules are destroyed at
        // varying points of the stream.
        for (int spin = 0; spin < round; ++spin) {
            std::this_thread::yield();
        }
        producer.Stop();
        producer.Join(); // the producer never outlives the module it feeds
        // There is no Disarm before this: the destructor itself has to stop an armed worker that
        // may still have chunks to read.
        module.reset();
    }
    std::lock_guard<std::mutex> hold(engine_->lock);
    EXPECT_EQ(engine_->overlaps, 0u);
}

} // namespace
