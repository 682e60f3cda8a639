/*
 * Plays the engine for tests of code that drives an IWweInstance, with its script and its records
 * in one FakeEngine that the test and the instance share. The test fills in statuses, results and
 * the chunk count, then uses the wait methods to follow calls made on other threads. One mutex
 * guards the calls and their records, and one condition variable carries every change in both
 * directions. Verify is the only call that can be stopped midway: Hold makes it wait inside, and
 * Release lets it finish.
 */
#pragma once
// An engine instance whose answers a test scripts and whose calls it reads:
// every chunk pair, byte for byte, and whether calls overlapped.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/wakeword/i_wwe_instance.h"
#include "tests/fixtures/wake_word_fakes.h"

namespace wake_word_test {

struct FakeEngine {
    std::mutex lock;
    std::condition_variable changed;
    uint64_t chunkCount = 3;
    int32_t updateResult = 0;
    std::deque<_Kalv_QV_Verify_Status> statuses; // then status 5 with score 0.1
    bool holdVerify = false;                     // Verify waits until released
    size_t verifyEntries = 0;
    std::vector<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>> pairs;
    std::vector<std::thread::id> verifyThreads;
    uint32_t resets = 0;
    uint32_t updates = 0;
    uint32_t levelNotices = 0;
    uint32_t busy = 0;
    uint32_t overlaps = 0; // Verify, UpdateConfiguration or Reset begun while another ran
    GUID vendor{0x70FC3A9A, 0xD1BE, 0x43F6, {0x97, 0x2C, 0x62, 0xC9, 0x06, 0x2E, 0x26, 0x07}};

    void Hold()
    {
        std::lock_guard<std::mutex> hold(lock);
        holdVerify = true;
    }
    void Release()
    {
        // The waiting Verify tests this flag under the same lock, so the change cannot slip in
        // between its test and its sleep.
        std::lock_guard<std::mutex> hold(lock);
        holdVerify = false;
        changed.notify_all();
    }
    // Counts from construction, not from the call, and answers false on timeout. An entry is
    // counted before Verify waits, so this also works while Verify is held; WaitForPairs does not
    // return for a held call.
    bool WaitForEntries(size_t count, uint32_t timeoutMs = 10000)
    {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                                [this, count] { return verifyEntries >= count; });
    }
    bool WaitForPairs(size_t count, uint32_t timeoutMs = 10000)
    {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                                [this, count] { return pairs.size() >= count; });
    }
    size_t PairCount()
    {
        std::lock_guard<std::mutex> hold(lock);
        return pairs.size();
    }
    std::pair<std::vector<uint8_t>, std::vector<uint8_t>> Pair(size_t index)
    {
        std::lock_guard<std::mutex> hold(lock);
        // Hands out a copy, as pairs may grow and move meanwhile. An index not yet recorded throws
        // std::out_of_range, so wait for the pair first.
        return pairs.at(index);
    }
    // The caller must hold lock and lower busy itself afterwards. With a Verify held, busy is 1; a
    // Reset then finds 1, adds an overlap, raises busy to 2 and brings it back to 1.
    void Enter()
    {
        if (busy++ > 0) {
            ++overlaps;
        }
    }
};

class FakeWweInstance : public IWweInstance {
public:
    explicit FakeWweInstance(std::shared_ptr<FakeEngine> engine) : engine_(std::move(engine)) {}

    const GUID& GetVendorId() override { return engine_->vendor; }
    const uint64_t& GetChunkSizeIn10Ms() override
    {
        std::lock_guard<std::mutex> hold(engine_->lock);
        // The interface returns a reference, so the value is copied to a member under the lock;
        // the caller then never reads the shared field unguarded.
        count_ = engine_->chunkCount;
        return count_;
    }
    _Kalv_QV_Verify_Status Verify(const uint8_t* primary, const uint64_t& primarySize, const uint8_t* reference,
                                  const uint64_t& referenceSize) override
    {
        std::unique_lock<std::mutex> hold(engine_->lock);
        engine_->Enter();
        ++engine_->verifyEntries;
        engine_->changed.notify_all();
        // The wait gives up the lock while busy stays raised, which is what lets another call get
        // in and be counted as an overlap.
        engine_->changed.wait(hold, [this] { return !engine_->holdVerify; });
        _Kalv_QV_Verify_Status status = StatusOf(5, 0.1f);
        // Chosen after the wait, so a status queued while Verify was held still applies to this
        // call.
        if (!engine_->statuses.empty()) {
            status = engine_->statuses.front();
            engine_->statuses.pop_front();
        }
        engine_->pairs.emplace_back(std::vector<uint8_t>(primary, primary + primarySize),
                                    std::vector<uint8_t>(reference, reference + referenceSize));
        engine_->verifyThreads.push_back(std::this_thread::get_id());
        --engine_->busy;
        engine_->changed.notify_all();
        return status;
    }
    void Reset() override
    {
        std::lock_guard<std::mutex> hold(engine_->lock);
        engine_->Enter();
        ++engine_->resets;
        --engine_->busy;
    }
    int32_t UpdateConfiguration(const tWAVEFORMATEX&, const tWAVEFORMATEX&, const void*, const uint64_t&) override
    {
        std::lock_guard<std::mutex> hold(engine_->lock);
        engine_->Enter();
        ++engine_->updates;
        --engine_->busy;
        return engine_->updateResult;
    }
    int32_t OnReferenceSignalLevelChanged(const SignalLevel&, const uint64_t&) override
    {
        std::lock_guard<std::mutex> hold(engine_->lock);
        ++engine_->levelNotices;
        return 0;
    }

private:
    std::shared_ptr<FakeEngine> engine_;
    uint64_t count_ = 0;
};

} // namespace wake_word_test
