/*
 * Checks that BufferModuleTask runs a module's Process on one thread of its own, keeps that thread
 * after a run that throws, does not overlap two runs and finishes a run before it is destroyed.
 * Start begins a run and Wait blocks until it is over. Each task holds a raw pointer to its
 * module, so the module is declared first and outlives it.
 */
#include "core/pipeline/buffer_module_task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <thread>

#include "tests/core/pipeline/pipeline_fakes.h"

using namespace pipeline_test;

namespace {

// Records the thread of every run; the first run throws when asked to.
class RecordingModule : public IBufferProcessingModule {
public:
    const GUID& GetModuleId() const override { return id_; }
    ICircularBuffer* GetBuffer() override { return nullptr; }
    void Process() override
    {
        {
            std::lock_guard<std::mutex> hold(lock_);
            threads.insert(std::this_thread::get_id());
            ++runs;
        }
        // exchange clears the flag as it reads it, so just one run throws. That run was already
        // counted above.
        if (throwFirst.exchange(false)) {
            throw std::runtime_error("engine failed");
        }
    }
    bool Reset() override { return true; }
    void Stop() override {}
    uint64_t GetReadPosition() const override { return 0; }

    std::atomic<bool> throwFirst{false};
    std::set<std::thread::id> threads;
    int runs = 0;

private:
    GUID id_ = PhraseGuid(9);
    std::mutex lock_;
};

TEST(BufferModuleTask, EveryRunIsOnTheSameThreadOfItsOwn)
{
    RecordingModule module;
    {
        BufferModuleTask task(&module);
        for (int run = 0; run < 3; ++run) {
            task.Start();
            task.Wait();
        }
    }
    EXPECT_EQ(module.runs, 3);
    ASSERT_EQ(module.threads.size(), 1u);
    EXPECT_NE(*module.threads.begin(), std::this_thread::get_id());
}

TEST(BufferModuleTask, AThrowingRunLeavesTheThreadForTheNext)
{
    RecordingModule module;
    module.throwFirst = true;
    BufferModuleTask task(&module);
    task.Start();
    task.Wait();
    task.Start();
    task.Wait();
    EXPECT_EQ(module.runs, 2);
}

TEST(BufferModuleTask, AStartWaitsForTheRunBeforeIt)
{
    GatedBufferModule module(PhraseGuid(8));
    BufferModuleTask task(&module);
    EXPECT_TRUE(task.WaitFor(std::chrono::milliseconds(0))) << "idle";
    module.Close();
    task.Start();
    ASSERT_TRUE(module.WaitStarted(1));
    EXPECT_FALSE(task.WaitFor(std::chrono::milliseconds(10)));

    // This Start may block until the first run ends, so it needs its own thread; this one must
    // stay free to open the gate.
    std::thread second([&] { task.Start(); });
    // Give a second run the chance to start beside the first one.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    module.Open();
    second.join();
    EXPECT_TRUE(module.WaitFinished(2));
    EXPECT_FALSE(module.overlapped);
}

TEST(BufferModuleTask, DestructionWaitsForTheRunInProgress)
{
    GatedBufferModule module(PhraseGuid(8));
    auto task = std::make_unique<BufferModuleTask>(&module);
    module.Close();
    task->Start();
    ASSERT_TRUE(module.WaitStarted(1));
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        module.Open();
    });
    // The destructor blocks here while the gate is shut, so another thread has to open it.
    // Finished is read before the join, to show that the destructor itself waited.
    task.reset();
    EXPECT_EQ(module.Finished(), 1);
    release.join();
}

} // namespace
