/*
 * Checks which log levels WppLogSink lets out to a trace consumer, under which message number, and
 * with what text. Most tests write entries straight to the sink while a trace session runs and
 * then look only at the records that belong to the sink's own messages. One test goes through a
 * real Logger, and the last one runs with no session started.
 */
#include "foundation/wpp_log_sink.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/log_entry.h"
#include "foundation/log_entry_factory.h"
#include "foundation/logger.h"
#include "host/trace_session.h"
#include "platform/software_tracing.h"
#include "tests/fixtures/capturing_trace_consumer.h"

namespace {

using fixtures::CapturingTraceConsumer;

// Built from the source file's name, this picks the sink's records out of whatever else is traced
// during a test.
constexpr GUID kSinkMessages = trace_detail::FileGuid("wpp_log_sink.cpp");

std::shared_ptr<OZLLogger::ILogEntry> Entry(uint32_t level, const char* function = "Class::Method")
{
    return std::make_shared<OZLLogger::LogEntry>(function, 42, nullptr, level, "message text");
}

// Gives each test its own session. Consumers are locals of the test body or of Route, so they are
// gone before TearDown stops the session.
class WppLogSinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        GetTraceSession().Start(nullptr, nullptr);
    }
    void TearDown() override
    {
        GetTraceSession().Stop();
    }

    // Writes one entry of each level with the consumer set as given and
    // returns which levels went out and under which message number.
    std::vector<std::pair<uint32_t, USHORT>> Route(UCHAR enabledLevel, ULONG enabledFlags)
    {
        CapturingTraceConsumer consumer(kQuoraneTraceControlGuid, enabledLevel, enabledFlags);
        std::vector<std::pair<uint32_t, USHORT>> sent;
        for (uint32_t level : kLevels) {
            // Without this, a level that is filtered out would still find the record of an earlier
            // level and be reported as sent.
            consumer.Clear();
            sink_.Write(Entry(level));
            const auto records = consumer.RecordsOf(kSinkMessages);
            EXPECT_LE(records.size(), 1u);
            if (!records.empty()) {
                sent.emplace_back(level, records[0].number);
            }
        }
        return sent;
    }

    // Route reports levels in this order, so expected lists must keep it too. 2 to 5 are the
    // levels the sink tells apart; 0, 1, 6 and the largest value stand for all others.
    static constexpr uint32_t kLevels[] = {2, 3, 4, 5, 0, 1, 6, 0xFFFFFFFFu};
    WppLogSink sink_;
};

std::vector<uint32_t> Levels(const std::vector<std::pair<uint32_t, USHORT>>& sent)
{
    std::vector<uint32_t> levels;
    for (const auto& [level, number] : sent) {
        levels.push_back(level);
    }
    return levels;
}

TEST_F(WppLogSinkTest, EveryLevelGoesOutWhenAllIsEnabled)
{
    const auto sent = Route(TRACE_LEVEL_VERBOSE, TRACE_FLAG_SYSTEM);
    EXPECT_EQ(Levels(sent), (std::vector<uint32_t>{2, 3, 4, 5, 0, 1, 6, 0xFFFFFFFFu}));

    // Four messages: error, warning, information (verbose too), and one for
    // every other level.
    std::map<uint32_t, USHORT> number(sent.begin(), sent.end());
    EXPECT_EQ(number[4], number[5]);
    EXPECT_EQ(number[0], number[0xFFFFFFFFu]);
    EXPECT_EQ(number[1], number[0xFFFFFFFFu]);
    EXPECT_EQ(number[6], number[0xFFFFFFFFu]);
    // Comparing sets requires four distinct numbers, 10 to 13, without fixing which level has
    // which.
    EXPECT_EQ((std::set<USHORT>{number[2], number[3], number[4], number[0xFFFFFFFFu]}),
              (std::set<USHORT>{10, 11, 12, 13}));
}

struct RoutingCase {
    const char* name;
    UCHAR level;
    ULONG flags;
    std::vector<uint32_t> sent;
};

// GoogleTest finds this by overload and prints the case's name on failure instead of the struct's
// raw bytes.
void PrintTo(const RoutingCase& c, std::ostream* os)
{
    *os << c.name;
}

