/*
 * Asks a factory for performance loggers by GUID and checks, through the lines they write, how its
 * state reaches them. The flags decide at creation whether a logger writes, and that choice stays
 * with it, while a session id set on the factory also reaches loggers that already exist. The
 * order of SetFlags and GetLogger therefore matters, and that of SetSessionId and GetLogger does
 * not.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/diagnostics/performance_logger_factory.h"
#include "foundation/log_level.h"
#include "tests/core/diagnostics/diagnostics_test_support.h"

namespace {

using diagnostics_tests::CapturedLogger;
using diagnostics_tests::EntriesOfLevel;
using diagnostics_tests::LoggedEntry;

constexpr GUID kFirst = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
// Differs from kFirst in the last byte alone, so a lookup that compared fewer than sixteen bytes
// would return the same logger for both.
constexpr GUID kSecond = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x56}};
const std::string kFirstText = "{11111111-2222-3333-4444-555555555555}";

class PerformanceLoggerFactoryTest : public ::testing::Test {
protected:
    std::vector<std::string> Messages() const
    {
        std::vector<std::string> messages;
        for (const LoggedEntry& line : EntriesOfLevel(captured_, OZLLogger::kLogLevelInformation)) {
            messages.push_back(line.message);
        }
        return messages;
    }

    // Must stay above the factory, which takes its logger during construction.
    CapturedLogger captured_;
    PerformanceLoggerFactory factory_{captured_.Logger()};
};

// Asking again for a known GUID returns the logger made the first time, so its callers share one
// object.
TEST_F(PerformanceLoggerFactoryTest, OneLoggerPerGuidAllSixteenBytesCompared)
{
    const auto first = factory_.GetLogger(kFirst);
    const auto again = factory_.GetLogger(kFirst);
    const auto second = factory_.GetLogger(kSecond);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, again);
    EXPECT_NE(first, second);
    EXPECT_TRUE(first->GetId() == kFirst);
    EXPECT_TRUE(second->GetId() == kSecond);
}

TEST_F(PerformanceLoggerFactoryTest, LoggersKeepTheTargetTheyWereMadeWith)
{
    const auto early = factory_.GetLogger(kFirst);
    // Bit 4 switches writing on for loggers made from now on; the early one was made without it
    // and stays silent.
    factory_.SetFlags(4);
    const auto late = factory_.GetLogger(kSecond);
    early->Log(0, "early");
    late->Log(0, "late");
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_THAT(Messages()[0], ::testing::EndsWith(", late"));

    // Switching off again leaves the logger made while on writing.
    factory_.SetFlags(0xFB);
    late->Log(0, "still");
    factory_.GetLogger(GUID_NULL)->Log(0, "off");
    ASSERT_EQ(Messages().size(), 2u);
    EXPECT_THAT(Messages()[1], ::testing::EndsWith(", still"));
}

// The second field is the session id: 0 until one is set, then 5 for the old logger and for the
// new one.
TEST_F(PerformanceLoggerFactoryTest, SessionReachesOldAndNewLoggers)
{
    factory_.SetFlags(4);
    const auto old = factory_.GetLogger(kFirst);
    old->Log(1, "a");
    factory_.SetSessionId(5);
    old->Log(1, "b");
    factory_.GetLogger(kSecond)->Log(1, "c");
    const auto messages = Messages();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_THAT(messages[0], ::testing::StartsWith(kFirstText + ", 0, 10000000, 1, "));
    EXPECT_THAT(messages[1], ::testing::StartsWith(kFirstText + ", 5, 10000000, 1, "));
    EXPECT_THAT(messages[2], ::testing::StartsWith("{11111111-2222-3333-4444-555555555556}, 5, "));
}

// OnNewSession does not advance the session id, which is still 0 in the line that follows, and
// neither notice stops the logger from writing.
TEST_F(PerformanceLoggerFactoryTest, VerifyAndSessionNoticesChangeNothing)
{
    factory_.SetFlags(4);
    const auto logger = factory_.GetLogger(kFirst);
    factory_.OnVerifyDone();
    factory_.OnNewSession();
    logger->Log(0, "x");
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_THAT(Messages()[0], ::testing::StartsWith(kFirstText + ", 0, "));
}

} // namespace
