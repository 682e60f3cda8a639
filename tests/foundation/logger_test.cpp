/*
 * Drives a Logger from the caller's side and checks what reaches its sinks. A printf-style call is
 * formatted into a buffer of fixed size, the resulting text becomes one entry per line, and the
 * entries go to the registered sinks in the order the sinks were added. The tests attach sinks
 * that live on their own stack, log, and read the recorded entries back. The later ones cover the
 * edges of that path: text too long for the buffer, a sink added twice, a sink that throws and
 * several threads logging at once.
 */
#include "foundation/logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdarg>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/log_entry_factory.h"
#include "foundation/log_level.h"
#include "tests/fixtures/capturing_log_sink.h"

namespace {

using fixtures::CapturingLogSink;
using OZLLogger::ILogEntry;
using OZLLogger::kNoLine;
using OZLLogger::Logger;

// 0x8007007a is the value of STRSAFE_E_INSUFFICIENT_BUFFER. The raw format string follows this
// prefix, so the arguments are lost from the log but the call that failed can still be found.
const std::string kFallbackPrefix = "Could not format msg, result: 0x8007007a. Unformatted msg: ";

// The logger takes ownership of the entry factory but receives names as a plain pointer, so a
// provider passed here has to outlive the logger. With the default null, levels appear as numbers.
std::unique_ptr<Logger> MakeLogger(ILogLevelNameProvider* names = nullptr)
{
    return std::make_unique<Logger>(std::make_unique<LogEntryFactory>(), names);
}

class MockEntryFactory : public ILogEntryFactory {
public:
    MOCK_METHOD(void, CreateEntries,
                (const char*, const uint32_t&, const char*, const uint32_t&, const char*,
                 (std::vector<std::shared_ptr<ILogEntry>>&)),
                (override));
};

class MockLevelNames : public ILogLevelNameProvider {
public:
    MOCK_METHOD(std::string, GetName, (uint32_t), (override));
};

TEST(LoggerTest, WithoutSinksNothingIsFormattedOrBuilt)
{
    auto factory = std::make_unique<MockEntryFactory>();
    // Set before the factory is moved into the logger; gmock checks the count when the mock is
    // destroyed together with its owner.
    EXPECT_CALL(*factory, CreateEntries).Times(0);
    MockLevelNames names;
    EXPECT_CALL(names, GetName).Times(0);
    Logger logger(std::move(factory), &names);
    logger.Log("F::G", 1, 4, "%s", "text");
    logger.Log(4, "text");
}

TEST(LoggerTest, DeliversTheFormattedLine)
{
    auto logger = MakeLogger();
    CapturingLogSink sink;
    logger->AddSink(&sink);

    logger->Log("Class::Method", 120, OZLLogger::kLogLevelWarning, "value %d of %s", 7, "seven");

    ASSERT_EQ(sink.Count(), 1u);
    const auto entry = sink.Entries()[0];
    // regex_match has to cover the whole text, so this also rules out a trailing line break. The 3
    // is the plain number of kLogLevelWarning, because this logger has no name provider.
    EXPECT_TRUE(std::regex_match(entry->GetText(),
                                 std::regex(R"(\[\d{4}\.\d{2}\.\d{2}, \d{2}:\d{2}:\d{2}:\d{3}\])"
                                            R"(\[3\]\[Class::Method:120\] value 7 of seven)")))
        << entry->GetText();
    EXPECT_STREQ(entry->GetMessage(), "value 7 of seven");
    EXPECT_EQ(entry->GetLine(), 120u);
}

// VLog needs a va_list, which only a variadic function can produce, so this wrapper turns the
// test's ordinary arguments into one. va_end has to run in the function that called va_start.
void ForwardLevelOnly(Logger& logger, const uint32_t& level, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    logger.VLog(level, format, arguments);
    va_end(arguments);
}

void ForwardWithFunction(Logger& logger, const char* function, const uint32_t& line, const uint32_t& level,
                         const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    logger.VLog(function, line, level, format, arguments);
    va_end(arguments);
}

TEST(LoggerTest, LevelOnlyFormsCarryNoFunctionAndNoLine)
{
    auto logger = MakeLogger();
    CapturingLogSink sink;
    logger->AddSink(&sink);

    logger->Log(OZLLogger::kLogLevelStatistics, "stats %u", 3u);
    ForwardLevelOnly(*logger, OZLLogger::kLogLevelInformation, "list %d", 4);
    ForwardWithFunction(*logger, "F::G", 12, OZLLogger::kLogLevelError, "with %s", "function");

    const auto entries = sink.Entries();
    ASSERT_EQ(entries.size(), 3u);
    // Entries 0 and 1 came from the level-only Log and VLog. Without a function there is no
    // bracketed source to put in front, so both getters give the same text.
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(entries[i]->GetFunction(), nullptr);
        EXPECT_EQ(entries[i]->GetLine(), kNoLine);
        EXPECT_STREQ(entries[i]->GetSourceAndMessage(), entries[i]->GetMessage());
    }
    EXPECT_STREQ(entries[0]->GetMessage(), "stats 3");
    // The level is passed as uint32_t but printed as a signed number, hence -1. The message
    // follows it directly, with no source in between.
    EXPECT_NE(std::string(entries[0]->GetText()).find("][-1] stats 3"), std::string::npos);
    EXPECT_STREQ(entries[1]->GetMessage(), "list 4");
    EXPECT_STREQ(entries[2]->GetSourceAndMessage(), "[F::G:12] with function");
}

