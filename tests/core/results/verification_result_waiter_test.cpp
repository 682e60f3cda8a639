#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include "core/results/key_phrase_tracker.h"
#include "core/results/verification_result_waiter.h"
#include "quorane/verify_status.h"

namespace {

using namespace std::chrono_literals;

constexpr GUID kPhraseA = {0xA0A0A0A0, 0xA0A0, 0xA0A0, {0xA0, 0xA0, 0xA0, 0xA0, 0xA0, 0xA0, 0xA0, 0x01}};
constexpr GUID kPhraseB = {0xB0B0B0B0, 0xB0B0, 0xB0B0, {0xB0, 0xB0, 0xB0, 0xB0, 0xB0, 0xB0, 0xB0, 0x02}};
constexpr GUID kModule = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};

// Long enough never to pass on a loaded machine when a signal is expected;
// a Wait that should answer at once never gets near it.
constexpr uint64_t kGenerousMs = 20000;
constexpr uint64_t kShortMs = 20;

VerifyStatusRecord Report(const GUID& phrase, uint32_t status, uint32_t start = 0)
{
    VerifyStatusRecord record = DefaultVerifyStatusRecord();
    record.VerifyStatus.Status = status;
    record.VerifyStatus.KeyphraseStart = start;
    record.DetetedVaPhraseId = phrase;
    return record;
}

bool SameBytes(const VerifyStatusRecord& a, const VerifyStatusRecord& b)
{
    return std::memcmp(&a, &b, sizeof(VerifyStatusRecord)) == 0;
}

bool IsDefault(const VerifyStatusRecord& record)
{
    return SameBytes(record, DefaultVerifyStatusRecord());
}

VerifyStatusRecord Garbage()
{
    VerifyStatusRecord record;
    std::memset(&record, 0x5A, sizeof(record));
    return record;
}

// One registered phrase A: A's end-of-stream report completes the cycle,
// every other report only joins it.
class WaiterTest : public ::testing::Test {
protected:
    void Make(uint64_t timeoutMs)
    {
        tracker_.AddKeyPhrase(kPhraseA);
        waiter_ = std::make_unique<VerificationResultWaiter>(&tracker_, timeoutMs);
    }

    // A:7 then A:5: a completed cycle whose verdict is the A:7 record.
    VerifyStatusRecord CompleteCycle(uint32_t start)
    {
        const VerifyStatusRecord detection = Report(kPhraseA, 7, start);
        waiter_->OnVerifyStatus(detection);
        waiter_->OnVerifyStatus(Report(kPhraseA, 5));
        return detection;
    }

    KeyPhraseTracker tracker_;
    std::unique_ptr<VerificationResultWaiter> waiter_;
};

TEST_F(WaiterTest, ModuleId)
{
    Make(kShortMs);
    const GUID expected = {0x938B3F94, 0x622F, 0x435A, {0x8C, 0xD8, 0xCD, 0xF6, 0xE5, 0xED, 0xAC, 0xF9}};
    EXPECT_TRUE(waiter_->GetModuleId() == expected);
    IModuleIdProvider* provider = waiter_.get();
    EXPECT_TRUE(provider->GetModuleId() == expected);
}

TEST_F(WaiterTest, CompletedCycleIsAnsweredOnceWithItsVerdict)
{
    Make(kShortMs); // the signal comes first, so the Wait answers at once
    const VerifyStatusRecord verdict = CompleteCycle(42);
    VerifyStatusRecord out = Garbage();
    EXPECT_EQ(waiter_->Wait(&out), STATUS_SUCCESS);
    EXPECT_TRUE(SameBytes(out, verdict));

    // The signal was consumed.
    out = Garbage();
    EXPECT_EQ(waiter_->Wait(&out), STATUS_UNSUCCESSFUL);
    EXPECT_TRUE(IsDefault(out));
}

TEST_F(WaiterTest, TimeOutZeroBlocksUntilTheCycleCompletes)
{
    Make(0);
    VerifyStatusRecord out = Garbage();
    auto waiting = std::async(std::launch::async, [&] { return waiter_->Wait(&out); });
    // Not a timing claim: only that nothing answered before the verdict.
    EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);

    const VerifyStatusRecord verdict = CompleteCycle(7);
    ASSERT_EQ(waiting.wait_for(std::chrono::milliseconds(kGenerousMs)), std::future_status::ready);
    EXPECT_EQ(waiting.get(), STATUS_SUCCESS);
    EXPECT_TRUE(SameBytes(out, verdict));
}

TEST_F(WaiterTest, ReportThatDoesNotCompleteTheCycleTimesOut)
{
    Make(kShortMs);
    waiter_->OnVerifyStatus(Report(kPhraseA, 7));
    VerifyStatusRecord out = Garbage();
    EXPECT_EQ(waiter_->Wait(&out), STATUS_UNSUCCESSFUL);
    EXPECT_TRUE(IsDefault(out));
}

