/*
 * Drives a performance logger against a sink that formats and keeps each line, then matches the
 * text. Both kinds of line begin with the GUID, session id, counter frequency and kind; a timed
 * call adds its name, argument, start and end, and a message adds one counter value and its text.
 * The timed function runs in every case where it can be called, even if the lines are discarded,
 * and its exceptions pass through. Sink and session id are also used from several threads at once.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <mutex>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/diagnostics/null_logger.h"
#include "core/diagnostics/performance_logger.h"
#include "platform/clocks.h"
#include "platform/text.h"
#include "quorane/ozl_logger.h"

namespace {

constexpr GUID kId = {0x8C4537FF, 0x3A21, 0x4B7E, {0xA0, 0xB5, 0xA9, 0x04, 0xA2, 0x23, 0xD5, 0x4A}};
constexpr const char* kIdText = "{8C4537FF-3A21-4B7E-A0B5-A904A223D54A}";
// The same id with its braces escaped, since a bare brace is a repeat count in a regular
// expression; kIdText serves the plain prefix checks.
const std::string kIdPattern = "\\{8C4537FF-3A21-4B7E-A0B5-A904A223D54A\\}";
// Ticks per second as given to the constructor. The lines repeat this number as it is, so tests
// can match it whatever the machine's real frequency.
constexpr int64_t kFrequency = 10000000;

struct Line {
    std::string function;
    uint32_t line;
    uint32_t level;
    std::string text;
};

// Formats every call with the system's bounded formatter, as the process
// logger does, and keeps the lines.
class CapturingLogger : public OZLLogger::ILogger {
public:
    // A variadic call cannot be passed on as it stands, so each Log turns its arguments into a
    // va_list for VLog, where the formatting and storing happen.
    void Log(const char* function, const uint32_t& line, const uint32_t& level, const char* format, ...) override
    {
        va_list arguments;
        va_start(arguments, format);
        VLog(function, line, level, format, arguments);
        va_end(arguments);
    }
    void Log(const uint32_t& level, const char* format, ...) override
    {
        va_list arguments;
        va_start(arguments, format);
        VLog(nullptr, OZLLogger::kNoLine, level, format, arguments);
        va_end(arguments);
    }
    void VLog(const char* function, const uint32_t& line, const uint32_t& level, const char* format,
              va_list arguments) override
    {
        // Large enough for the leading fields plus the longest message of 511 characters. A longer
        // line would make the formatter fail and be kept as "<format failed>", so it could not
        // pass as a good line.
        char buffer[2048];
        const HRESULT formatted = StringCchVPrintfA(buffer, sizeof(buffer), format, arguments);
        // Taken only after formatting into the local buffer, so writers on several threads wait
        // for each other just for the append.
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back({function != nullptr ? function : "", line, level,
                          SUCCEEDED(formatted) ? buffer : "<format failed>"});
    }
    void VLog(const uint32_t& level, const char* format, va_list arguments) override
    {
        VLog(nullptr, OZLLogger::kNoLine, level, format, arguments);
    }

    // Returns a copy made under the lock, so a test can walk the lines without holding it.
    std::vector<Line> Lines()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::vector<Line> lines_;
};

int64_t Counter()
{
    LARGE_INTEGER value{};
    QueryPerformanceCounter(&value);
    return value.QuadPart;
}

class PerformanceLoggerTest : public ::testing::Test {
protected:
    CapturingLogger sink_;
};

// The five counter reads must nest: before, start, inside, end, after. A start taken after the
// function, or an end taken before it, would break the chain around the read made inside.
TEST_F(PerformanceLoggerTest, InvokeWithLogsTimesTheFunctionAlone)
{
    PerformanceLogger logger(&sink_, kId, 7, kFrequency);
    int64_t inside = 0;
    const int64_t before = Counter();
    logger.InvokeWithLogs(1, "QvControl::Verify", [&] { inside = Counter(); }, 4096);
    const int64_t after = Counter();

    const std::vector<Line> lines = sink_.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].function, "PerformanceLogger::InvokeWithLogs");
    EXPECT_EQ(lines[0].level, 4u);
    // The entry carries a real source line, unlike the overloads without a function, which pass
    // kNoLine.
    EXPECT_NE(lines[0].line, OZLLogger::kNoLine);

    std::smatch match;
    const std::regex form(kIdPattern + ", 7, 10000000, 1, QvControl::Verify, 4096, (\\d+), (\\d+)");
    ASSERT_TRUE(std::regex_match(lines[0].text, match, form)) << lines[0].text;
    const int64_t start = std::stoll(match[1]);
    const int64_t end = std::stoll(match[2]);
    EXPECT_LE(before, start);
    EXPECT_LE(start, inside);
    EXPECT_LE(inside, end);
    EXPECT_LE(end, after);
}

// A frequency of 12345 shows that the field comes from the constructor and not from the system.
// The counter stands before the message, so commas inside the message, as in "7, 120, 180", do not
// shift the fields ahead of it.
TEST_F(PerformanceLoggerTest, LogWritesCounterAndMessage)
{
    PerformanceLogger logger(&sink_, kId, 3, 12345);
    const int64_t before = Counter();
    logger.Log(0, "InputFormat: %s", "16000 Hz, 2 ch");
    logger.Log(1, "%u, %u, %u", 7u, 120u, 180u);
    const int64_t after = Counter();

    const std::vector<Line> lines = sink_.Lines();
    ASSERT_EQ(lines.size(), 2u);
    const std::regex first(kIdPattern + ", 3, 12345, 0, (\\d+), InputFormat: 16000 Hz, 2 ch");
    const std::regex second(kIdPattern + ", 3, 12345, 1, (\\d+), 7, 120, 180");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[0].text, match, first)) << lines[0].text;
    const int64_t now = std::stoll(match[1]);
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
    ASSERT_TRUE(std::regex_match(lines[1].text, second)) << lines[1].text;
    for (const Line& line : lines) {
        EXPECT_EQ(line.function, "PerformanceLogger::Log");
        EXPECT_EQ(line.level, 4u);
    }
}

// A zero GUID is left out but its comma stays, so the line starts with ", 2, " and the other
// fields keep their positions.
TEST_F(PerformanceLoggerTest, ZeroGuidGivesEmptyFirstField)
{
    PerformanceLogger logger(&sink_, GUID_NULL, 2, kFrequency);
    logger.Log(0, "x");
    logger.InvokeWithLogs(0, "op", [] {}, 0);
    const std::vector<Line> lines = sink_.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[0].text, ::testing::StartsWith(", 2, 10000000, 0, "));
    EXPECT_THAT(lines[1].text, ::testing::StartsWith(", 2, 10000000, 0, op, 0, "));
    EXPECT_TRUE(logger.GetId() == GUID_NULL);
}

// The limit applies to the formatted message and not to the format or to one argument: 511
// characters plus "c" make 512 and are dropped. An oversized message is dropped whole, never cut,
// so just the first call leaves a line.
TEST_F(PerformanceLoggerTest, MessageBudgetIs511Characters)
{
    PerformanceLogger logger(&sink_, kId, 1, kFrequency);
    const std::string fits(511, 'a');
    const std::string tooLong(512, 'b');
    logger.Log(0, "%s", fits.c_str());
    logger.Log(0, "%s", tooLong.c_str());
    logger.Log(0, "%s%s", fits.c_str(), "c"); // 512 once formatted
    // A format the formatter rejects writes nothing either.
    logger.Log(0, "%1$s", "positional");

    const std::vector<Line> lines = sink_.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0].text, ::testing::EndsWith(", " + fits));
}

// A type of its own, so that EXPECT_THROW proves the very exception thrown inside came out and not
// some other runtime_error.
struct Failure : std::runtime_error {
    Failure() : std::runtime_error("engine failed") {}
};

// The line needs the end time, which exists only once the function has returned, so a throw leaves
// no partial line. An empty std::function behaves the same way, because calling it throws
// std::bad_function_call.
TEST_F(PerformanceLoggerTest, FailingFunctionWritesNoLineAndPassesTheException)
{
    PerformanceLogger logger(&sink_, kId, 1, kFrequency);
    EXPECT_THROW(logger.InvokeWithLogs(1, "Verify", [] { throw Failure(); }, 1), Failure);
    EXPECT_THROW(logger.InvokeWithLogs(1, "Verify", std::function<void()>(), 1), std::bad_function_call);
    EXPECT_TRUE(sink_.Lines().empty());

    // The logger still works afterwards.
    logger.InvokeWithLogs(1, "Verify", [] {}, 1);
    EXPECT_EQ(sink_.Lines().size(), 1u);
}

// Lines to the NullLogger are skipped whole, but the timed call is not: it
// runs once, and its failures still reach the caller.
TEST_F(PerformanceLoggerTest, NullLoggerStillRunsTheFunction)
{
    NullLogger null;
    PerformanceLogger logger(&null, kId, 1, kFrequency);
    int calls = 0;
    logger.InvokeWithLogs(1, "Verify", [&] { ++calls; }, 0);
    logger.Log(1, "%d", 5);
    EXPECT_EQ(calls, 1);
    EXPECT_THROW(logger.InvokeWithLogs(1, "Verify", [] { throw Failure(); }, 1), Failure);
    EXPECT_THROW(logger.InvokeWithLogs(1, "Verify", std::function<void()>(), 1), std::bad_function_call);
    // A named std::function in place of a lambda: this form must also run exactly once, which
    // takes the count from 1 to 2.
    const std::function<void()> counted = [&] { ++calls; };
    logger.InvokeWithLogs(1, "Verify", counted, 0);
    EXPECT_EQ(calls, 2);
}

// Callers hold loggers by the base class and pass lambdas: a logger of
// another kind behind that pointer still gets each call through its slots,
// also while the lines go nowhere.
TEST_F(PerformanceLoggerTest, ASubclassGetsEveryCallThroughItsSlots)
{
    class RecordingPerformanceLogger : public PerformanceLogger {
    public:
        using PerformanceLogger::PerformanceLogger;
        void InvokeWithLogs(uint8_t kind, const char* name, const std::function<void()>& function,
                            uint64_t argument) override
        {
            // The kind is an 8-bit number that std::to_string widens to int, so it is stored as
            // the digit "1" and not as a character.
            timed.push_back(std::string(name) + "/" + std::to_string(kind) + "/" + std::to_string(argument));
            function();
        }
        void Log(uint8_t kind, const char* format, ...) override
        {
            // Keeps the format unexpanded, which is why the test expects "0/InputFormat: %s"
            // without the 16 kHz.
            logged.push_back(std::to_string(kind) + "/" + format);
        }
        std::vector<std::string> timed;
        std::vector<std::string> logged;
    };
    // The base is built on the NullLogger on purpose: if a call skipped the virtual functions
    // because its line would be discarded, both recorded lists would stay empty.
    NullLogger null;
    RecordingPerformanceLogger recording(&null, kId, 1, kFrequency);
    PerformanceLogger& logger = recording;
    int calls = 0;
    logger.InvokeWithLogs(kPerformanceKindVerify, "Verify", [&] { ++calls; }, 640);
    logger.Log(kPerformanceKindConfiguration, "InputFormat: %s", "16 kHz");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(recording.timed, (std::vector<std::string>{"Verify/1/640"}));
    EXPECT_EQ(recording.logged, (std::vector<std::string>{"0/InputFormat: %s"}));
}

// Session ids may change while other threads write. Which id a line gets depends on timing, but it
// must be one that was really set: 41 from before the threads, or 100 to 299 from the setter.
TEST_F(PerformanceLoggerTest, SessionUpdatesReachLinesOfOtherThreads)
{
    PerformanceLogger logger(&sink_, kId, 0, kFrequency);
    logger.SetSessionId(41);
    logger.Log(0, "before");
    ASSERT_THAT(sink_.Lines().back().text, ::testing::StartsWith(std::string(kIdText) + ", 41, "));

    constexpr int kWriters = 4;
    constexpr int kLinesEach = 200;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        // The index is captured by value because the loop changes it while the threads run. Even
        // writers use Log and odd ones InvokeWithLogs, so both paths meet the changing id.
        writers.emplace_back([&, w] {
            for (int i = 0; i < kLinesEach; ++i) {
                if (w % 2 == 0) {
                    logger.Log(1, "%d", i);
                } else {
                    logger.InvokeWithLogs(1, "op", [] {}, static_cast<uint64_t>(i));
                }
            }
        });
    }
    std::thread setter([&] {
        for (uint64_t session = 100; session < 300; ++session) {
            logger.SetSessionId(session);
        }
    });
    for (std::thread& t : writers) {
        t.join();
    }
    // Joined before the last line is written, so that line must show the final id, 299.
    setter.join();
    logger.Log(0, "after");

    const std::vector<Line> lines = sink_.Lines();
    // Four writers of 200 lines plus "before" and "after" make 802, so no line may be lost.
    ASSERT_EQ(lines.size(), 2u + kWriters * kLinesEach);
    const std::regex form(kIdPattern + ", (\\d+), 10000000, .*");
    // Skips the first and last line, which are checked by their exact session ids.
    for (size_t i = 1; i + 1 < lines.size(); ++i) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(lines[i].text, match, form)) << lines[i].text;
        const unsigned long long session = std::stoull(match[1]);
        ASSERT_TRUE(session == 41 || (session >= 100 && session < 300)) << session;
    }
    EXPECT_THAT(lines.back().text, ::testing::StartsWith(std::string(kIdText) + ", 299, "));
}

} // namespace
