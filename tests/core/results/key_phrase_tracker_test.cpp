/*
 * Feeds hand-built status reports to KeyPhraseTracker and checks when a cycle of reports closes
 * and which report it answers with. A status 5 is a phrase's end of stream, and a cycle closes
 * once no registered phrase is still waited for. Report() builds the input and SameBytes()
 * compares whole records, so a verdict has to be an exact copy of one report. A table of cycles
 * drives the parameterized test; the tests after it call Decide, Reset and the registration
 * methods directly, because those effects span cycles or depend on earlier calls.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/results/key_phrase_tracker.h"
#include "quorane/verify_status.h"

namespace {

// A's first byte is 0x02 and B's 0x00, so B sorts first by bytes although
// A's Data1 (2) is numerically below B's (0x100).
constexpr GUID kPhraseA = {0x00000002, 0x0000, 0x0000, {0, 0, 0, 0, 0, 0, 0, 0xAA}};
// In little-endian memory this Data1 is the bytes 00 01 00 00 and A's is 02 00 00 00, so a byte
// comparison is settled at the first byte.
constexpr GUID kPhraseB = {0x00000100, 0x0000, 0x0000, {0, 0, 0, 0, 0, 0, 0, 0xBB}};
constexpr GUID kPhraseC = {0x33333333, 0x3333, 0x3333, {3, 3, 3, 3, 3, 3, 3, 0xCC}};

// Starts from the default record, so two reports differ only in what a case sets. The channel acts
// as a tag: in the tie cases status and start are equal, and only channel 1 or 2 shows which
// report came back.
VerifyStatusRecord Report(const GUID& phrase, uint32_t status, uint32_t start = 0, uint8_t channel = 0)
{
    VerifyStatusRecord record = DefaultVerifyStatusRecord();
    record.VerifyStatus.Status = status;
    record.VerifyStatus.KeyphraseStart = start;
    record.VerifyStatus.Channel = channel;
    record.DetetedVaPhraseId = phrase;
    return record;
}

// By value: the packed record's GUID may be unaligned.
GUID PhraseOf(const VerifyStatusRecord& record)
{
    return record.DetetedVaPhraseId;
}

bool SameBytes(const VerifyStatusRecord& a, const VerifyStatusRecord& b)
{
    // A memcmp is exact because the record is packed: padding, if there were any, could differ
    // between equal records. It also compares the float scores bit by bit.
    return std::memcmp(&a, &b, sizeof(VerifyStatusRecord)) == 0;
}

// Each byte is 0x5A, so the status reads 0x5A5A5A5A, which is neither the default 4 nor a status
// used in a report. A call that leaves its out record unwritten then fails the comparison instead
// of passing by luck.
VerifyStatusRecord Garbage()
{
    VerifyStatusRecord record;
    std::memset(&record, 0x5A, sizeof(record));
    return record;
}

// One row of the cycle table. The reports are fed in order and there must be at least one, because
// the test takes back() as the completing report.
struct CycleCase {
    const char* name;
    std::vector<GUID> registered;
    std::vector<VerifyStatusRecord> reports;
    size_t verdictIndex; // the report the completing call must answer
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name on failure
// instead of the raw bytes of the struct.
void PrintTo(const CycleCase& c, std::ostream* os)
{
    *os << c.name;
}

class KeyPhraseTrackerCycleTest : public ::testing::TestWithParam<CycleCase> {};

// Every report but the last leaves the cycle open; the last one completes it
// with exactly the expected report.
TEST_P(KeyPhraseTrackerCycleTest, LastReportCompletesWithExpectedVerdict)
{
    const CycleCase& c = GetParam();
    KeyPhraseTracker tracker;
    for (const GUID& phrase : c.registered) {
        tracker.AddKeyPhrase(phrase);
    }
    // A Reset straight after registration has to leave the phrases pending. If it cleared them,
    // the first report would complete the cycle, as it does in the case with no registered phrase.
    tracker.Reset();

    // Stops one short of the end, so a case with a single report skips the loop and goes straight
    // to the completing call.
    for (size_t i = 0; i + 1 < c.reports.size(); ++i) {
        VerifyStatusRecord final = Garbage();
        EXPECT_FALSE(tracker.OnResult(c.reports[i], &final)) << "report " << i;
        // Returning false is not enough: an open cycle must also overwrite the out record with the
        // default one, so the caller is not left with old contents.
        EXPECT_TRUE(SameBytes(final, DefaultVerifyStatusRecord())) << "report " << i;
    }
    VerifyStatusRecord final = Garbage();
    // ASSERT rather than EXPECT, since comparing the record means nothing if the cycle did not
    // complete.
    ASSERT_TRUE(tracker.OnResult(c.reports.back(), &final));
    EXPECT_TRUE(SameBytes(final, c.reports[c.verdictIndex]))
        << "status " << final.VerifyStatus.Status << ", start " << final.VerifyStatus.KeyphraseStart;
}

// The lowest rank wins, and the start only decides between equal ranks. With two 7s at 120 and 80,
// both rank 1 and the 80 wins; in DetectionBeatsSix the 6 starts at 1 but ranks 2, so it loses to
// the 7 at 9. Status 3 ranks -1 and so beats a 7. The names become test names, so they must be
// unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Cycles, KeyPhraseTrackerCycleTest,
    ::testing::Values(
        CycleCase{"DetectionBeatsEndOfStream", {kPhraseA}, {Report(kPhraseA, 7), Report(kPhraseA, 5)}, 0},
        // With one registered phrase a status 4 ranks first.
        CycleCase{"SinglePhraseStatus4Wins", {kPhraseA}, {Report(kPhraseA, 4), Report(kPhraseA, 5)}, 0},
        // A's 4 is ranked with the counter at 1 (of 2 phrases): weakest.
        CycleCase{"EarlyStatus4LosesToDetection",
                  {kPhraseA, kPhraseB},
                  {Report(kPhraseA, 4), Report(kPhraseB, 7), Report(kPhraseA, 5), Report(kPhraseB, 5)},
                  1},
        // B's 4 is ranked with the counter at 2: preferred over everything known.
        CycleCase{"LateStatus4Wins",
                  {kPhraseA, kPhraseB},
                  {Report(kPhraseA, 4), Report(kPhraseB, 4), Report(kPhraseA, 5), Report(kPhraseB, 5)},
                  1},
        CycleCase{"EarlierKeyphraseStartWins",
                  {kPhraseA, kPhraseB},
                  {Report(kPhraseA, 7, 80), Report(kPhraseB, 7, 120), Report(kPhraseA, 5), Report(kPhraseB, 5)},
                  0},
        CycleCase{"EarlierKeyphraseStartWinsWhenReportedLater",
                  {kPhraseA, kPhraseB},
                  {Report(kPhraseA, 7, 120), Report(kPhraseB, 7, 80), Report(kPhraseA, 5), Report(kPhraseB, 5)},
                  1},
        // A full tie goes to the phrase whose GUID bytes sort first (B), not
        // to the numerically smaller GUID or the first report.
        CycleCase{"FullTieGoesToFirstGuidByBytes",
                  {kPhraseA, kPhraseB},
                  {Report(kPhraseA, 7, 50, 1), Report(kPhraseB, 7, 50, 2), Report(kPhraseA, 5), Report(kPhraseB, 5)},
                  1},
        // Within one phrase a full tie keeps the earlier report.
        CycleCase{"TieWithinPhraseKeepsEarlierReport",
                  {kPhraseA},
                  {Report(kPhraseA, 8, 10, 1), Report(kPhraseA, 6, 10, 2), Report(kPhraseA, 5, 10)},
                  0},
        CycleCase{"SixBeatsEndOfStream", {kPhraseA}, {Report(kPhraseA, 6, 9), Report(kPhraseA, 5, 2)}, 0},
        CycleCase{"EightBeatsEndOfStream", {kPhraseA}, {Report(kPhraseA, 8, 9), Report(kPhraseA, 5, 2)}, 0},
        CycleCase{"DetectionBeatsSix", {kPhraseA}, {Report(kPhraseA, 6, 1), Report(kPhraseA, 7, 9), Report(kPhraseA, 5)}, 1},
        CycleCase{"UnknownStatusBeatsDetection",
                  {kPhraseA, kPhraseB},
                  {Report(kPhraseA, 7), Report(kPhraseB, 3), Report(kPhraseA, 5), Report(kPhraseB, 5)},
                  1},
        // An unregistered phrase's report joins the cycle and may win, but
        // its end of stream does not close the cycle.
        CycleCase{"UnregisteredPhraseCanWin",
                  {kPhraseA},
                  {Report(kPhraseC, 7), Report(kPhraseC, 5), Report(kPhraseA, 5)},
                  0},
        CycleCase{"NoRegisteredPhraseCompletesAtOnce", {}, {Report(kPhraseA, 8, 3, 7)}, 0}),
    [](const ::testing::TestParamInfo<CycleCase>& info) { return std::string(info.param.name); });

// With nothing registered there is nothing to wait for, so each call opens and closes a cycle of
// its own, whatever the status. One tracker serves the whole loop to show that no report is
// carried over: a leftover status 4, ranked 0 here, would beat the 5 that follows it.
TEST(KeyPhraseTrackerTest, WithoutRegisteredPhrasesEveryReportIsItsOwnVerdict)
{
    KeyPhraseTracker tracker;
    const VerifyStatusRecord reports[] = {Report(kPhraseA, 4, 1), Report(kPhraseB, 5, 2), Report(kPhraseA, 99, 3)};
    for (const VerifyStatusRecord& report : reports) {
        VerifyStatusRecord final = Garbage();
        EXPECT_TRUE(tracker.OnResult(report, &final));
        EXPECT_TRUE(SameBytes(final, report));
    }
}

// Lower ranks are preferred, so the -1 for unknown statuses puts them ahead of a detection. Status
// 4 is absent because its rank depends on how often it was asked before.
TEST(KeyPhraseTrackerTest, DecideRanksEveryStatus)
{
    KeyPhraseTracker tracker;
    const struct {
        uint32_t status;
        int32_t rank;
    } cases[] = {{7, 1}, {6, 2}, {8, 2}, {5, 3}, {0, -1}, {3, -1}, {9, -1}, {0xFFFFFFFFu, -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(tracker.Decide(c.status), c.rank) << "status " << c.status;
    }
}

// Decide(4) counts its own calls, answering 4 while the count is below the number of registered
// phrases and 0 from then on. Four calls give 4, 4, 0, 0 with three phrases and 4, 0, 0, 0 with
// two; with one phrase or none they give 0 throughout.
TEST(KeyPhraseTrackerTest, Status4RanksWeakUntilCountedOncePerRegisteredPhrase)
{
    for (size_t phrases = 0; phrases <= 3; ++phrases) {
        // A fresh tracker for each round, since the counter would otherwise carry over from the
        // round before.
        KeyPhraseTracker tracker;
        const GUID ids[] = {kPhraseA, kPhraseB, kPhraseC};
        for (size_t i = 0; i < phrases; ++i) {
            tracker.AddKeyPhrase(ids[i]);
        }
        std::vector<int32_t> ranks;
        for (int i = 0; i < 4; ++i) {
            ranks.push_back(tracker.Decide(4));
        }
        std::vector<int32_t> expected;
        // Here i is the counter's value after the call, so it runs from 1 to 4 and not from 0.
        for (size_t i = 1; i <= 4; ++i) {
            expected.push_back(i < phrases ? 4 : 0);
        }
        EXPECT_EQ(ranks, expected) << phrases << " registered phrases";
    }
}

// Two phrases are the fewest that make the counter visible, because with one the first call
// already gives 0. If completing a cycle cleared the count, the second Decide(4) would return 4
// again.
TEST(KeyPhraseTrackerTest, Status4CounterSurvivesCyclesAndOnlyResetClearsIt)
{
    KeyPhraseTracker tracker;
    tracker.AddKeyPhrase(kPhraseA);
    tracker.AddKeyPhrase(kPhraseB);
    EXPECT_EQ(tracker.Decide(4), 4); // counter 1

    VerifyStatusRecord final;
    EXPECT_FALSE(tracker.OnResult(Report(kPhraseA, 5), &final));
    EXPECT_TRUE(tracker.OnResult(Report(kPhraseB, 5), &final));
    EXPECT_EQ(tracker.Decide(4), 0); // counter 2: the completed cycle kept it

    // The count starts over, so the next call is again the first of two and ranks weak.
    tracker.Reset();
    EXPECT_EQ(tracker.Decide(4), 4);
}

// Records the statuses that the comparisons rank, in order, to show that
// both records of every comparison are ranked through the virtual table.
class RecordingTracker : public KeyPhraseTracker {
public:
    // Logs before delegating, so the ranks and the status 4 counter stay those of the base class
    // and the recording does not change the outcome.
    int32_t Decide(const uint32_t& status) override
    {
        asked.push_back(status);
        return KeyPhraseTracker::Decide(status);
    }
    std::vector<uint32_t> asked;
};

// A phrase's first report is stored without ranking; each later one is compared with the phrase's
// best so far, the stored record being ranked first. Only the completing call compares the
// phrases' bests. The number and order of these calls matter because Decide(4) has state: ranking
// a 4 once more than needed would advance its counter and could change a verdict.
TEST(KeyPhraseTrackerTest, ComparisonsRankBothRecordsInArrivalThenGuidOrder)
{
    RecordingTracker tracker;
    tracker.AddKeyPhrase(kPhraseA);
    tracker.AddKeyPhrase(kPhraseB);
    VerifyStatusRecord final;
    tracker.OnResult(Report(kPhraseA, 4), &final);
    tracker.OnResult(Report(kPhraseB, 7), &final);
    // Ranks the stored 4 for the first time, at count 1 of 2, which gives 4. The 5 ranks 3 and
    // replaces it as A's best, so the 4 is not asked about again.
    tracker.OnResult(Report(kPhraseA, 5), &final);
    // B's 7 ranks 1 against 2 for the 8 and stays B's best, which is why the next comparison asks
    // about 7 and not 8.
    ASSERT_FALSE(tracker.OnResult(Report(kPhraseB, 8), &final));
    ASSERT_TRUE(tracker.OnResult(Report(kPhraseB, 5), &final));

    // A: (4, 5); B: (7, 8), (7, 5); then B's best (7) against A's best (5),
    // B first because its bytes sort first.
    EXPECT_THAT(tracker.asked, ::testing::ElementsAre(4u, 5u, 7u, 8u, 7u, 5u, 7u, 5u));
    EXPECT_EQ(final.VerifyStatus.Status, 7u);
    EXPECT_TRUE(PhraseOf(final) == kPhraseB);
}

// Completion has to do two things at once: make both phrases pending again and drop the stored
// reports.
TEST(KeyPhraseTrackerTest, CompletedCycleWaitsForEveryRegisteredPhraseAgain)
{
    KeyPhraseTracker tracker;
    tracker.AddKeyPhrase(kPhraseA);
    tracker.AddKeyPhrase(kPhraseB);
    VerifyStatusRecord final;
    EXPECT_FALSE(tracker.OnResult(Report(kPhraseA, 5), &final));
    EXPECT_TRUE(tracker.OnResult(Report(kPhraseB, 5), &final));

    // The next cycle starts with both pending and without the old reports.
    EXPECT_FALSE(tracker.OnResult(Report(kPhraseB, 6, 4), &final));
    EXPECT_FALSE(tracker.OnResult(Report(kPhraseB, 5), &final));
    EXPECT_TRUE(tracker.OnResult(Report(kPhraseA, 5, 1), &final));
    // B's 6 ranks 2 and beats both 5s at rank 3, although it starts at 4 and A's 5 at 1.
    EXPECT_EQ(final.VerifyStatus.Status, 6u);
    EXPECT_EQ(final.VerifyStatus.KeyphraseStart, 4u);
}

// A sends a detection and its end of stream first, so Reset has both a winning report to drop and
// a finished phrase to make pending again.
TEST(KeyPhraseTrackerTest, ResetDropsReportsAndRestoresPending)
{
    KeyPhraseTracker tracker;
    tracker.AddKeyPhrase(kPhraseA);
    tracker.AddKeyPhrase(kPhraseB);
    VerifyStatusRecord final;
    EXPECT_FALSE(tracker.OnResult(Report(kPhraseA, 7), &final));
    EXPECT_FALSE(tracker.OnResult(Report(kPhraseA, 5), &final));

    tracker.Reset();
    EXPECT_FALSE(tracker.OnResult(Report(kPhraseB, 5, 2), &final)); // A pending again
    EXPECT_TRUE(tracker.OnResult(Report(kPhraseA, 5, 1), &final));
    EXPECT_EQ(final.VerifyStatus.Status, 5u); // A's 7 went with the reset
    // Both remaining reports rank 3, so A's start of 1 beats B's 2.
    EXPECT_EQ(final.VerifyStatus.KeyphraseStart, 1u);
}

TEST(KeyPhraseTrackerTest, RegistrationChanges)
{
    VerifyStatusRecord final;
    {
        SCOPED_TRACE("adding a registered phrase again changes nothing");
        KeyPhraseTracker tracker;
        tracker.AddKeyPhrase(kPhraseA);
        tracker.AddKeyPhrase(kPhraseA);
        // If A were held twice, one end of stream might leave the cycle open. The second call
        // checks the same for the cycle that follows.
        EXPECT_TRUE(tracker.OnResult(Report(kPhraseA, 5), &final));
        EXPECT_TRUE(tracker.OnResult(Report(kPhraseA, 5), &final));
    }
    {
        SCOPED_TRACE("removing an unknown phrase changes nothing");
        KeyPhraseTracker tracker;
        tracker.AddKeyPhrase(kPhraseA);
        tracker.RemoveKeyPhrase(kPhraseB);
        EXPECT_TRUE(tracker.OnResult(Report(kPhraseA, 5), &final));
    }
    {
        SCOPED_TRACE("a phrase armed during a cycle is waited for in it");
        KeyPhraseTracker tracker;
        tracker.AddKeyPhrase(kPhraseA);
        tracker.AddKeyPhrase(kPhraseB);
        EXPECT_FALSE(tracker.OnResult(Report(kPhraseA, 5), &final));
        // A has already ended and B is the last one pending. Adding C now must extend the open
        // cycle, so B's end of stream no longer closes it.
        tracker.AddKeyPhrase(kPhraseC);
        EXPECT_FALSE(tracker.OnResult(Report(kPhraseB, 5), &final));
        EXPECT_TRUE(tracker.OnResult(Report(kPhraseC, 5), &final));
    }
    {
        SCOPED_TRACE("a phrase removed during a cycle is no longer waited for; its reports stay");
        KeyPhraseTracker tracker;
        tracker.AddKeyPhrase(kPhraseA);
        tracker.AddKeyPhrase(kPhraseB);
        EXPECT_FALSE(tracker.OnResult(Report(kPhraseB, 7), &final));
        // B is dropped from the pending phrases but its 7 stays stored, so A's end of stream
        // closes the cycle and B's rank 1 still beats A's rank 3.
        tracker.RemoveKeyPhrase(kPhraseB);
        EXPECT_TRUE(tracker.OnResult(Report(kPhraseA, 5), &final));
        EXPECT_EQ(final.VerifyStatus.Status, 7u);
        EXPECT_TRUE(PhraseOf(final) == kPhraseB);
        // The next cycle waits for A alone.
        EXPECT_TRUE(tracker.OnResult(Report(kPhraseA, 5), &final));
    }
}

} // namespace