// The order in which errors and verdicts arrive before a Wait, and what the
// Wait answers.
struct SignalCase {
    const char* name;
    std::vector<int> steps; // 0: completed cycle, 1: a non-completing report, else an error status
    NTSTATUS expectedStatus;
    bool expectVerdict; // true: *out is the last completed cycle's verdict
};

void PrintTo(const SignalCase& c, std::ostream* os)
{
    *os << c.name;
}

class WaiterSignalOrderTest : public WaiterTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(WaiterSignalOrderTest, WaitAnswersAtOnce)
{
    Make(kGenerousMs);
    VerifyStatusRecord verdict = DefaultVerifyStatusRecord();
    uint32_t start = 100;
    for (int step : GetParam().steps) {
        if (step == 0) {
            verdict = CompleteCycle(start++);
        } else if (step == 1) {
            waiter_->OnVerifyStatus(Report(kPhraseA, 8));
        } else {
            waiter_->ReportError(kModule, static_cast<NTSTATUS>(step), "module failed");
        }
    }
    VerifyStatusRecord out = Garbage();
    EXPECT_EQ(waiter_->Wait(&out), GetParam().expectedStatus);
    if (GetParam().expectVerdict) {
        EXPECT_TRUE(SameBytes(out, verdict));
    } else {
        EXPECT_TRUE(IsDefault(out));
    }
}

constexpr int kInvalid = static_cast<int>(STATUS_INVALID_PARAMETER);
constexpr int kFailed = static_cast<int>(STATUS_UNSUCCESSFUL);

