// The result tracker: statuses other than 5 at once, the best 5 kept until
// the stream ends.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "core/wakeword/verify_result_tracker.h"
#include "tests/fixtures/wake_word_fakes.h"

namespace {

// Packed fields are read by value, never bound to a reference.
template <typename T>
T Value(T value)
{
    return value;
}

using wake_word_test::RecordingSink;
using wake_word_test::StatusOf;

constexpr GUID kPhrase = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr GUID kVendor = {0xAAAAAAAA, 0xBBBB, 0xCCCC, {8, 7, 6, 5, 4, 3, 2, 1}};

bool SameHead(const _Kalv_QV_Verify_Status& a, const _Kalv_QV_Verify_Status& b)
{
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

class VerifyResultTrackerTest : public ::testing::Test {
protected:
    RecordingSink sink_;
    VerifyResultTracker tracker_{kPhrase, kVendor, &sink_};
};

TEST_F(VerifyResultTrackerTest, KeepsTheBestStreamEndStatusUntilFinalize)
{
    for (float score : {0.2f, 0.7f, 0.5f}) {
        EXPECT_FALSE(tracker_.OnResult(StatusOf(5, score, 1, 2)));
    }
    EXPECT_TRUE(sink_.Reports().empty());
    tracker_.Finalize();
    ASSERT_EQ(sink_.Reports().size(), 1u);
    const VerifyStatusRecord report = sink_.Reports()[0];
    EXPECT_EQ(Value(report.VerifyStatus.Status), 5u);
    EXPECT_FLOAT_EQ(Value(report.VerifyStatus.KpScoreResult), 0.7f);
    EXPECT_EQ(Value(report.DetectedVaId), kVendor);
    EXPECT_EQ(Value(report.DetetedVaPhraseId), kPhrase);

    // The head is the default again: the next Finalize reports the default head.
    tracker_.Finalize();
    ASSERT_EQ(sink_.Reports().size(), 2u);
    _Kalv_QV_Verify_Status expected = DefaultVerifyStatus();
    expected.Status = 5;
    EXPECT_TRUE(SameHead(sink_.Reports()[1].VerifyStatus, expected));
}

TEST_F(VerifyResultTrackerTest, FinalizeWithoutStatusReportsTheDefaultHeadAsFive)
{
    tracker_.Finalize();
    ASSERT_EQ(sink_.Reports().size(), 1u);
    const VerifyStatusRecord report = sink_.Reports()[0];
    _Kalv_QV_Verify_Status expected = DefaultVerifyStatus();
    expected.Status = 5;
    EXPECT_TRUE(SameHead(report.VerifyStatus, expected));
    uint32_t bits = 0;
    const float score = report.VerifyStatus.SvScoreResult;
    std::memcpy(&bits, &score, sizeof(bits));
    EXPECT_EQ(bits, 0xFF7FFFFFu);
    EXPECT_EQ(Value(report.DetectedVaId), kVendor);
    EXPECT_EQ(Value(report.DetetedVaPhraseId), kPhrase);
}

TEST_F(VerifyResultTrackerTest, ScoresThatAreNotStrictlyGreaterAreNotKept)
{
    EXPECT_FALSE(tracker_.OnResult(StatusOf(5, -FLT_MAX, 9, 9)));
    EXPECT_FALSE(tracker_.OnResult(StatusOf(5, std::numeric_limits<float>::quiet_NaN(), 8, 8)));
    tracker_.Finalize();
    ASSERT_EQ(sink_.Reports().size(), 1u);
    EXPECT_EQ(Value(sink_.Reports()[0].VerifyStatus.KeyphraseStart), 0u);
}

// Every status other than 5 is reported at once, its head exactly as given;
// 7 and 4 answer true. Row 4 is what a failed engine Verify gives (the
// engine instance presets the default head, status 4).
class ImmediateStatusTest : public VerifyResultTrackerTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(ImmediateStatusTest, IsReportedAtOnceAndReplacesTheKeptStatus)
{
    const uint32_t code = GetParam();
    EXPECT_FALSE(tracker_.OnResult(StatusOf(5, 0.9f, 1, 1)));
    const _Kalv_QV_Verify_Status given = StatusOf(code, 0.3f, 40, 90);
    EXPECT_EQ(tracker_.OnResult(given), code == 7 || code == 4);
    ASSERT_EQ(sink_.Reports().size(), 1u);
    EXPECT_EQ(Value(sink_.Reports()[0].VerifyStatus.Status), code);
    EXPECT_EQ(Value(sink_.Reports()[0].VerifyStatus.KeyphraseStart), 40u);
    EXPECT_TRUE(SameHead(sink_.Reports()[0].VerifyStatus, given));
    EXPECT_EQ(Value(sink_.Reports()[0].DetectedVaId), kVendor);
    EXPECT_EQ(Value(sink_.Reports()[0].DetetedVaPhraseId), kPhrase);

    // A later 5 is measured against the reported status: 0.2 is not kept, 0.6 is.
    tracker_.OnResult(StatusOf(5, 0.2f, 2, 2));
    tracker_.Finalize();
    EXPECT_EQ(Value(sink_.Reports()[1].VerifyStatus.Status), 5u);
    EXPECT_EQ(Value(sink_.Reports()[1].VerifyStatus.KeyphraseStart), 40u);
    EXPECT_FLOAT_EQ(Value(sink_.Reports()[1].VerifyStatus.KpScoreResult), 0.3f);
    tracker_.OnResult(StatusOf(code, 0.3f, 40, 90));
    tracker_.OnResult(StatusOf(5, 0.6f, 3, 3));
    tracker_.Finalize();
    EXPECT_EQ(Value(sink_.Reports()[3].VerifyStatus.KeyphraseStart), 3u);
}

INSTANTIATE_TEST_SUITE_P(Codes, ImmediateStatusTest, ::testing::Values(0u, 4u, 6u, 7u, 8u));

} // namespace