TEST(LoggerTest, LevelNameProviderNamesLevelsAndAnEmptyNameKeepsTheNumber)
{
    MockLevelNames names;
    // WillRepeatedly leaves open how often the logger looks a level up, so the test fixes the
    // printed text and not the number of lookups.
    EXPECT_CALL(names, GetName(3u)).WillRepeatedly(::testing::Return("WARN"));
    EXPECT_CALL(names, GetName(4u)).WillRepeatedly(::testing::Return(""));
    auto logger = MakeLogger(&names);
    CapturingLogSink sink;
    logger->AddSink(&sink);

    logger->Log(3, "w");
    logger->Log(4, "i");

    const auto texts = sink.Texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_NE(texts[0].find("][WARN] w"), std::string::npos) << texts[0];
    EXPECT_NE(texts[1].find("][4] i"), std::string::npos) << texts[1];
}

TEST(LoggerTest, MessageOfCapacityMinusOneCharactersIsKeptWhole)
{
    auto logger = MakeLogger();
    CapturingLogSink sink;
    logger->AddSink(&sink);

    // One place of the buffer belongs to the terminator, so a buffer of N characters holds a
    // message of N - 1.
    const std::string longest(Logger::kFormatBufferSize - 1, 'x');
    logger->Log(4, "%s", longest.c_str());

    ASSERT_EQ(sink.Count(), 1u);
    EXPECT_EQ(sink.Messages()[0], longest);
}

TEST(LoggerTest, MessageThatDoesNotFitIsReplacedByTheFallbackWithItsFormat)
{
    auto logger = MakeLogger();
    CapturingLogSink sink;
    logger->AddSink(&sink);

    const std::string tooLong(Logger::kFormatBufferSize, 'x');
    logger->Log("F::G", 3, 4, "payload %s end", tooLong.c_str());

    ASSERT_EQ(sink.Count(), 1u);
    // The message is replaced as a whole instead of being cut: none of the payload appears and %s
    // stays unexpanded. The entry still carries the line of the call.
    EXPECT_EQ(sink.Messages()[0], kFallbackPrefix + "payload %s end");
    EXPECT_EQ(sink.Entries()[0]->GetLine(), 3u);
}

TEST(LoggerTest, FallbackIsCutToTheBuffer)
{
    auto logger = MakeLogger();
    CapturingLogSink sink;
    logger->AddSink(&sink);

    // A format without conversions that alone exceeds the buffer.
    const std::string format(Logger::kFormatBufferSize + 100, 'f');
    logger->Log(4, format.c_str());

    ASSERT_EQ(sink.Count(), 1u);
    // The fallback is written to the same buffer, so it is limited to N - 1 characters too. The
    // prefix comes first and survives; the end of the format is what gets lost.
    const std::string expected = (kFallbackPrefix + format).substr(0, Logger::kFormatBufferSize - 1);
    EXPECT_EQ(sink.Messages()[0], expected);
}

TEST(LoggerTest, FormatMessageFallbackHonoursASmallCapacity)
{
    char buffer[16];
    size_t capacity = sizeof(buffer);
    // FormatMessage takes a va_list, so a variadic lambda is called on the spot to build one. It
    // captures buffer and capacity by reference and hands the result out.
    const HRESULT result = [&](const char* format, ...) {
        va_list arguments;
        va_start(arguments, format);
        const HRESULT r = Logger::FormatMessage(format, arguments, buffer, capacity);
        va_end(arguments);
        return r;
    }("%s", "more than fifteen characters");
    EXPECT_EQ(result, STRSAFE_E_INSUFFICIENT_BUFFER);
    // Of the 16 bytes, 15 are left for text, which gives "Could not forma" and a terminator. The
    // error is returned even though the buffer holds a readable string.
    EXPECT_EQ(std::string(buffer), kFallbackPrefix.substr(0, sizeof(buffer) - 1));
}

