/*
 * Checks that the tracker and the waiter trace their failures with the right arguments. The
 * fixture starts the trace session and a capturing consumer, the test provokes a failure, and the
 * captured records are then picked out by the GUID of the source file that emitted them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/results/key_phrase_tracker.h"
#include "core/results/verification_result_waiter.h"
#include "host/trace_session.h"
#include "platform/software_tracing.h"
#include "tests/fixtures/capturing_trace_consumer.h"

namespace {

using fixtures::CapturingTraceConsumer;

// The name must match the one under which the source file emits its messages; otherwise RecordsOf
// finds nothing and the count checks fail.
constexpr GUID kTrackerMessages = trace_detail::FileGuid("key_phrase_tracker.cpp");
constexpr GUID kWaiterMessages = trace_detail::FileGuid("verification_result_waiter.cpp");
constexpr GUID kModule = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};

// Only error-level messages are enabled: what a field trace of failures shows.
class ResultTracesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        GetTraceSession().Start(nullptr, nullptr);
        consumer_.Start(kQuoraneTraceControlGuid, TRACE_LEVEL_ERROR, TRACE_FLAG_SYSTEM);
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse, so the consumer is gone before the session it listens to stops.
        consumer_.Stop();
        GetTraceSession().Stop();
    }

    CapturingTraceConsumer consumer_;
};

TEST_F(ResultTracesTest, UnknownStatusIsTracedWithItsValue)
{
    KeyPhraseTracker tracker;
    EXPECT_EQ(tracker.Decide(7), 1);
    // Nothing is captured for a known status, so the single record found later can only come from
    // the 3.
    EXPECT_TRUE(consumer_.RecordsOf(kTrackerMessages).empty());

    EXPECT_EQ(tracker.Decide(3), -1);
    const auto records = consumer_.RecordsOf(kTrackerMessages);
    ASSERT_EQ(records.size(), 1u);
    ASSERT_EQ(records[0].arguments.size(), 1u);
    EXPECT_EQ(records[0].Int32(0), 3);
}

// The first Wait answers the reported error and consumes it, so the second finds no signal and
// times out after 15 ms. That gives two records, in this order: the error with module, status and
// text, then the time-out with its length.
TEST_F(ResultTracesTest, WaiterTracesErrorsAndTimeOuts)
{
    KeyPhraseTracker tracker;
    VerificationResultWaiter waiter(&tracker, 15);
    waiter.ReportError(kModule, STATUS_INVALID_PARAMETER, "read failed");
    VerifyStatusRecord out;
    EXPECT_EQ(waiter.Wait(&out), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(waiter.Wait(&out), STATUS_UNSUCCESSFUL);

    const auto records = consumer_.RecordsOf(kWaiterMessages);
    // Asserted before indexing, as a short list would otherwise be read past its end.
    ASSERT_EQ(records.size(), 2u);
    ASSERT_EQ(records[0].arguments.size(), 3u);
    EXPECT_TRUE(records[0].Guid(0) == kModule);
    EXPECT_EQ(records[0].Int32(1), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(records[0].String(2), "read failed");
    ASSERT_EQ(records[1].arguments.size(), 1u);
    EXPECT_EQ(records[1].Int64(0), 15);
}

} // namespace
