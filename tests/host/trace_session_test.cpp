/*
 * Starts and stops the process's trace session and checks which messages reach a capturing
 * consumer. A few helper functions each hold one trace site; a test attaches a consumer with a
 * control GUID, a level and flags, calls helpers, and looks at the records that carry this file's
 * message GUID. Start registers the provider, a matching consumer enables it and Stop unregisters
 * it, and the tests vary the order of these steps. The session and its control block are global,
 * so TearDown stops the session after each test.
 */
#include "host/trace_session.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/software_tracing.h"
#include "tests/fixtures/capturing_trace_consumer.h"

QV_TRACE_FILE();

namespace {

using fixtures::CapturingTraceConsumer;

// Has to equal the GUID under which the trace sites in this file send, or Sent would find no
// records.
constexpr GUID kTestMessages = trace_detail::FileGuid("trace_session_test.cpp");
constexpr GUID kOtherControlGuid = {0x01234567, 0x89AB, 0xCDEF, {1, 2, 3, 4, 5, 6, 7, 8}};

// Only the addresses of these two are used: Start receives them as pointers, and the tests compare
// the pointer it keeps.
int g_fakeDriver = 0;
const int g_fakeRegistryPath = 0;

// One message of each kind this test file sends.
void TraceError(int value)
{
    QV_TRACE(TRACE_LEVEL_ERROR, "TraceSessionTest: error %d", value);
}
void TraceInformation()
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "TraceSessionTest: information");
}
void TraceVerbose()
{
    QV_TRACE(TRACE_LEVEL_VERBOSE, "TraceSessionTest: verbose");
}
void TracePreprocessingLog()
{
    // Sent by flag and not by level, so it goes out even at TRACE_LEVEL_NONE when its flag is
    // enabled.
    QV_TRACE_FLAG(TRACE_FLAG_PREPROC_LOG, "TraceSessionTest: preprocessing says %s", "hello");
}

// Counts by message GUID, so records from trace sites elsewhere in the process do not disturb the
// result.
size_t Sent(const CapturingTraceConsumer& consumer)
{
    return consumer.RecordsOf(kTestMessages).size();
}

class TraceSessionTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Does no harm when the test has already stopped the session or did not start it.
        GetTraceSession().Stop();
    }
};

struct FormCase {
    const char* name;
    bool driverObject;
    bool registryPath;
    const wchar_t* applicationName;
};

void PrintTo(const FormCase& c, std::ostream* os)
{
    *os << c.name;
}

class TraceSessionFormTest : public TraceSessionTest, public ::testing::WithParamInterface<FormCase> {};

// The form shows in the name the provider registers under; only the driver
// form keeps the driver object.
TEST_P(TraceSessionFormTest, IsChosenByBothArgumentsAndRegisteredUnderItsName)
{
    const FormCase& c = GetParam();
    TraceSession& session = GetTraceSession();
    // Nothing may be registered yet under this GUID. A session left running by an earlier test
    // would show here, before it could distort the checks below.
    EXPECT_EQ(platform::TraceProviderApplicationName(kQuoraneTraceControlGuid), L"");
    session.Start(c.driverObject ? &g_fakeDriver : nullptr, c.registryPath ? &g_fakeRegistryPath : nullptr);
    EXPECT_TRUE(session.IsStarted());
    EXPECT_EQ(platform::TraceProviderApplicationName(kQuoraneTraceControlGuid), c.applicationName);
    // One argument alone is not enough. With a driver object but no registry path the application
    // form is chosen, and the object passed in is dropped.
    const bool driverForm = c.driverObject && c.registryPath;
    EXPECT_EQ(session.DriverObject(), driverForm ? &g_fakeDriver : nullptr);
    // The trace sites reach the session through this pointer: it leads to the control block while
    // the session is started and to a marker otherwise.
    EXPECT_EQ(g_traceControl.load(), &GetTraceControlBlock());
    EXPECT_EQ(GetTraceControlBlock().controlGuid, kQuoraneTraceControlGuid);

    session.Stop();
    EXPECT_EQ(platform::TraceProviderApplicationName(kQuoraneTraceControlGuid), L"") << "unregistered";
}