// Records every write as (sink name, message) in one journal.
class JournalSink : public ILogSink {
public:
    // The journal is shared by reference between sinks, so their writes land in one sequence that
    // shows the order across sinks. It has to outlive them.
    JournalSink(std::string name, std::vector<std::string>& journal) : name_(std::move(name)), journal_(journal) {}
    void Write(const std::shared_ptr<ILogEntry>& entry) override
    {
        journal_.push_back(name_ + ":" + entry->GetMessage());
    }
    void Flush() override {}

private:
    std::string name_;
    std::vector<std::string>& journal_;
};

TEST(LoggerTest, EverySinkGetsALineBeforeAnySinkGetsTheNext)
{
    auto logger = MakeLogger();
    std::vector<std::string> journal;
    JournalSink first("1", journal);
    JournalSink second("2", journal);
    logger->AddSink(&first);
    logger->AddSink(&second);

    // The line break makes two entries. Delivery loops over entries outside and sinks inside; the
    // other nesting would give 1:a, 1:b, 2:a, 2:b.
    logger->Log(4, "a\nb");

    EXPECT_EQ(journal, (std::vector<std::string>{"1:a", "2:a", "1:b", "2:b"}));
}

TEST(LoggerTest, ASinkAddedTwiceIsWrittenOncePerEntry)
{
    auto logger = MakeLogger();
    CapturingLogSink sink;
    logger->AddSink(&sink);
    logger->AddSink(&sink);

    logger->Log(4, "x\ny");

    // Registering the same pointer again has no effect; otherwise this would be x, x, y, y.
    EXPECT_EQ(sink.Messages(), (std::vector<std::string>{"x", "y"}));
}

// Fails on its first write and counts the ones after it.
class ThrowingSink : public ILogSink {
public:
    void Write(const std::shared_ptr<ILogEntry>&) override
    {
        if (throwNext) {
            // Cleared before the throw, since nothing after the throw runs; otherwise every later
            // write would fail as well.
            throwNext = false;
            throw std::runtime_error("sink failed");
        }
        ++writes;
    }
    void Flush() override {}
    bool throwNext = true;
    int writes = 0;
};

TEST(LoggerTest, ASinkThatThrowsLeavesTheLoggerUsable)
{
    auto logger = MakeLogger();
    ThrowingSink throwing;
    CapturingLogSink after;
    logger->AddSink(&throwing);
    logger->AddSink(&after);

    EXPECT_THROW(logger->Log(4, "lost"), std::runtime_error);
    // The exception ends delivery at the first sink and passes through to the caller, so the sink
    // behind it never sees "lost".
    EXPECT_EQ(after.Count(), 0u);

    // Another thread must be able to take the lock again.
    std::thread other([&] {
        CapturingLogSink late;
        logger->AddSink(&late);
        logger->Log(4, "kept");
        EXPECT_EQ(late.Messages(), std::vector<std::string>{"kept"});
    });
    // Joined before the counters are read, so the thread's writes are complete and visible here.
    other.join();
    // The failed write left before the increment, so the 1 stands for "kept" alone.
    EXPECT_EQ(throwing.writes, 1);
    EXPECT_EQ(after.Messages(), std::vector<std::string>{"kept"});
}

TEST(LoggerTest, ConcurrentCallsNeverMixTheirMessages)
{
    auto logger = MakeLogger();
    CapturingLogSink sink;
    logger->AddSink(&sink);

    constexpr int kThreads = 4;
    constexpr int kMessages = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int m = 0; m < kMessages; ++m) {
                // Both lines carry m, so a second line that belongs to another call can be told
                // from the right one.
                logger->Log("T::Run", static_cast<uint32_t>(t), 4, "thread %d message %d\nsecond line %d", t, m, m);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }

    const auto entries = sink.Entries();
    // 2 lines * 4 threads * 200 messages = 1600 entries. This is an ASSERT because the loop below
    // reads entries in pairs and would run past the end on an odd count.
    ASSERT_EQ(entries.size(), static_cast<size_t>(2 * kThreads * kMessages));
    std::set<std::string> seen;
    for (size_t i = 0; i < entries.size(); i += 2) {
        // The two lines of one call arrive together.
        const std::string first = entries[i]->GetMessage();
        int t = -1;
        int m = -1;
        ASSERT_EQ(std::sscanf(first.c_str(), "thread %d message %d", &t, &m), 2) << first;
        EXPECT_EQ(entries[i]->GetLine(), static_cast<uint32_t>(t));
        EXPECT_EQ(std::string(entries[i + 1]->GetMessage()), "second line " + std::to_string(m));
        seen.insert(first);
    }
    // 800 distinct first lines among 800 pairs mean that no call was lost or delivered twice.
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kMessages));
}

} // namespace
