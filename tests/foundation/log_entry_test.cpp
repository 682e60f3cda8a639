/*
 * Checks how a LogEntry builds its line from time stamp, level, source and message, how SplitLines
 * cuts a message at line feeds, and how LogEntryFactory turns each piece into an entry of its own.
 * GetMessage and GetSourceAndMessage point into the text that GetText returns, so an entry depends
 * on offsets that copying and SetMessage have to keep right. The layout and splitting rules are
 * tables of cases, while copying, replacing and the factory have single tests.
 */
#include "foundation/log_entry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/log_entry_factory.h"
#include "foundation/log_level.h"
#include "foundation/split_lines.h"
#include "quorane/ozl_logger.h"

namespace {

using OZLLogger::ILogEntry;
using OZLLogger::kNoLine;
using OZLLogger::LogEntry;

// 5 March 2024, 09:07:02.045 (a Tuesday).
constexpr SYSTEMTIME kTime = {2024, 3, 2, 5, 9, 7, 2, 45};
// kTime as printed: month 3 becomes 03 and 45 milliseconds become 045. The day of the week, the
// third field, is not shown.
const std::string kStamp = "[2024.03.05, 09:07:02:045]";

// SYSTEMTIME is eight 16-bit fields without padding, so comparing the bytes compares the fields.
bool SameTime(const SYSTEMTIME& a, const SYSTEMTIME& b)
{
    return std::memcmp(&a, &b, sizeof(SYSTEMTIME)) == 0;
}

struct LayoutCase {
    const char* name;
    const char* function;
    uint32_t line;
    // Null prints the level as a number; otherwise this name takes its place.
    const char* levelName;
    uint32_t level;
    std::string text;            // whole line
    std::string sourceAndMessage;
    const char* expectedFunction; // GetFunction, null for none
};

// GoogleTest finds this overload by argument type and prints the case's name instead of its raw
// bytes.
void PrintTo(const LayoutCase& c, std::ostream* os)
{
    *os << c.name;
}

class LogEntryLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LogEntryLayoutTest, ComposesTheLineFromItsParts)
{
    const LayoutCase& c = GetParam();
    const LogEntry entry(c.function, c.line, c.levelName, c.level, "the message", kTime);

    // One side is a std::string, so this compares characters and not addresses.
    EXPECT_EQ(entry.GetText(), c.text);
    EXPECT_STREQ(entry.GetMessage(), "the message");
    EXPECT_EQ(entry.GetSourceAndMessage(), c.sourceAndMessage);
    if (c.expectedFunction == nullptr) {
        EXPECT_EQ(entry.GetFunction(), nullptr);
    } else {
        EXPECT_STREQ(entry.GetFunction(), c.expectedFunction);
    }
    EXPECT_EQ(entry.GetLevel(), c.level);
    EXPECT_EQ(entry.GetLine(), c.line);
    EXPECT_TRUE(SameTime(entry.GetTime(), kTime));
}