INSTANTIATE_TEST_SUITE_P(
    Orders, WaiterSignalOrderTest,
    ::testing::Values(SignalCase{"ErrorAlone", {kInvalid}, STATUS_INVALID_PARAMETER, false},
                      SignalCase{"LastErrorWins", {kInvalid, kFailed}, STATUS_UNSUCCESSFUL, false},
                      SignalCase{"ErrorAfterVerdictDropsIt", {0, kFailed}, STATUS_UNSUCCESSFUL, false},
                      SignalCase{"VerdictAfterErrorKeepsErrorStatus", {kFailed, 0}, STATUS_UNSUCCESSFUL, true},
                      // The open next cycle's report overwrites the unread
                      // verdict with the default record; the signal stays.
                      SignalCase{"ReportAfterVerdictLeavesDefault", {0, 1}, STATUS_SUCCESS, false},
                      SignalCase{"LaterVerdictReplacesEarlier", {0, 0}, STATUS_SUCCESS, true}),
    [](const ::testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

TEST_F(WaiterTest, LateVerdictIsAnsweredByTheNextWait)
{
    Make(kShortMs);
    VerifyStatusRecord out = Garbage();
    EXPECT_EQ(waiter_->Wait(&out), STATUS_UNSUCCESSFUL);
    const VerifyStatusRecord verdict = CompleteCycle(9);

    out = Garbage();
    EXPECT_EQ(waiter_->Wait(&out), STATUS_SUCCESS);
    EXPECT_TRUE(SameBytes(out, verdict));
}

TEST_F(WaiterTest, LateErrorIsAnsweredByTheNextWait)
{
    Make(kShortMs);
    VerifyStatusRecord out;
    EXPECT_EQ(waiter_->Wait(&out), STATUS_UNSUCCESSFUL);
    waiter_->ReportError(kModule, STATUS_INVALID_PARAMETER, "late");
    EXPECT_EQ(waiter_->Wait(&out), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(waiter_->Wait(&out), STATUS_UNSUCCESSFUL); // consumed
}

TEST_F(WaiterTest, ResetDiscardsSignalAndRestartsTheCycle)
{
    tracker_.AddKeyPhrase(kPhraseB);
    Make(kShortMs);
    CompleteCycle(1);
    waiter_->ReportError(kModule, STATUS_INVALID_PARAMETER, "dropped by reset");
    waiter_->Reset();

    VerifyStatusRecord out = Garbage();
    EXPECT_EQ(waiter_->Wait(&out), STATUS_UNSUCCESSFUL);
    EXPECT_TRUE(IsDefault(out));

    // The cycle started over: A's end of stream alone no longer completes it.
    waiter_->OnVerifyStatus(Report(kPhraseA, 6, 3));
    waiter_->OnVerifyStatus(Report(kPhraseA, 5));
    waiter_->Reset();
    waiter_->OnVerifyStatus(Report(kPhraseB, 5, 8));
    EXPECT_EQ(waiter_->Wait(&out), STATUS_UNSUCCESSFUL);
    waiter_->OnVerifyStatus(Report(kPhraseA, 5, 4));
    EXPECT_EQ(waiter_->Wait(&out), STATUS_SUCCESS);
    EXPECT_EQ(out.VerifyStatus.Status, 5u);
    EXPECT_EQ(out.VerifyStatus.KeyphraseStart, 4u); // the 6 went with the reset
}

TEST_F(WaiterTest, RegistrationsReachTheTracker)
{
    Make(kGenerousMs);
    waiter_->AddKeyPhrase(kPhraseB);
    waiter_->OnVerifyStatus(Report(kPhraseA, 5));
    waiter_->RemoveKeyPhrase(kPhraseA);
    waiter_->OnVerifyStatus(Report(kPhraseB, 5, 6));
    VerifyStatusRecord out;
    EXPECT_EQ(waiter_->Wait(&out), STATUS_SUCCESS);

    // Only B is registered now: its end of stream alone completes a cycle.
    waiter_->OnVerifyStatus(Report(kPhraseB, 5, 7));
    EXPECT_EQ(waiter_->Wait(&out), STATUS_SUCCESS);
    EXPECT_EQ(out.VerifyStatus.KeyphraseStart, 7u);
}

// A second verdict that arrives while a Wait is reading the first must never
// be lost: if a Wait answers the first, the next Wait answers the second.
TEST(WaiterRaceTest, VerdictArrivingDuringWaitIsNeverErased)
{
    KeyPhraseTracker tracker; // no phrase: every report completes a cycle
    VerificationResultWaiter waiter(&tracker, kGenerousMs);
    constexpr int kRounds = 10000;
    std::atomic<int> round{-1};
    std::atomic<int> done{-1};

    std::thread reporter([&] {
        for (int i = 0; i < kRounds; ++i) {
            while (round.load() != i) {
                std::this_thread::yield();
            }
            waiter.OnVerifyStatus(Report(kPhraseA, 7, 2 * i));
            // Sweep the gap so that the second verdict lands at every point
            // of the waiting thread's wake-up, read and clear.
            const auto gapEnd = std::chrono::steady_clock::now() + std::chrono::microseconds(i % 40);
            while (std::chrono::steady_clock::now() < gapEnd) {
            }
            waiter.OnVerifyStatus(Report(kPhraseA, 7, 2 * i + 1));
            done.store(i);
        }
    });

    for (int i = 0; i < kRounds; ++i) {
        round.store(i);
        VerifyStatusRecord out;
        ASSERT_EQ(waiter.Wait(&out), STATUS_SUCCESS) << "round " << i;
        const uint32_t first = out.VerifyStatus.KeyphraseStart;
        while (done.load() != i) {
            std::this_thread::yield();
        }
        if (first == static_cast<uint32_t>(2 * i)) {
            ASSERT_EQ(waiter.Wait(&out), STATUS_SUCCESS) << "second verdict lost in round " << i;
            ASSERT_EQ(out.VerifyStatus.KeyphraseStart, static_cast<uint32_t>(2 * i + 1));
        } else {
            ASSERT_EQ(first, static_cast<uint32_t>(2 * i + 1));
        }
    }
    reporter.join();
}

// Reporting threads against Wait and Reset: every answer is one that some
// thread gave, and the waiter is still sound afterwards.
TEST(WaiterRaceTest, ManyReportersAgainstWaitAndReset)
{
    KeyPhraseTracker tracker;
    VerificationResultWaiter waiter(&tracker, 5);
    std::atomic<bool> stop{false};
    constexpr int kReporters = 4;

    std::vector<std::thread> reporters;
    for (int r = 0; r < kReporters; ++r) {
        reporters.emplace_back([&, r] {
            const GUID phrase = r % 2 == 0 ? kPhraseA : kPhraseB;
            for (uint32_t i = 0; !stop.load(); ++i) {
                switch (i % 4) {
                case 0:
                    waiter.AddKeyPhrase(phrase);
                    break;
                case 1:
                    waiter.OnVerifyStatus(Report(phrase, 7, 1000 * r + i % 1000));
                    break;
                case 2:
                    waiter.OnVerifyStatus(Report(phrase, 5, 1000 * r + i % 1000));
                    break;
                default:
                    if (i % 16 == 3) {
                        waiter.ReportError(kModule, STATUS_INVALID_PARAMETER, "worker");
                    }
                    waiter.RemoveKeyPhrase(phrase);
                    break;
                }
            }
        });
    }
    std::thread resetter([&] {
        while (!stop.load()) {
            waiter.Reset();
            std::this_thread::yield();
        }
    });

    int verdicts = 0;
    for (int i = 0; i < 300; ++i) {
        VerifyStatusRecord out = Garbage();
        const NTSTATUS status = waiter.Wait(&out);
        ASSERT_THAT(status, ::testing::AnyOf(STATUS_SUCCESS, STATUS_INVALID_PARAMETER, STATUS_UNSUCCESSFUL));
        const uint32_t code = out.VerifyStatus.Status;
        ASSERT_THAT(code, ::testing::AnyOf(4u, 5u, 7u));
        if (status == STATUS_SUCCESS && code != 4u) {
            ++verdicts;
        }
    }
    stop.store(true);
    for (std::thread& t : reporters) {
        t.join();
    }
    resetter.join();

    waiter.Reset();
    VerifyStatusRecord out;
    EXPECT_EQ(waiter.Wait(&out), STATUS_UNSUCCESSFUL);
    waiter.ReportError(kModule, STATUS_INVALID_PARAMETER, "after");
    EXPECT_EQ(waiter.Wait(&out), STATUS_INVALID_PARAMETER);
    RecordProperty("verdicts", verdicts);
}

} // namespace
