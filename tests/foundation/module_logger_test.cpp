/*
 * Checks the logger that a module receives, which puts the module's GUID in front of each format
 * and passes the call on to the process logger. Tests create it directly or through
 * ModuleLoggerFactory, and read the results from a CapturedLogger that plays the process logger.
 * They cover the length limit of the format and the fixed text used beyond it, exceptions from the
 * target, which stay inside the module logger, and threads that share one module logger.
 */
#include "foundation/module_logger.h"

#include <gtest/gtest.h>

#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "captured_logger.h"
#include "foundation/log_level.h"
#include "foundation/module_logger_factory.h"

namespace {

using foundation_tests::CapturedLogger;

constexpr GUID kModule = {0x8C4537FF, 0x3A21, 0x4B7E, {0xA0, 0xB5, 0xA9, 0x04, 0xA2, 0x23, 0xD5, 0x4A}};
// The braced GUID has 38 characters and the space makes 39. The length limits tested below follow
// from this number.
const std::string kPrefix = "{8C4537FF-3A21-4B7E-A0B5-A904A223D54A} ";
const std::string kCopyFailed = "Could not copy format msg.";

class ModuleLoggerTest : public ::testing::Test {
protected:
    // Has to stay above factory_: members are initialized in declaration order, and the factory is
    // built from this object's logger.
    CapturedLogger process_;
    SharedSrc::ModuleLoggerFactory factory_{process_.Logger()};
};

TEST_F(ModuleLoggerTest, PrefixesTheFormatAndPassesTheRestThrough)
{
    std::unique_ptr<OZLLogger::ILogger> logger = factory_.CreateLogger(kModule);
    logger->Log("Engine::Run", 42, OZLLogger::kLogLevelInformation, "x=%d", 5);
    const auto entries = process_.Entries();
    ASSERT_EQ(entries.size(), 1u);
    // The prefix is joined to the format before formatting, so %d is still expanded with the
    // caller's argument further down.
    EXPECT_EQ(entries[0].message, kPrefix + "x=5");
    EXPECT_EQ(entries[0].function, "Engine::Run");
    EXPECT_EQ(entries[0].line, 42u);
    EXPECT_EQ(entries[0].level, OZLLogger::kLogLevelInformation);
    EXPECT_EQ(kPrefix.size(), 39u);
}

// Builds the va_list that the level-only VLog overload needs from ordinary arguments.
void LogThroughSlot4(OZLLogger::ILogger& logger, const uint32_t& level, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    logger.VLog(level, format, arguments);
    va_end(arguments);
}

TEST_F(ModuleLoggerTest, SlotsWithoutFunctionArriveWithoutFunctionAndLine)
{
    ModuleLogger logger(kModule, process_.Logger());
    logger.Log(3, "a %s", "b");
    LogThroughSlot4(logger, 5, "c %u", 7u);
    const auto entries = process_.Entries();
    ASSERT_EQ(entries.size(), 2u);
    for (const auto& entry : entries) {
        // hasFunction separates a missing function from one with an empty name.
        EXPECT_FALSE(entry.hasFunction);
        EXPECT_EQ(entry.line, OZLLogger::kNoLine);
    }
    EXPECT_EQ(entries[0].message, kPrefix + "a b");
    EXPECT_EQ(entries[0].level, 3u);
    EXPECT_EQ(entries[1].message, kPrefix + "c 7");
    EXPECT_EQ(entries[1].level, 5u);
}

TEST_F(ModuleLoggerTest, FormatsUpTo2008CharactersPassWhole)
{
    ModuleLogger logger(kModule, process_.Logger());
    const std::string longest(2008, 'f');
    const std::string tooLong(2009, 'f');
    // The text holds no percent sign, so it can serve as the format without arguments, and its
    // length is also the length of the formatted message.
    logger.Log("F", 1, 4, longest.c_str());
    logger.Log("F", 2, 4, tooLong.c_str());
    // A null format takes the same way out as one that is too long: the fixed text is logged with
    // the caller's line, and nothing is dropped.
    logger.Log("F", 3, 4, nullptr);
    logger.Log(4, "short");
    const auto entries = process_.Entries();
    ASSERT_EQ(entries.size(), 4u);
    // 39 + 2008 = 2047 characters: the longest message the process logger keeps.
    EXPECT_EQ(entries[0].message, kPrefix + longest);
    EXPECT_EQ(entries[1].message, kPrefix + kCopyFailed);
    EXPECT_EQ(entries[1].line, 2u);
    EXPECT_EQ(entries[2].message, kPrefix + kCopyFailed);
    EXPECT_EQ(entries[2].line, 3u);
    EXPECT_EQ(entries[3].message, kPrefix + "short") << "nothing of a long format is left behind";
}

TEST_F(ModuleLoggerTest, TheFallbackIgnoresTheArguments)
{
    ModuleLogger logger(kModule, process_.Logger());
    // With 2009 characters ahead of them, the conversions lie past the limit. The replacement text
    // contains none, so the three null arguments are never read as strings.
    const std::string tooLong = std::string(2009, 'f') + "%s%s%s";
    logger.Log("F", 1, 4, tooLong.c_str(), nullptr, nullptr, nullptr);
    const auto entries = process_.Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].message, kPrefix + kCopyFailed);
}