// A null function drops the source brackets and the line number with them, while an empty one
// keeps the brackets, although GetFunction returns null for both. kNoLine drops the colon and
// number. Level and line are printed as signed 32-bit values: 0xFFFFFFFE gives -2 and 0x80000000
// gives -2147483648. The lambda turns each case's name into part of the test name, so names must
// be unique and without spaces.
INSTANTIATE_TEST_SUITE_P(
    Lines, LogEntryLayoutTest,
    ::testing::Values(
        LayoutCase{"WarningWithFunctionAndLine", "Class::Method", 120, nullptr, 3,
                   kStamp + "[3][Class::Method:120] the message", "[Class::Method:120] the message", "Class::Method"},
        LayoutCase{"StatisticsWithoutFunction", nullptr, kNoLine, nullptr, OZLLogger::kLogLevelStatistics,
                   kStamp + "[-1] the message", "the message", nullptr},
        LayoutCase{"NullFunctionIgnoresTheLine", nullptr, 77, nullptr, 4, kStamp + "[4] the message", "the message",
                   nullptr},
        LayoutCase{"FunctionWithoutLine", "Class::Method", kNoLine, nullptr, 4,
                   kStamp + "[4][Class::Method] the message", "[Class::Method] the message", "Class::Method"},
        LayoutCase{"EmptyFunctionWithLine", "", 7, nullptr, 4, kStamp + "[4][:7] the message", "[:7] the message",
                   nullptr},
        LayoutCase{"EmptyFunctionWithoutLine", "", kNoLine, nullptr, 4, kStamp + "[4][] the message",
                   "[] the message", nullptr},
        LayoutCase{"LevelNameReplacesTheNumber", "F", 1, "WARN", 3, kStamp + "[WARN][F:1] the message",
                   "[F:1] the message", "F"},
        LayoutCase{"LineAndLevelPrintSigned", "F", 0x80000000u, nullptr, 0xFFFFFFFEu,
                   kStamp + "[-2][F:-2147483648] the message", "[F:-2147483648] the message", "F"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LogEntryTest, TimeStampPadsEveryFieldButTheYear)
{
    // The year 987 stays three digits long, while month 1 becomes 01 and 6 milliseconds become
    // 006.
    const SYSTEMTIME early = {987, 1, 0, 2, 3, 4, 5, 6};
    const LogEntry entry(nullptr, kNoLine, nullptr, 5, "", early);
    // The blank after the last bracket belongs to the prefix, so it stays even with an empty
    // message.
    EXPECT_STREQ(entry.GetText(), "[987.01.02, 03:04:05:006][5] ");
    EXPECT_STREQ(entry.GetMessage(), "");
}

TEST(LogEntryTest, CopyThroughTheInterfaceKeepsEverything)
{
    const LogEntry original("Class::Method", 120, nullptr, 3, "text", kTime);
    // The cast selects construction from the interface, which can learn the layout only from what
    // the getters return.
    const LogEntry copy(static_cast<const ILogEntry&>(original));

    EXPECT_STREQ(copy.GetText(), original.GetText());
    EXPECT_NE(copy.GetText(), original.GetText()); // its own storage
    // The addresses differ between the two entries, but the distance from the start of the text
    // must be the same.
    EXPECT_EQ(copy.GetMessage() - copy.GetText(), original.GetMessage() - original.GetText());
    EXPECT_EQ(copy.GetSourceAndMessage() - copy.GetText(),
              original.GetSourceAndMessage() - original.GetText());
    EXPECT_STREQ(copy.GetFunction(), "Class::Method");
    EXPECT_EQ(copy.GetLevel(), 3u);
    EXPECT_EQ(copy.GetLine(), 120u);
    EXPECT_TRUE(SameTime(copy.GetTime(), kTime));
}

TEST(LogEntryTest, SetMessageReplacesOnlyTheMessage)
{
    LogEntry entry("Class::Method", 120, nullptr, 3, "first message", kTime);
    // Shorter than the old message, so a leftover tail of "first message" would show.
    entry.SetMessage("second");
    EXPECT_EQ(entry.GetText(), kStamp + "[3][Class::Method:120] second");
    EXPECT_STREQ(entry.GetMessage(), "second");
    EXPECT_STREQ(entry.GetSourceAndMessage(), "[Class::Method:120] second");

    // Emptying the message keeps the prefix with its trailing blank, and a further SetMessage
    // still cuts at the same place.
    entry.SetMessage("");
    EXPECT_EQ(entry.GetText(), kStamp + "[3][Class::Method:120] ");
    EXPECT_TRUE(SameTime(entry.GetTime(), kTime));
}

// An entry whose slots disagree: the message lies beyond the end of the text.
class InconsistentEntry : public ILogEntry {
public:
    // The text ends at index 3 but the message starts at index 6. All pointers stay within one
    // array, so their difference is well defined.
    const char* GetMessage() const override { return storage_ + 6; }
    const char* GetSourceAndMessage() const override { return storage_ + 6; }
    const char* GetText() const override { return storage_; }
    uint32_t GetLevel() const override { return 4; }
    SYSTEMTIME GetTime() const override { return kTime; }
    const char* GetFunction() const override { return nullptr; }
    uint32_t GetLine() const override { return kNoLine; }
    void SetMessage(const char*) override {}

private:
    const char storage_[10] = {'a', 'b', 'c', '\0', 'x', 'y', 'z', 'w', '\0', '\0'};
};

TEST(LogEntryTest, SetMessageOnATextShorterThanTheMessageOffsetThrows)
{
    const InconsistentEntry source;
    // Copying succeeds: the copy takes the text "abc" with a message offset of 6.
    LogEntry copy(static_cast<const ILogEntry&>(source));
    try {
        // Replacing has to cut the text at offset 6, but it is only 3 long, hence the exception.
        // Its wording is checked as well as its type.
        copy.SetMessage("new");
        FAIL() << "no exception";
    } catch (const std::out_of_range& error) {
        EXPECT_STREQ(error.what(), "invalid string position");
    }
    // The failed call leaves the text as it was.
    EXPECT_STREQ(copy.GetText(), "abc");
}

// ---- SplitLines ---------------------------------------------------------------

struct SplitCase {
    const char* message;
    // False means that the message has no line feed; lines then stays empty, and the caller has to
    // use the message itself.
    bool split;
    std::vector<std::string> lines;
};

// Line breaks are written as escapes so that a case stays on one line in the test output.
void PrintTo(const SplitCase& c, std::ostream* os)
{
    *os << '"';
    for (const char* p = c.message; *p != '\0'; ++p) {
        *os << (*p == '\n' ? "\\n" : *p == '\r' ? "\\r" : std::string(1, *p));
    }
    *os << '"';
}

class SplitLinesTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitLinesTest, CutsAtLineFeeds)
{
    const SplitCase& c = GetParam();
    std::vector<std::string> lines;
    EXPECT_EQ(OZLLogger::SplitLines(c.message, lines), c.split);
    EXPECT_EQ(lines, c.lines);
}

// Each line feed ends one piece and begins another, so n feeds give n + 1 pieces: "a\n" gives "a"
// and an empty one. Carriage returns are kept as ordinary characters.
INSTANTIATE_TEST_SUITE_P(Messages, SplitLinesTest,
                         ::testing::Values(SplitCase{"", false, {}}, SplitCase{"single line", false, {}},
                                           SplitCase{"a\nb", true, {"a", "b"}}, SplitCase{"a\n", true, {"a", ""}},
                                           SplitCase{"\n", true, {"", ""}}, SplitCase{"\n\nx", true, {"", "", "x"}},
                                           SplitCase{"a\r\nb\r", true, {"a\r", "b\r"}}));

// ---- LogEntryFactory ------------------------------------------------------------

TEST(LogEntryFactoryTest, MessageWithoutLineFeedGivesOneEntry)
{
    LogEntryFactory factory;
    std::vector<std::shared_ptr<ILogEntry>> entries;
    factory.CreateEntries("F::G", 9, nullptr, 4, "no line feed", entries);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_STREQ(entries[0]->GetMessage(), "no line feed");
    EXPECT_STREQ(entries[0]->GetSourceAndMessage(), "[F::G:9] no line feed");
}

TEST(LogEntryFactoryTest, EveryLineBecomesAnEntryWithTheSameStampAndSource)
{
    LogEntryFactory factory;
    std::vector<std::shared_ptr<ILogEntry>> entries;
    // Two line feeds make three entries, the last with an empty message.
    factory.CreateEntries("F::G", 9, "INFO", 4, "one\ntwo\n", entries);
    ASSERT_EQ(entries.size(), 3u);

    const std::vector<std::string> expected = {"one", "two", ""};
    // The range from the start of the text to the start of the message is all that precedes the
    // message: stamp, level and source.
    const std::string prefix(entries[0]->GetText(), entries[0]->GetMessage());
    EXPECT_NE(prefix.find("[INFO][F::G:9] "), std::string::npos);
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i]->GetMessage(), expected[i]);
        EXPECT_EQ(entries[i]->GetText(), prefix + expected[i]);
        EXPECT_STREQ(entries[i]->GetSourceAndMessage(), ("[F::G:9] " + expected[i]).c_str());
        EXPECT_EQ(entries[i]->GetLevel(), 4u);
        EXPECT_EQ(entries[i]->GetLine(), 9u);
        EXPECT_STREQ(entries[i]->GetFunction(), "F::G");
        // The entries share one time, so lines of one message cannot be stamped apart.
        EXPECT_TRUE(SameTime(entries[i]->GetTime(), entries[0]->GetTime()));
    }
}

TEST(LogEntryFactoryTest, AppendsToWhatTheVectorHolds)
{
    LogEntryFactory factory;
    std::vector<std::shared_ptr<ILogEntry>> entries;
    factory.CreateEntries(nullptr, kNoLine, nullptr, 2, "first", entries);
    // A lone line feed adds two empty entries to the one already there, three in all; the vector
    // is not cleared first.
    factory.CreateEntries(nullptr, kNoLine, nullptr, 2, "\n", entries);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_STREQ(entries[0]->GetMessage(), "first");
    EXPECT_STREQ(entries[1]->GetMessage(), "");
    EXPECT_STREQ(entries[2]->GetMessage(), "");
}

} // namespace
