/*
 * Drives the trace macros from end to end: a provider is registered, sessions start with a level
 * and a flag mask, and the records reaching a consumer are compared by fields and by text.
 * StartProvider registers the control callback and then publishes the control block through
 * g_traceControl; tests read that block to see which session is in force, and TearDown takes both
 * steps back. This state belongs to the process, as does the environment setting, which has to be
 * in place before the first registration. Message numbers follow the order of trace sites in the
 * source, so the position of the tests matters too.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "platform/event_tracing.h"
#include "platform/software_tracing.h"

QV_TRACE_FILE();

namespace {

// Rendered as text, the first two of the eight trailing bytes form a group of their own:
// {1A2B3C4D-1111-2222-3344-5566778899AA}.
constexpr GUID kTestControlGuid = {0x1a2b3c4d, 0x1111, 0x2222, {0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa}};

class RecordingConsumer : public platform::ITraceConsumer {
public:
    // Stores a copy, so nothing here depends on how long the caller's record lives.
    void OnTraceMessage(const platform::TraceRecord& record) override
    {
        std::lock_guard lock(mutex_);
        records_.push_back(record);
    }
    // Returns a copy taken under the lock; messages that arrive later do not change what a test is
    // checking.
    std::vector<platform::TraceRecord> Records()
    {
        std::lock_guard lock(mutex_);
        return records_;
    }

private:
    std::mutex mutex_;
    std::vector<platform::TraceRecord> records_;
};

class EventTracingTest : public ::testing::Test {
protected:
    // A failed ASSERT returns only from this helper, not from the test: g_traceControl is then
    // left alone and the test runs on without a provider.
    void StartProvider()
    {
        ASSERT_EQ(RegisterTraceGuidsW(&TraceSessionControlCallback, &GetTraceControlBlock(), &kTestControlGuid,
                                      L"Test", &registration_),
                  ERROR_SUCCESS);
        // Comes after the registration, which may already have enabled the block for a waiting
        // session.
        g_traceControl.store(&GetTraceControlBlock());
    }
    void TearDown() override
    {
        // The marker goes back first, so that trace sites no longer reach the control block while
        // the provider is being unregistered.
        g_traceControl.store(TraceNotStartedMarker());
        // Zero means that no provider was registered, as in the test that never calls
        // StartProvider.
        if (registration_ != 0) {
            UnregisterTraceGuids(registration_);
        }
    }

    TRACEHANDLE registration_ = 0;
    // Sessions receive its address, so a test stops its session before the fixture goes.
    RecordingConsumer consumer_;
};

// Shared by the whole process and never reset; the check for 0 holds because a single trace site
// uses CountedArgument.
int g_evaluations = 0;
int CountedArgument()
{
    return ++g_evaluations;
}

// Sixteen upper-case digits with leading zeros, plus the terminator: 255 gives 00000000000000FF.
// The cast makes the argument match %llX whatever type uint64_t stands for.
std::string Hex16(uint64_t value)
{
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llX", static_cast<unsigned long long>(value));
    return hex;
}

} // namespace

TEST_F(EventTracingTest, NothingGoesOutBeforeTheSessionStarts)
{
    // GUID_NULL names no particular provider, but none has been registered through the fixture, so
    // the message below has no way out.
    const TRACEHANDLE session = platform::StartTraceConsumer(GUID_NULL, TRACE_LEVEL_VERBOSE, 0xFF, &consumer_);
    QV_TRACE(TRACE_LEVEL_ERROR, "never %d", CountedArgument());
    EXPECT_TRUE(consumer_.Records().empty());
    EXPECT_EQ(g_evaluations, 0) << "arguments are evaluated only when the message goes out";
    platform::StopTraceConsumer(session);
}

TEST_F(EventTracingTest, MessagesCarryFileGuidNumberAndArgumentsInTheirWidths)
{
    StartProvider();
    const TRACEHANDLE session = platform::StartTraceConsumer(kTestControlGuid, TRACE_LEVEL_INFORMATION, 1, &consumer_);
    // A typed variable, so that the null still travels as a string argument; a bare nullptr would
    // have a type of its own.
    const char* nullText = nullptr;
    const int32_t small = -5;
    const uint64_t big = 0x1122334455667788ull;
    int object = 0;
    QV_TRACE(TRACE_LEVEL_INFORMATION, "first %d %llu %p %s %s %S %!GUID!", small, big, &object, "text", nullText,
             L"wide\u00e9", kTestControlGuid);
    QV_TRACE(TRACE_LEVEL_ERROR, "second");

    const auto records = consumer_.Records();
    ASSERT_EQ(records.size(), 2u);
    const auto& first = records[0];
    EXPECT_EQ(first.messageGuid, kTraceFileGuid);
    EXPECT_NE(first.messageGuid, GUID_NULL);
    EXPECT_EQ(first.messageFlags, 43u);
    EXPECT_EQ(first.number + 1, records[1].number) << "messages are numbered in source order";
    ASSERT_EQ(first.arguments.size(), 7u);
    EXPECT_EQ(first.arguments[0].size, 4u);
    EXPECT_EQ(first.Int32(0), -5);
    EXPECT_EQ(first.arguments[1].size, 8u);
    EXPECT_EQ(static_cast<uint64_t>(first.Int64(1)), big);
    EXPECT_EQ(first.arguments[2].size, 8u);
    EXPECT_EQ(first.Pointer(2), reinterpret_cast<uintptr_t>(&object));
    // Four letters and the terminator; string sizes count both.
    EXPECT_EQ(first.arguments[3].size, 5u);
    EXPECT_EQ(first.String(3), "text");
    EXPECT_EQ(first.arguments[4].size, 5u) << "a null string travels as NULL with its terminator";
    EXPECT_EQ(first.String(4), "NULL");
    // One argument read in two ways: as the wide string that was passed, and as UTF-8, where
    // U+00E9 becomes the bytes C3 A9.
    EXPECT_EQ(first.WideString(5), L"wide\u00e9");
    EXPECT_EQ(first.String(5), "wide\xc3\xa9");
    EXPECT_EQ(first.Guid(6), kTestControlGuid);
    // The decimal number is 0x1122334455667788. Pointers come out as 0x with sixteen upper-case
    // digits, which Hex16 reproduces.
    EXPECT_EQ(first.Text(), "first -5 1234605616436508552 0x" + Hex16(reinterpret_cast<uintptr_t>(&object)) +
                                " text NULL wide\xc3\xa9 {1A2B3C4D-1111-2222-3344-5566778899AA}");
    platform::StopTraceConsumer(session);
}

// Records of the binary contracts are packed: a trace of one of their fields
// must copy it, never bind a reference to its misaligned address (which the
// sanitizer presets stop at).
TEST_F(EventTracingTest, FieldsOfPackedRecordsAreCopiedIntoTheMessage)
{
#pragma pack(push, 1)
    struct PackedRecord {
        uint8_t head;
        GUID id;
        uint32_t count;
    };
#pragma pack(pop)
    // One byte of head puts id at offset 1, and its 16 bytes put count at 17. Neither is a
    // multiple of four, so the test loses its point if the packing goes.
    static_assert(offsetof(PackedRecord, id) == 1 && offsetof(PackedRecord, count) == 17);
    StartProvider();
    const TRACEHANDLE session = platform::StartTraceConsumer(kTestControlGuid, TRACE_LEVEL_INFORMATION, 1, &consumer_);
    const PackedRecord record{7, kTestControlGuid, 0x01020304u};
    QV_TRACE(TRACE_LEVEL_INFORMATION, "packed %!GUID! %u", record.id, record.count);

    const auto records = consumer_.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Guid(0), kTestControlGuid);
    EXPECT_EQ(static_cast<uint32_t>(records[0].Int32(1)), 0x01020304u);
    platform::StopTraceConsumer(session);
}

TEST_F(EventTracingTest, LevelAndFlagChecks)
{
    StartProvider();
    // With level INFORMATION and mask 1, the verbose message fails on its level and the preproc
    // message on its flag, which leaves two records out of four.
    const TRACEHANDLE session = platform::StartTraceConsumer(kTestControlGuid, TRACE_LEVEL_INFORMATION, 1, &consumer_);
    QV_TRACE(TRACE_LEVEL_VERBOSE, "verbose");
    QV_TRACE(TRACE_LEVEL_ERROR, "error");
    QV_TRACE_FLAG(TRACE_FLAG_PREPROC_LOG, "preproc");
    QV_TRACE_FLAG(TRACE_FLAG_SYSTEM, "any level");
    auto records = consumer_.Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].format, "error");
    EXPECT_EQ(records[1].format, "any level");
    platform::StopTraceConsumer(session);

    RecordingConsumer onlyPreproc;
    // The reverse of the first session: level NONE holds the error back, yet the flagged message
    // passes because mask 2 has its bit. Flagged messages are therefore chosen without regard to
    // the level.
    const TRACEHANDLE second = platform::StartTraceConsumer(kTestControlGuid, TRACE_LEVEL_NONE, 2, &onlyPreproc);
    QV_TRACE(TRACE_LEVEL_ERROR, "error");
    QV_TRACE_FLAG(TRACE_FLAG_PREPROC_LOG, "preproc");
    records = onlyPreproc.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].format, "preproc");
    platform::StopTraceConsumer(second);
}

TEST_F(EventTracingTest, ProviderRegisteredLaterIsEnabledAtOnceAndDisabledAtStop)
{
    // The session is already waiting when the provider appears, so level, flags and handle must be
    // in the block as soon as StartProvider returns.
    const TRACEHANDLE session = platform::StartTraceConsumer(GUID_NULL, TRACE_LEVEL_WARNING, 3, &consumer_);
    StartProvider();
    EXPECT_EQ(GetTraceControlBlock().enableLevel.load(), TRACE_LEVEL_WARNING);
    EXPECT_EQ(GetTraceControlBlock().enableFlags.load(), 3u);
    EXPECT_EQ(GetTraceControlBlock().loggerHandle.load(), session);
    platform::StopTraceConsumer(session);
    EXPECT_EQ(GetTraceControlBlock().enableLevel.load(), 0);
    EXPECT_EQ(GetTraceControlBlock().enableFlags.load(), 0u);
    EXPECT_EQ(GetTraceControlBlock().loggerHandle.load(), 0u);
    // g_traceControl still points at the block here; the zeros in it are what holds the message
    // back.
    QV_TRACE(TRACE_LEVEL_ERROR, "after stop");
    EXPECT_TRUE(consumer_.Records().empty());
}

TEST_F(EventTracingTest, EachProviderKeepsTheApplicationNameItRegisteredUnder)
{
    constexpr GUID kOther = {0x0BADF00D, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
    // An unknown provider yields an empty name, the same answer as for one registered with a null
    // name further down.
    EXPECT_EQ(platform::TraceProviderApplicationName(kTestControlGuid), L"");
    StartProvider();
    TRACEHANDLE other = 0;
    TRACEHANDLE unnamed = 0;
    ASSERT_EQ(RegisterTraceGuidsW(&TraceSessionControlCallback, nullptr, &kOther, L"Other", &other), ERROR_SUCCESS);
    EXPECT_EQ(platform::TraceProviderApplicationName(kTestControlGuid), L"Test");
    EXPECT_EQ(platform::TraceProviderApplicationName(kOther), L"Other");
    UnregisterTraceGuids(other);
    EXPECT_EQ(platform::TraceProviderApplicationName(kOther), L"");
    // The GUID is free again after the unregistration. The earlier name must not come back when
    // the new registration gives none.
    ASSERT_EQ(RegisterTraceGuidsW(&TraceSessionControlCallback, nullptr, &kOther, nullptr, &unnamed), ERROR_SUCCESS);
    EXPECT_EQ(platform::TraceProviderApplicationName(kOther), L"");
    UnregisterTraceGuids(unnamed);
    EXPECT_EQ(platform::TraceProviderApplicationName(kTestControlGuid), L"Test");
}

TEST_F(EventTracingTest, StoppingOneOfTwoSessionsFallsBackToTheOther)
{
    RecordingConsumer older;
    const TRACEHANDLE first = platform::StartTraceConsumer(GUID_NULL, TRACE_LEVEL_ERROR, 1, &older);
    StartProvider();
    // The newer session takes the provider over. Stopping it has to restore the older one's handle
    // and level, not switch the provider off.
    const TRACEHANDLE second = platform::StartTraceConsumer(kTestControlGuid, TRACE_LEVEL_VERBOSE, 1, &consumer_);
    platform::StopTraceConsumer(second);
    EXPECT_EQ(GetTraceControlBlock().loggerHandle.load(), first);
    EXPECT_EQ(GetTraceControlBlock().enableLevel.load(), TRACE_LEVEL_ERROR);
    QV_TRACE(TRACE_LEVEL_ERROR, "to the older session");
    EXPECT_EQ(older.Records().size(), 1u);
    EXPECT_TRUE(consumer_.Records().empty());
    platform::StopTraceConsumer(first);
}

TEST_F(EventTracingTest, EnvironmentSettingPrintsLinesToStandardError)
{
    // Level 4 with flag mask 1: the information message is printed and the verbose one is not. The
    // variable has to be set before StartProvider, and it stays set for the rest of the process.
    ASSERT_EQ(setenv("QUORANE_TRACE", "4:0x1", 1), 0);
    ::testing::internal::CaptureStderr();
    StartProvider();
    QV_TRACE(TRACE_LEVEL_INFORMATION, "status 0x%08X from %s", 0xC0000001u, "Class::Method");
    QV_TRACE(TRACE_LEVEL_VERBOSE, "not shown");
    const std::string printed = ::testing::internal::GetCapturedStderr();
    // Matches the end of the line only, so anything may stand in front of the message text.
    EXPECT_THAT(printed, ::testing::HasSubstr("status 0xC0000001 from Class::Method\n"));
    EXPECT_THAT(printed, ::testing::Not(::testing::HasSubstr("not shown")));
}

TEST_F(EventTracingTest, TextRendersPrintfConversions)
{
    StartProvider();
    const TRACEHANDLE session = platform::StartTraceConsumer(kTestControlGuid, TRACE_LEVEL_VERBOSE, 1, &consumer_);
    const uint8_t kind = 200;
    // %*d uses up two arguments, width 4 and value 3, and %% uses none, so eight arguments serve
    // the whole format.
    QV_TRACE(TRACE_LEVEL_ERROR, "%5d|%-4u|%hhu|%x|%%|%.2f|%*d|%s", 42, 7u, kind, 255u, 1.5, 4, 3, std::string("str"));
    // Conversions without an argument are rendered as <?> and do not read past the end of the
    // list.
    QV_TRACE(TRACE_LEVEL_ERROR, "missing %d and %s");
    const auto records = consumer_.Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].Text(), "   42|7   |200|ff|%|1.50|   3|str");
    EXPECT_EQ(records[1].Text(), "missing <?> and <?>");
    platform::StopTraceConsumer(session);
}

TEST(TraceSiteNumbering, FirstSiteOfAFileIsTen)
{
    // Sites of this file run 10, 11, ... in source order: sixteen stand above.
    EXPECT_EQ(QV_TRACE_NUMBER(), 10 + 16);
}

// Below the numbering test, so that its count of the sites above stays. The
// setting is read once, when a process registers its first provider: one
// setting per test.
struct EnvironmentFlags {
    const char* text;
    ULONG flags;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the struct's namespace.
// Without it the parameter would be printed as raw bytes, among them a pointer that can differ
// from run to run.
void PrintTo(const EnvironmentFlags& value, std::ostream* out)
{
    *out << value.text;
}

// EventTracingTest is a plain Test fixture, so the parameter comes in through WithParamInterface
// and not through TestWithParam.
class EnvironmentTraceFlagsTest : public EventTracingTest, public ::testing::WithParamInterface<EnvironmentFlags> {};

TEST_P(EnvironmentTraceFlagsTest, FlagsAreDecimalOrHex)
{
    ASSERT_EQ(setenv("QUORANE_TRACE", GetParam().text, 1), 0);
    StartProvider();
    EXPECT_EQ(GetTraceControlBlock().enableLevel.load(), TRACE_LEVEL_INFORMATION);
    EXPECT_EQ(GetTraceControlBlock().enableFlags.load(), GetParam().flags);
}

// A leading zero does not mean octal: 010 is 10, not 8, while 0x10 is 16. A level without a colon
// turns all 32 flags on.
INSTANTIATE_TEST_SUITE_P(Settings, EnvironmentTraceFlagsTest,
                         ::testing::Values(EnvironmentFlags{"4:010", 10u}, EnvironmentFlags{"4:0x10", 16u},
                                           EnvironmentFlags{"4", 0xFFFFFFFFu}));

class EnvironmentTraceSettingTest : public EventTracingTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(EnvironmentTraceSettingTest, AMalformedSettingLeavesTracingOffWithAMessage)
{
    ASSERT_EQ(setenv("QUORANE_TRACE", GetParam(), 1), 0);
    ::testing::internal::CaptureStderr();
    StartProvider();
    QV_TRACE(TRACE_LEVEL_CRITICAL, "not shown");
    const std::string printed = ::testing::internal::GetCapturedStderr();
    // Compares everything that was printed, so the critical message would fail the test if it got
    // out; the setting is quoted back unchanged.
    EXPECT_EQ(printed, std::string("QUORANE_TRACE=") + GetParam() + ": expected " + platform::kTraceSettingGrammar +
                           "; tracing stays off\n");
    EXPECT_EQ(GetTraceControlBlock().enableLevel.load(), TRACE_LEVEL_NONE);
}

// Levels 0 and 6 are refused, as are a blank or a sign before the number, a colon with no flags
// after it and a stray character at the end. 0x100000000 is one more than 32 bits can hold, so it
// must be refused and not wrap to 0.
INSTANTIATE_TEST_SUITE_P(Settings, EnvironmentTraceSettingTest,
                         ::testing::Values("garbage", "-1", "0", "6", " 4", "+4", "4:", "4:010x", "4:0x100000000"));