// A target that throws once, as an allocation failure in a sink would.
class ThrowingOnceLogger : public OZLLogger::ILogger {
public:
    explicit ThrowingOnceLogger(OZLLogger::ILogger* next) : next_(next) {}
    bool throwNext = true;

    // These three overloads drop their message. Only the VLog with a function throws or forwards,
    // so a message reaches the process logger by that overload alone.
    void Log(const char*, const uint32_t&, const uint32_t&, const char*, ...) override {}
    void Log(const uint32_t&, const char*, ...) override {}
    void VLog(const uint32_t&, const char*, va_list) override {}
    void VLog(const char* function, const uint32_t& line, const uint32_t& level, const char* format,
              va_list arguments) override
    {
        if (throwNext) {
            // Disarmed before throwing, so each failure has to be armed again by the test.
            throwNext = false;
            throw std::bad_alloc();
        }
        next_->VLog(function, line, level, format, arguments);
    }

private:
    OZLLogger::ILogger* next_;
};

TEST(ModuleLoggerFailureTest, AnExceptionDropsTheMessageAndNeverLeavesTheSlot)
{
    CapturedLogger process;
    ThrowingOnceLogger target(process.Logger());
    ModuleLogger logger(kModule, &target);
    EXPECT_NO_THROW(logger.Log("F", 1, 4, "lost"));
    target.throwNext = true;
    EXPECT_NO_THROW(logger.Log(4, "lost too"));
    target.throwNext = true;
    // The forms with and without a function and the one taking a va_list are each tried with an
    // armed target, since each is a separate entry point that must not let the exception out.
    EXPECT_NO_THROW(LogThroughSlot4(logger, 4, "lost as well"));
    EXPECT_TRUE(process.Entries().empty());
    // The lock was released on the way out: the next message goes through.
    logger.Log("F", 2, 4, "kept %d", 1);
    const auto entries = process.Entries();
    // This also shows that the call before it used up its armed failure; had it not reached the
    // target, the throw would have hit "kept" instead.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].message, kPrefix + "kept 1");
}

// Gives each thread a format of its own length, with 0, 50, 100 or 150 fill characters. If a short
// format were written over a longer one without protection, the leftover would be visible in the
// message.
std::string ThreadFormat(int thread)
{
    return "thread " + std::to_string(thread) + " " + std::string(static_cast<size_t>(50 * thread), 'x') + " call %d";
}

TEST(ModuleLoggerConcurrencyTest, ConcurrentCallsNeverMixTheirFormats)
{
    CapturedLogger process;
    SharedSrc::ModuleLoggerFactory factory(process.Logger());
    constexpr GUID kOther = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
    const std::string otherPrefix = "{11111111-2222-3333-4444-555555555555} ";
    std::unique_ptr<OZLLogger::ILogger> shared = factory.CreateLogger(kModule);
    std::unique_ptr<OZLLogger::ILogger> other = factory.CreateLogger(kOther);

    // Three threads share one module logger, one uses its own; all reach the
    // one process logger (module logger's lock first, then the process logger's).
    constexpr int kThreads = 4;
    constexpr int kCalls = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Threads 0 to 2 compete for the lock of one module logger, while thread 3 meets them
            // only at the process logger.
            OZLLogger::ILogger& logger = t == kThreads - 1 ? *other : *shared;
            const std::string format = ThreadFormat(t);
            for (int i = 0; i < kCalls; ++i) {
                logger.Log("F", static_cast<uint32_t>(t), 4, format.c_str(), i);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    const auto entries = process.Entries();
    // The count is checked apart from the set, because a set would hide a message that arrived
    // twice.
    ASSERT_EQ(entries.size(), static_cast<size_t>(kThreads * kCalls));
    std::set<std::string> expected;
    for (int t = 0; t < kThreads; ++t) {
        const std::string prefix = t == kThreads - 1 ? otherPrefix : kPrefix;
        const std::string format = ThreadFormat(t);
        for (int i = 0; i < kCalls; ++i) {
            // Cuts the two characters of "%d" off the end and appends the number, which gives the
            // text that formatting should produce.
            expected.insert(prefix + format.substr(0, format.size() - 2) + std::to_string(i));
        }
    }
    std::set<std::string> seen;
    for (const auto& entry : entries) {
        seen.insert(entry.message);
    }
    EXPECT_EQ(seen, expected) << "every call arrived once, whole, behind its own prefix";
}

} // namespace