INSTANTIATE_TEST_SUITE_P(Arguments, TraceSessionFormTest,
                         ::testing::Values(FormCase{"DriverAndRegistryPath", true, true, L"UMDF Driver"},
                                           FormCase{"DriverWithoutRegistryPath", true, false, L"Quorane"},
                                           FormCase{"RegistryPathWithoutDriver", false, true, L"Quorane"},
                                           FormCase{"Neither", false, false, L"Quorane"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TraceSessionTest, SecondStartChangesNothing)
{
    TraceSession& session = GetTraceSession();
    session.Start(nullptr, nullptr);
    const TRACEHANDLE registration = GetTraceControlBlock().registrationHandle;
    // Both arguments are given, which would select the driver form if this call had an effect. The
    // form, the registration handle and the name must all stay those of the first Start.
    session.Start(&g_fakeDriver, &g_fakeRegistryPath);
    EXPECT_EQ(session.DriverObject(), nullptr);
    EXPECT_EQ(GetTraceControlBlock().registrationHandle, registration);
    EXPECT_EQ(platform::TraceProviderApplicationName(kQuoraneTraceControlGuid), L"Quorane");

    // One registration: a single Stop silences everything.
    CapturingTraceConsumer consumer(kQuoraneTraceControlGuid, TRACE_LEVEL_VERBOSE, TRACE_FLAG_SYSTEM);
    session.Stop();
    TraceError(1);
    EXPECT_EQ(Sent(consumer), 0u);
}

TEST_F(TraceSessionTest, StopWithoutStartDoesNothing)
{
    GetTraceSession().Stop();
    EXPECT_FALSE(GetTraceSession().IsStarted());
    EXPECT_EQ(g_traceControl.load(), TraceNotStartedMarker());
}

TEST_F(TraceSessionTest, TraceSiteBeforeAnyStartSendsNothingAndEvaluatesNothing)
{
    CapturingTraceConsumer consumer(GUID_NULL, TRACE_LEVEL_VERBOSE, 0xFFFFFFFFu);
    int evaluated = 0;
    // The increment shows whether the arguments are evaluated. They are not while tracing is off,
    // so a trace argument must not have a side effect that the program relies on.
    QV_TRACE(TRACE_LEVEL_ERROR, "TraceSessionTest: never %d", ++evaluated);
    TracePreprocessingLog();
    EXPECT_EQ(evaluated, 0);
    EXPECT_EQ(consumer.Count(), 0u);
    EXPECT_EQ(g_traceControl.load(), TraceNotStartedMarker());
}

TEST_F(TraceSessionTest, AConsumerAlreadyRunningEnablesTheProviderAtStart)
{
    CapturingTraceConsumer consumer(kQuoraneTraceControlGuid, TRACE_LEVEL_ERROR, TRACE_FLAG_SYSTEM);
    // The consumer is there first. Registering the provider must pick up its setting at once, with
    // no new request from the consumer.
    GetTraceSession().Start(nullptr, nullptr);
    TraceError(5);

    const auto records = consumer.RecordsOf(kTestMessages);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Int32(0), 5);
    EXPECT_EQ(records[0].messageFlags, 43u);
}

TEST_F(TraceSessionTest, OnlyAConsumerOfTheControlGuidEnablesTheProvider)
{
    GetTraceSession().Start(nullptr, nullptr);
    // Asks for the highest level used here and all flags, so only the different GUID can keep the
    // message from it. It must stay empty even after the second consumer has enabled the provider.
    CapturingTraceConsumer other(kOtherControlGuid, TRACE_LEVEL_VERBOSE, 0xFFFFFFFFu);
    TraceError(1);
    EXPECT_EQ(other.Count(), 0u);

    CapturingTraceConsumer ours(kQuoraneTraceControlGuid, TRACE_LEVEL_VERBOSE, TRACE_FLAG_SYSTEM);
    TraceError(2);
    EXPECT_EQ(Sent(ours), 1u);
    EXPECT_EQ(other.Count(), 0u);
}

struct CheckCase {
    const char* name;
    UCHAR level;
    ULONG flags;
    bool error;
    bool information;
    bool verbose;
    bool preprocessingLog;
};

void PrintTo(const CheckCase& c, std::ostream* os)
{
    *os << c.name;
}

class TraceSessionCheckTest : public TraceSessionTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(TraceSessionCheckTest, MessageGoesOutOnlyWhenFlagAndLevelAreEnabled)
{
    const CheckCase& c = GetParam();
    GetTraceSession().Start(nullptr, nullptr);
    CapturingTraceConsumer consumer(kQuoraneTraceControlGuid, c.level, c.flags);

    // Clears the consumer before each site, so each message is counted alone. Comparing with 1
    // also rejects a message that arrives twice.
    const auto sends = [&](void (*site)()) {
        consumer.Clear();
        site();
        return Sent(consumer) == 1;
    };
    // TraceError takes a value, so it is wrapped in a lambda without captures, which converts to
    // the plain function pointer that sends expects.
    EXPECT_EQ(sends([] { TraceError(0); }), c.error);
    EXPECT_EQ(sends(TraceInformation), c.information);
    EXPECT_EQ(sends(TraceVerbose), c.verbose);
    EXPECT_EQ(sends(TracePreprocessingLog), c.preprocessingLog);
}

// The three levelled messages need flag 0x1 and a sufficient level: with 0x2 alone none of them
// goes out, even at the verbose level. The preprocessing message needs only 0x2. With 0x3 at the
// information level both rules apply at once, and the verbose message is still held back.
INSTANTIATE_TEST_SUITE_P(Settings, TraceSessionCheckTest,
                         ::testing::Values(CheckCase{"Verbose", TRACE_LEVEL_VERBOSE, 0x1, true, true, true, false},
                                           CheckCase{"Information", TRACE_LEVEL_INFORMATION, 0x1, true, true, false,
                                                     false},
                                           CheckCase{"Error", TRACE_LEVEL_ERROR, 0x1, true, false, false, false},
                                           CheckCase{"LevelNone", TRACE_LEVEL_NONE, 0x1, false, false, false, false},
                                           CheckCase{"PreprocessingFlagOnly", TRACE_LEVEL_VERBOSE, 0x2, false, false,
                                                     false, true},
                                           CheckCase{"PreprocessingFlagAtLevelNone", TRACE_LEVEL_NONE, 0x2, false,
                                                     false, false, true},
                                           CheckCase{"BothFlags", TRACE_LEVEL_INFORMATION, 0x3, true, true, false,
                                                     true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TraceSessionTest, DisablingSilencesAndClearsTheSetting)
{
    GetTraceSession().Start(nullptr, nullptr);
    {
        // The inner scope ends the consumer before the checks below, and its departure is what
        // disables the provider.
        CapturingTraceConsumer consumer(kQuoraneTraceControlGuid, TRACE_LEVEL_VERBOSE, TRACE_FLAG_SYSTEM);
        EXPECT_NE(GetTraceControlBlock().loggerHandle.load(), 0u);
        EXPECT_EQ(GetTraceControlBlock().enableLevel.load(), TRACE_LEVEL_VERBOSE);
        EXPECT_EQ(GetTraceControlBlock().enableFlags.load(), TRACE_FLAG_SYSTEM);
    }
    // All three values go back to 0, so no trace site can pass its check on a leftover level or
    // flag.
    EXPECT_EQ(GetTraceControlBlock().loggerHandle.load(), 0u);
    EXPECT_EQ(GetTraceControlBlock().enableLevel.load(), 0u);
    EXPECT_EQ(GetTraceControlBlock().enableFlags.load(), 0u);
    EXPECT_FALSE(TraceEnabled(TRACE_LEVEL_ERROR));
}

TEST_F(TraceSessionTest, StopThenStartLetsMessagesFlowAgain)
{
    CapturingTraceConsumer consumer(kQuoraneTraceControlGuid, TRACE_LEVEL_VERBOSE, TRACE_FLAG_SYSTEM);
    TraceSession& session = GetTraceSession();
    session.Start(nullptr, nullptr);
    TraceError(1);
    session.Stop();
    EXPECT_FALSE(session.IsStarted());
    EXPECT_EQ(g_traceControl.load(), TraceNotStartedMarker());
    // Sent while stopped, so it is lost and not kept for later: the records hold 1 and 3. The
    // consumer runs throughout, and the second Start finds it again.
    TraceError(2);
    session.Start(nullptr, nullptr);
    TraceError(3);

    const auto records = consumer.RecordsOf(kTestMessages);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].Int32(0), 1);
    EXPECT_EQ(records[1].Int32(0), 3);
}

TEST_F(TraceSessionTest, RestartAfterTheConsumerLeftStartsSilent)
{
    TraceSession& session = GetTraceSession();
    session.Start(nullptr, nullptr);
    {
        CapturingTraceConsumer consumer(kQuoraneTraceControlGuid, TRACE_LEVEL_VERBOSE, TRACE_FLAG_SYSTEM);
        session.Stop();
        // The consumer leaves while the provider is not registered: no disable
        // request reaches it.
    }
    session.Start(nullptr, nullptr);
    // The settings from before the Stop must not survive it. Since no disable request came, a kept
    // level and flag would make this true although nobody is listening.
    EXPECT_FALSE(TraceEnabled(TRACE_LEVEL_ERROR));
    EXPECT_EQ(GetTraceControlBlock().enableFlags.load(), 0u);
    EXPECT_EQ(GetTraceControlBlock().loggerHandle.load(), 0u);

    // Starting silent must not mean staying silent: a new consumer can still enable the provider.
    CapturingTraceConsumer later(kQuoraneTraceControlGuid, TRACE_LEVEL_ERROR, TRACE_FLAG_SYSTEM);
    TraceError(4);
    EXPECT_EQ(Sent(later), 1u);
}

TEST_F(TraceSessionTest, NullStringArgumentArrivesAsNULL)
{
    GetTraceSession().Start(nullptr, nullptr);
    CapturingTraceConsumer consumer(kQuoraneTraceControlGuid, TRACE_LEVEL_ERROR, TRACE_FLAG_SYSTEM);
    const char* missing = nullptr;
    const wchar_t* missingWide = nullptr;
    // A null pointer is allowed for both string formats and is sent as the text NULL, so trace
    // sites need no check of their own.
    QV_TRACE(TRACE_LEVEL_ERROR, "TraceSessionTest: %s %S", missing, missingWide);

    const auto records = consumer.RecordsOf(kTestMessages);
    ASSERT_EQ(records.size(), 1u);
    ASSERT_EQ(records[0].arguments.size(), 2u);
    EXPECT_EQ(records[0].String(0), "NULL");
    // Four characters and the terminator, which is sent along.
    EXPECT_EQ(records[0].arguments[0].size, 5u);
    EXPECT_EQ(records[0].WideString(1), L"NULL");
}

TEST_F(TraceSessionTest, UnknownRequestIsRefusedAndChangesNothing)
{
    GetTraceSession().Start(nullptr, nullptr);
    CapturingTraceConsumer consumer(kQuoraneTraceControlGuid, TRACE_LEVEL_INFORMATION, TRACE_FLAG_SYSTEM);
    ULONG size = 0;
    // 4 and 5 are left out because they are the WMI requests to enable and disable events, which
    // the callback does handle.
    for (uint32_t code : {0u, 1u, 3u, 6u, 0xFFFFFFFFu}) {
        EXPECT_EQ(TraceSessionControlCallback(static_cast<WMIDPREQUESTCODE>(code), &GetTraceControlBlock(), &size,
                                              nullptr),
                  87u)
            << code;
    }
    // The setting made by the consumer must still be in force after all the refused requests.
    EXPECT_EQ(GetTraceControlBlock().enableLevel.load(), TRACE_LEVEL_INFORMATION);
    EXPECT_EQ(GetTraceControlBlock().enableFlags.load(), TRACE_FLAG_SYSTEM);
}

TEST_F(TraceSessionTest, EnablingWhileOtherThreadsTraceIsSafe)
{
    GetTraceSession().Start(nullptr, nullptr);
    // Consumers come and go while three threads trace as fast as they can.
    constexpr int kMessagesPerThread = 2000;
    std::vector<std::thread> tracers;
    for (int t = 0; t < 3; ++t) {
        tracers.emplace_back([] {
            for (int i = 0; i < kMessagesPerThread; ++i) {
                // How many of these arrive depends on timing, so they are not counted; the threads
                // only have to run while the setting changes under them.
                TraceError(7);
                TraceInformation();
                std::this_thread::yield();
            }
        });
    }
    CapturingTraceConsumer consumer;
    for (int round = 0; round < 50; ++round) {
        // Even rounds ask for errors only and odd rounds for everything up to verbose, so the
        // level changes as well as the on and off state. Round 49, the last, is verbose.
        consumer.Start(kQuoraneTraceControlGuid, round % 2 == 0 ? TRACE_LEVEL_ERROR : TRACE_LEVEL_VERBOSE,
                       TRACE_FLAG_SYSTEM);
        consumer.Stop();
    }
    // The threads must be finished before the consumer is cleared, or a late message could land
    // among the records checked below.
    for (auto& tracer : tracers) {
        tracer.join();
    }
    consumer.Clear();
    consumer.Start(kQuoraneTraceControlGuid, TRACE_LEVEL_ERROR, TRACE_FLAG_SYSTEM);
    TraceError(8);
    // Must be filtered out at the error level. Exactly one record, with the value 8, shows that
    // the last setting is in force and nothing of the earlier verbose round is left.
    TraceInformation();
    const auto records = consumer.RecordsOf(kTestMessages);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Int32(0), 8);
}

} // namespace