// WppLogSinkTest is already a ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class WppLogSinkRoutingTest : public WppLogSinkTest, public ::testing::WithParamInterface<RoutingCase> {};

TEST_P(WppLogSinkRoutingTest, SendsWhatTheSessionEnables)
{
    EXPECT_EQ(Levels(Route(GetParam().level, GetParam().flags)), GetParam().sent);
}

// Level 5 still goes out at TRACE_LEVEL_INFORMATION because it shares the message of level 4; at
// TRACE_LEVEL_WARNING both drop out. The levels outside 2 to 5 depend on the flag alone, so they
// pass even at TRACE_LEVEL_NONE, while a session without TRACE_FLAG_SYSTEM gets nothing at any
// level.
INSTANTIATE_TEST_SUITE_P(
    Settings, WppLogSinkRoutingTest,
    ::testing::Values(
        RoutingCase{"Information", TRACE_LEVEL_INFORMATION, TRACE_FLAG_SYSTEM, {2, 3, 4, 5, 0, 1, 6, 0xFFFFFFFFu}},
        RoutingCase{"Warning", TRACE_LEVEL_WARNING, TRACE_FLAG_SYSTEM, {2, 3, 0, 1, 6, 0xFFFFFFFFu}},
        RoutingCase{"Error", TRACE_LEVEL_ERROR, TRACE_FLAG_SYSTEM, {2, 0, 1, 6, 0xFFFFFFFFu}},
        RoutingCase{"NoLevelFlagOnly", TRACE_LEVEL_NONE, TRACE_FLAG_SYSTEM, {0, 1, 6, 0xFFFFFFFFu}},
        RoutingCase{"OtherFlagOnly", TRACE_LEVEL_VERBOSE, TRACE_FLAG_PREPROC_LOG, {}},
        RoutingCase{"NoFlags", TRACE_LEVEL_VERBOSE, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WppLogSinkTest, TheArgumentIsTheSourceAndMessage)
{
    CapturingTraceConsumer consumer(kQuoraneTraceControlGuid, TRACE_LEVEL_VERBOSE, TRACE_FLAG_SYSTEM);
    sink_.Write(Entry(3));
    sink_.Write(Entry(0xFFFFFFFFu, nullptr));

    const auto records = consumer.RecordsOf(kSinkMessages);
    ASSERT_EQ(records.size(), 2u);
    ASSERT_EQ(records[0].arguments.size(), 1u);
    EXPECT_EQ(records[0].arguments[0].kind, TraceArgumentKind::String);
    EXPECT_EQ(records[0].String(0), "[Class::Method:42] message text");
    EXPECT_EQ(records[1].String(0), "message text");
}

TEST_F(WppLogSinkTest, LinesLoggedThroughTheLoggerArriveOneMessageEach)
{
    CapturingTraceConsumer consumer(kQuoraneTraceControlGuid, TRACE_LEVEL_INFORMATION, TRACE_FLAG_SYSTEM);
    OZLLogger::Logger logger(std::make_unique<LogEntryFactory>(), nullptr);
    // The logger gets a plain pointer to the fixture's sink, which outlives this local logger.
    logger.AddSink(&sink_);

    // Level 5 passes a consumer set to information, as in the routing cases. The line break splits
    // the formatted text into two entries, each with its own "[A::B:7]" prefix.
    logger.Log("A::B", 7, 5, "first %d\nsecond", 1);

    const auto records = consumer.RecordsOf(kSinkMessages);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].String(0), "[A::B:7] first 1");
    EXPECT_EQ(records[1].String(0), "[A::B:7] second");
}

// A plain TEST, since the fixture's SetUp would start the session that must be absent here.
TEST(WppLogSinkWithoutSessionTest, SendsNothingWhileNoSessionIsStarted)
{
    // Verbose level and every flag bit are enabled, so level or flag filtering cannot be what
    // keeps the count at zero.
    CapturingTraceConsumer consumer(GUID_NULL, TRACE_LEVEL_VERBOSE, 0xFFFFFFFFu);
    WppLogSink sink;
    sink.Write(Entry(2));
    sink.Write(Entry(0xFFFFFFFFu));
    EXPECT_EQ(consumer.Count(), 0u);
}

} // namespace
