/*
 * Feeds metadata and status records to a statistics recorder and checks the text line each flush
 * logs. Metadata supplies the start time and the first id and score; a status record supplies the
 * result, the second id and score, the speaker, the channel and the GUIDs. The recorder holds one
 * status record between flushes, and a flush or its destruction writes what it holds and empties
 * it, so the order of calls decides what a line shows. Lines are read back from a captured logger
 * or a real file, and the factory is checked for which recorder it returns.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <cctype>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "core/diagnostics/kpd_statistics.h"
#include "core/diagnostics/kpd_statistics_factory.h"
#include "core/diagnostics/null_kpd_statistics.h"
#include "foundation/file_log_sink.h"
#include "foundation/log_entry_factory.h"
#include "foundation/log_level.h"
#include "foundation/logger.h"
#include "platform/clocks.h"
#include "tests/core/diagnostics/diagnostics_test_support.h"
#include "tests/fixtures/temporary_folder.h"

namespace {

using diagnostics_tests::CapturedLogger;
using diagnostics_tests::EntriesOfLevel;
using diagnostics_tests::LoggedEntry;
using diagnostics_tests::SwitchableSettings;

constexpr GUID kPhrase = {0xA1B2C3D4, 0x0001, 0x0002, {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80}};
// Lower case here, while the line is expected in upper case: 0badf00d is printed as 0BADF00D.
constexpr GUID kVendor = {0x0badf00d, 0xbeef, 0xcafe, {0xab, 0xcd, 0xef, 0x01, 0x23, 0x45, 0x67, 0x89}};
const std::string kZeroGuid = "{00000000-0000-0000-0000-000000000000}";

// Raw ticks of the performance counter. Two reads around a call bracket the TimeEnd taken inside
// it, with no conversion to seconds.
int64_t Counter()
{
    LARGE_INTEGER value{};
    QueryPerformanceCounter(&value);
    return value.QuadPart;
}

// The SvId of 99 would show up if the line took its SvId from the metadata and not from the status
// record's SpeakerId.
KalvoSpeechMetadataEx Metadata(int64_t perfCounter, uint16_t kpId, int16_t kpScore)
{
    KalvoSpeechMetadataEx metadata{};
    metadata.PerfCounter = perfCounter;
    metadata.SpkIdData.KPId = kpId;
    metadata.SpkIdData.KPScore = kpScore;
    metadata.SpkIdData.SvId = 99; // not part of the line
    return metadata;
}

// Starts from the default record, so what a test does not set keeps the default: SpeakerId stays
// 255 and SvScoreResult stays at the lowest float.
VerifyStatusRecord Record(uint32_t status, float score, uint8_t channel)
{
    VerifyStatusRecord record = DefaultVerifyStatusRecord();
    record.VerifyStatus.Status = status;
    record.VerifyStatus.KpScoreResult = score;
    record.VerifyStatus.Channel = channel;
    return record;
}

// The line's fields by name, as text.
std::string Field(const std::string& line, const std::string& name)
{
    // The name must follow the line's opening or a comma and must end at the colon, so "Time" does
    // not match "TimeEnd". The value runs to the next comma: "TimeEnd: 90, Result: 7" gives 90 for
    // TimeEnd.
    const std::regex pattern("(?:^Kpd statistics: |, )" + name + ": ([^,]*)");
    std::smatch match;
    return std::regex_search(line, match, pattern) ? match[1].str() : "<missing>";
}

class KpdStatisticsTest : public ::testing::Test {
protected:
    std::vector<LoggedEntry> Statistics() const { return EntriesOfLevel(captured_, OZLLogger::kLogLevelStatistics); }

    // Declared before the recorder, which is built with its logger and may still write to it when
    // destroyed; members are destroyed in reverse order.
    CapturedLogger captured_;
    KpdStatistics statistics_{captured_.Logger()};
};

TEST_F(KpdStatisticsTest, FullLineWithEveryField)
{
    VerifyStatusRecord record = Record(7, 0.85f, 3);
    record.VerifyStatus.ConfigId = 65; // a number, never the character 'A'
    record.VerifyStatus.SpeakerId = 2;
    record.VerifyStatus.SvScoreResult = -12.5f;
    // The two ids land under differently named fields: DetectedVaId is printed as WoVEVendorGUID
    // and DetetedVaPhraseId as AssistantGUID. Two distinct GUIDs make a swap visible.
    record.DetectedVaId = kVendor;
    record.DetetedVaPhraseId = kPhrase;

    // Values that a wrong width or sign would change: the time needs signed 64 bits, 513 does not
    // fit in one byte, and -300 needs a signed 16-bit score.
    statistics_.OnMetadata(Metadata(-1234567890123LL, 513, -300));
    const int64_t beforeStatus = Counter();
    statistics_.OnStatus(record);
    const int64_t afterStatus = Counter();
    statistics_.Flush();

    const auto lines = Statistics();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_FALSE(lines[0].hasFunction);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(
        lines[0].message, match,
        std::regex("Kpd statistics: Time: -1234567890123, TimeEnd: (\\d+), Result: 7, KpId1: 513, KpScore1: -300, "
                   "KpId2: 65, KpScore2: 0\\.85, SvId: 2, SvScore: -12\\.5, Channel: 3, "
                   "AssistantGUID: \\{A1B2C3D4-0001-0002-1020-304050607080\\}, "
                   "WoVEVendorGUID: \\{0BADF00D-BEEF-CAFE-ABCD-EF0123456789\\}")))
        << lines[0].message;
    // The end is when the verdict came, not when the line was written.
    const int64_t end = std::stoll(match[1]);
    EXPECT_GE(end, beforeStatus);
    EXPECT_LE(end, afterStatus);
}

// With no status record there is no verdict time, so the flush itself supplies TimeEnd. The status
// fields are then plain zeros, not the defaults of DefaultVerifyStatusRecord: Result is 0 here,
// but 4 for a default record.
TEST_F(KpdStatisticsTest, MetadataOnlyTakesTheEndAtTheFlush)
{
    statistics_.OnMetadata(Metadata(42, 1, 2));
    const int64_t before = Counter();
    statistics_.Flush();
    const int64_t after = Counter();

    const auto lines = Statistics();
    ASSERT_EQ(lines.size(), 1u);
    const std::string& line = lines[0].message;
    EXPECT_EQ(Field(line, "Time"), "42");
    const int64_t end = std::stoll(Field(line, "TimeEnd"));
    EXPECT_GE(end, before);
    EXPECT_LE(end, after);
    EXPECT_THAT(line, ::testing::EndsWith(", Result: 0, KpId1: 1, KpScore1: 2, KpId2: 0, KpScore2: 0, SvId: 0, "
                                          "SvScore: 0, Channel: 0, AssistantGUID: " +
                                          kZeroGuid + ", WoVEVendorGUID: " + kZeroGuid));
}

// A default record still counts as a report and gets its line. The ids and the channel print as
// 255, and the lowest float prints with six significant digits.
TEST_F(KpdStatisticsTest, DefaultRecordOfATimedOutVerify)
{
    statistics_.OnStatus(DefaultVerifyStatusRecord());
    statistics_.Flush();
    const auto lines = Statistics();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0].message,
                ::testing::HasSubstr(", Result: 4, KpId1: 0, KpScore1: 0, KpId2: 255, KpScore2: -3.40282e+38, "
                                     "SvId: 255, SvScore: -3.40282e+38, Channel: 255, "));
}

// An empty recorder writes nothing, whether it is new or just flushed. If the flushed 0.9 were
// still held, the later 0.1 with the same status 7 would lose to it and the last line would show
// channel 1, not 2.
TEST_F(KpdStatisticsTest, FlushWritesOnceAndEmptiesTheRecorder)
{
    statistics_.Flush();
    EXPECT_TRUE(Statistics().empty());

    statistics_.OnMetadata(Metadata(7, 1, 1));
    statistics_.OnStatus(Record(7, 0.9f, 1));
    statistics_.Flush();
    statistics_.Flush();
    ASSERT_EQ(Statistics().size(), 1u);

    // What follows starts from nothing: no metadata, and the new record even
    // though its score is lower than the one flushed.
    statistics_.OnStatus(Record(7, 0.1f, 2));
    statistics_.Flush();
    const auto lines = Statistics();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(Field(lines[1].message, "Time"), "0");
    EXPECT_EQ(Field(lines[1].message, "KpScore2"), "0.1");
    EXPECT_EQ(Field(lines[1].message, "Channel"), "2");
}

struct RunCase {
    const char* description;
    std::vector<std::pair<uint32_t, float>> reports;
    // Also gives the expected channel: report i is sent with channel 10 + i, so kept = 1 means
    // channel 11.
    size_t kept; // index of the report whose record the line shows
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RunCase; a failing case then prints its description and not raw bytes.
void PrintTo(const RunCase& c, std::ostream* os)
{
    *os << c.description;
}

class KpdStatisticsRunTest : public KpdStatisticsTest, public ::testing::WithParamInterface<RunCase> {};

// While the status stays the same, only a higher score replaces the held record; a different
// status replaces it whatever the score. For 5/0.4, 5/0.7, 5/0.6 the channels are 10, 11, 12 and
// the line shows 11; adding 7/0.1 makes it 13.
TEST_P(KpdStatisticsRunTest, KeepsTheBestOfARunAndTheNewestOnAChange)
{
    const RunCase& c = GetParam();
    for (size_t i = 0; i < c.reports.size(); ++i) {
        // The channel tells the reports apart, and from the empty record.
        statistics_.OnStatus(Record(c.reports[i].first, c.reports[i].second, static_cast<uint8_t>(10 + i)));
    }
    statistics_.Flush();
    const auto lines = Statistics();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(Field(lines[0].message, "Channel"), std::to_string(10 + c.kept)) << lines[0].message;
    EXPECT_EQ(Field(lines[0].message, "Result"), std::to_string(c.reports[c.kept].first));
}

// The last two cases guard the first report: an empty recorder prints status 0 and score 0, so
// comparing a report of status 0 and score -1 with those zeros would drop it. The NaN case holds
// because every ordered comparison with a NaN is false.
INSTANTIATE_TEST_SUITE_P(
    Runs, KpdStatisticsRunTest,
    ::testing::Values(RunCase{"best of a run of 5s", {{5, 0.4f}, {5, 0.7f}, {5, 0.6f}}, 1},
                      RunCase{"a 7 ends the run", {{5, 0.4f}, {5, 0.7f}, {5, 0.6f}, {7, 0.1f}}, 3},
                      RunCase{"equal scores keep the first", {{5, 0.5f}, {5, 0.5f}}, 0},
                      RunCase{"a change back takes the newer", {{7, 0.9f}, {5, 0.1f}}, 1},
                      RunCase{"a NaN is never better", {{5, 0.3f}, {5, std::nanf("")}}, 0},
                      RunCase{"the first report wins over nothing", {{0, -FLT_MAX}}, 0},
                      RunCase{"a zero status with a low score is kept", {{0, -1.0f}, {0, -2.0f}}, 0}),
    [](const ::testing::TestParamInfo<RunCase>& info) {
        std::string name;
        // GoogleTest accepts only letters, digits and underscores in these names and needs them
        // unique, so descriptions must differ in more than punctuation. The cast matters because
        // std::isalnum is undefined for negative char values.
        for (const char* c = info.param.description; *c != '\0'; ++c) {
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        }
        return name;
    });

// The logger is declared outside both blocks so that it outlives the recorders. The one with
// metadata writes on destruction and the empty one does not, which leaves one entry.
TEST_F(KpdStatisticsTest, DestructionWritesWhatIsLeft)
{
    CapturedLogger captured;
    {
        KpdStatistics statistics(captured.Logger());
        statistics.OnMetadata(Metadata(5, 1, 1));
    }
    {
        KpdStatistics empty(captured.Logger());
    }
    EXPECT_EQ(EntriesOfLevel(captured, OZLLogger::kLogLevelStatistics).size(), 1u);
}

// The statistics file: one line per flush, with the level printed as -1 and
// no function part.
TEST(KpdStatisticsFile, OneLinePerFlushWithTheStatisticsPrefix)
{
    // Declaration order is lifetime order here: the recorder goes first, then the logger, which
    // was given a bare pointer to the sink, then the sink, and the folder last.
    fixtures::TemporaryFolder folder;
    const std::wstring path = folder.WidePath("kpdStatistics.txt");
    FileLogSink file(path, OZLLogger::kLogLevelStatistics);
    OZLLogger::Logger logger(std::make_unique<LogEntryFactory>(), nullptr);
    logger.AddSink(&file);

    KpdStatistics statistics(&logger);
    statistics.OnStatus(Record(7, 0.5f, 1));
    statistics.Flush();
    // Goes through the same logger at another level; the sink made for the statistics level must
    // leave it out, so the file has two lines and not three.
    logger.Log(OZLLogger::kLogLevelInformation, "%s", "not a statistics line");
    statistics.OnStatus(Record(6, 0.25f, 0));
    statistics.Flush();

    // Read while the sink still exists, so both lines must have reached the file by the end of
    // their flush.
    std::ifstream text(folder.Path() / "kpdStatistics.txt");
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);) {
        // The sink may end its lines the Windows way.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 2u);
    const std::regex prefix("\\[\\d+\\.\\d{2}\\.\\d{2}, \\d{2}:\\d{2}:\\d{2}:\\d{3}\\]\\[-1\\] Kpd statistics: Time: 0, "
                            "TimeEnd: \\d+, Result: (\\d), .*");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[0], match, prefix)) << lines[0];
    EXPECT_EQ(match[1].str(), "7");
    ASSERT_TRUE(std::regex_match(lines[1], match, prefix)) << lines[1];
    EXPECT_EQ(match[1].str(), "6");
}

// The setting is read at each Create, not once when the factory is built, and a recorder already
// handed out keeps its kind. When the setting is off the result is a do-nothing object and not
// null, so callers can run the whole sequence without a check.
TEST(KpdStatisticsFactory, FollowsTheSettingAtEveryCreate)
{
    CapturedLogger captured;
    SwitchableSettings settings;
    KpdStatisticsFactory factory(captured.Logger(), &settings);

    std::unique_ptr<IKpdStatistics> off = factory.Create();
    ASSERT_NE(off, nullptr);
    EXPECT_NE(dynamic_cast<NullKpdStatistics*>(off.get()), nullptr);
    off->OnMetadata(Metadata(1, 1, 1));
    off->OnStatus(Record(7, 1.0f, 0));
    off->Flush();
    off.reset();
    EXPECT_TRUE(EntriesOfLevel(captured, OZLLogger::kLogLevelStatistics).empty());

    settings.logKpdStatistics = true;
    std::unique_ptr<IKpdStatistics> on = factory.Create();
    ASSERT_NE(on, nullptr);
    EXPECT_NE(dynamic_cast<KpdStatistics*>(on.get()), nullptr);
    on->OnStatus(Record(7, 1.0f, 0));
    on->Flush();
    EXPECT_EQ(EntriesOfLevel(captured, OZLLogger::kLogLevelStatistics).size(), 1u);

    settings.logKpdStatistics = false;
    EXPECT_NE(dynamic_cast<NullKpdStatistics*>(factory.Create().get()), nullptr);
}

} // namespace
