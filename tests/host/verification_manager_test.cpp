/*
 * Drives VerificationManager against a mock controller placed directly inside it, so that
 * forwarding, status mapping, tracing and locking show without a working graph. Most tests follow
 * one path: install the controller, state the call it must receive, call the manager, then compare
 * the status and byte count that come back. Tests that have not yet installed a controller see the
 * uninitialised manager, which refuses its operations but lets Reset succeed. The Initialize tests
 * rely on a build that fails in this program and look at what it leaves behind. The overlap tests
 * send two threads through one manager, with the controller as witness of which call got in.
 */
#include "host/verification_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <thread>
#include <string>
#include <vector>

#include "core/pipeline/verification_pipeline.h"
#include "host/trace_session.h"
#include "platform/software_tracing.h"
#include "tests/fixtures/capturing_trace_consumer.h"
#include "tests/fixtures/set_armed_record_builder.h"
#include "tests/fixtures/temporary_folder.h"
#include "tests/host/mock_qv_control.h"
#include "tests/host/verification_manager_test_access.h"

namespace {

using ::testing::_;
using ::testing::DoAll;
using ::testing::Field;
using ::testing::NiceMock;
using ::testing::Pointee;
using ::testing::Return;
using ::testing::SetArgPointee;
using ::testing::StrictMock;

// A marker status: when it comes back from the manager, it must have travelled from the
// controller. The top bit is set, so it is a failure and negative as an NTSTATUS.
constexpr NTSTATUS kControllerStatus = static_cast<NTSTATUS>(0xC0000123u);
// The fields differ from zero and from one another, so a phrase read from a wrong offset does not
// compare equal.
constexpr GUID kPhrase = {0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};

class VerificationManagerTest : public ::testing::Test {
protected:
    // Installs a strict fake controller and returns it (owned by the manager).
    StrictMock<MockQvControl>* InstallController()
    {
        // A strict mock fails on a call that has no expectation, so a test also proves which slots
        // the manager leaves alone.
        return InstallStrictController(manager_);
    }

    // GoogleTest builds a new fixture for each test, so a test starts with an uninitialised
    // manager. The raw pointer from InstallController is good only as long as this manager keeps
    // the controller.
    VerificationManager manager_;
};

// The five configuration methods, each with the controller slot it must reach.
struct ConfigurationCase {
    // Becomes the suffix of the generated test name, so it must be unique in the suite and hold
    // only letters, digits or underscores.
    const char* name;
    // A pointer to member lets one test body run against each configuration method; they must all
    // share this signature.
    NTSTATUS (VerificationManager::*method)(const uint8_t*, uint64_t);
    // Sets the expectation on the one slot that belongs to the method. It is a plain function
    // pointer, so the lambdas given for it cannot capture anything.
    void (*expectSlot)(MockQvControl& controller, const uint8_t* data, uint64_t size);
};

// GoogleTest finds this by argument-dependent lookup when it prints the parameter. Without it the
// struct would be shown as raw bytes, function addresses included.
void PrintTo(const ConfigurationCase& value, std::ostream* out)
{
    *out << value.name;
}

class ConfigurationForwardingTest : public VerificationManagerTest,
                                    public ::testing::WithParamInterface<ConfigurationCase> {};

TEST_P(ConfigurationForwardingTest, NotInitialisedAnswersUnsuccessful)
{
    const uint8_t data[4] = {1, 2, 3, 4};
    // Pointer and size are both valid here, which leaves the missing initialisation as the reason
    // for the refusal.
    EXPECT_EQ((manager_.*GetParam().method)(data, sizeof(data)), STATUS_UNSUCCESSFUL);
}

TEST_P(ConfigurationForwardingTest, ForwardsPointerAndSizeAndReturnsTheStatusUnchanged)
{
    // A strict controller: any other slot fails the test.
    auto* controller = InstallController();
    const uint8_t data[4] = {1, 2, 3, 4};
    // The size passed is 3 although the array holds 4 bytes, so the test shows that the caller's
    // number is forwarded as given, neither rounded nor replaced.
    GetParam().expectSlot(*controller, data, 3);
    EXPECT_EQ((manager_.*GetParam().method)(data, 3), kControllerStatus);
}

INSTANTIATE_TEST_SUITE_P(
    AllConfigurations, ConfigurationForwardingTest,
    ::testing::Values(
        ConfigurationCase{"Qv", &VerificationManager::UpdateQvConfiguration,
                          [](MockQvControl& c, const uint8_t* d, uint64_t n) {
                              // The matcher compares the pointer itself and not the bytes behind
                              // it, so a manager that handed over a copy of the buffer would fail.
                              EXPECT_CALL(c, UpdateQvConfiguration(d, n)).WillOnce(Return(kControllerStatus));
                          }},
        ConfigurationCase{"MicGeo", &VerificationManager::UpdateMicGeoConfiguration,
                          [](MockQvControl& c, const uint8_t* d, uint64_t n) {
                              EXPECT_CALL(c, UpdateMicGeoConfiguration(d, n)).WillOnce(Return(kControllerStatus));
                          }},
        ConfigurationCase{"PP", &VerificationManager::UpdatePPConfiguration,
                          [](MockQvControl& c, const uint8_t* d, uint64_t n) {
                              EXPECT_CALL(c, UpdatePPConfiguration(d, n)).WillOnce(Return(kControllerStatus));
                          }},
        ConfigurationCase{"ReferenceWov", &VerificationManager::UpdateReferenceWovConfiguration,
                          [](MockQvControl& c, const uint8_t* d, uint64_t n) {
                              EXPECT_CALL(c, UpdateReferenceWovConfiguration(d, n))
                                  .WillOnce(Return(kControllerStatus));
                          }},
        ConfigurationCase{"Wov", &VerificationManager::UpdateWovConfiguration,
                          [](MockQvControl& c, const uint8_t* d, uint64_t n) {
                              EXPECT_CALL(c, UpdateWovConfiguration(d, n)).WillOnce(Return(kControllerStatus));
                          }}),
    [](const ::testing::TestParamInfo<ConfigurationCase>& info) { return std::string(info.param.name); });

TEST_F(VerificationManagerTest, NotInitialisedOperationsAnswerUnsuccessfulAndLeaveBytesReturned)
{
    uint8_t output[58] = {};
    // A sentinel: if it is still 77 after the three refused calls, none of them wrote a byte
    // count, not even a zero.
    uint64_t bytes = 77;
    const uint8_t input[8] = {};
    EXPECT_EQ(manager_.Verify(input, sizeof(input), output, sizeof(output), &bytes), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(manager_.VerifyWithoutInput(output, sizeof(output), &bytes), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(manager_.GetParameter(input, sizeof(input), output, sizeof(output), &bytes), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(bytes, 77u);
    // The size is not looked at while not initialised.
    EXPECT_EQ(manager_.SetArmed(input, 4), STATUS_UNSUCCESSFUL);
    // With no controller there is nothing to forward to. The call must still return normally, and
    // it must not make the manager count as initialised.
    manager_.Reset();
    EXPECT_FALSE(manager_.IsInitialized());
}

TEST_F(VerificationManagerTest, SetArmedChecksTheSizeOnlyWhenInitialised)
{
    const std::vector<uint8_t> record = fixtures::SetArmedRecordBuilder{}.Build();
    // A record is 20 bytes, a 16-byte phrase GUID followed by a 4-byte flag, so 19 is one byte
    // short. The missing initialisation is reported first, whatever the size.
    EXPECT_EQ(manager_.SetArmed(record.data(), 19), STATUS_UNSUCCESSFUL);
    InstallController();
    // The status names the second argument, the size. The controller has no expectation, so the
    // test also shows that a short record reaches neither Arm nor Disarm.
    EXPECT_EQ(manager_.SetArmed(record.data(), 19), STATUS_INVALID_PARAMETER_2);
    EXPECT_EQ(manager_.SetArmed(record.data(), 0), STATUS_INVALID_PARAMETER_2);
}

struct ArmCase {
    // Written to the record as it is; any nonzero value means arm.
    uint32_t flag;
    // Bytes appended behind the 20-byte record. A longer record must be accepted, with the surplus
    // ignored.
    size_t extraBytes;
    bool arms;
};

void PrintTo(const ArmCase& value, std::ostream* out)
{
    *out << "flag " << value.flag << " extra " << value.extraBytes;
}

class SetArmedTest : public VerificationManagerTest, public ::testing::WithParamInterface<ArmCase> {};

TEST_P(SetArmedTest, TheFlagAtOffset16ChoosesArmOrDisarm)
{
    auto* controller = InstallController();
    fixtures::SetArmedRecordBuilder builder;
    builder.phrase = kPhrase;
    builder.armFlag = GetParam().flag;
    // The filler is nonzero on purpose of the flag 0 case: with 4 extra bytes, a flag taken from
    // the end of the record would read 0xEEEEEEEE and choose Arm instead of Disarm.
    builder.trailing.assign(GetParam().extraBytes, 0xEE);
    const std::vector<uint8_t> record = builder.Build();

    // Looks through the record pointer at the two fields, so the address of the record is left
    // open. The flag must arrive with its full value and not reduced to 0 or 1.
    const auto matches = Pointee(::testing::AllOf(Field(&SetArmedRecord::VaPhraseId, kPhrase),
                                                  Field(&SetArmedRecord::Arm, GetParam().flag)));
    // Only one of the two slots gets an expectation; a call to the other one fails through the
    // strict mock.
    if (GetParam().arms) {
        EXPECT_CALL(*controller, Arm(matches)).WillOnce(Return(kControllerStatus));
    } else {
        EXPECT_CALL(*controller, Disarm(matches)).WillOnce(Return(kControllerStatus));
    }
    EXPECT_EQ(manager_.SetArmed(record.data(), record.size()), kControllerStatus);
}

// The value 0x80000000 has only its top bit set. A check of the lowest bit, or a signed comparison
// with zero, would take it for disarm and fail that case.
INSTANTIATE_TEST_SUITE_P(Flags, SetArmedTest,
                         ::testing::Values(ArmCase{1, 0, true}, ArmCase{0x80000000u, 0, true}, ArmCase{0, 0, false},
                                           ArmCase{1, 4, true}, ArmCase{0, 4, false}),
                         [](const ::testing::TestParamInfo<ArmCase>& info) {
                             return "Flag" + std::to_string(info.param.flag) + "Extra" +
                                    std::to_string(info.param.extraBytes);
                         });

TEST_F(VerificationManagerTest, VerifyAndGetParameterForwardTheirFiveValues)
{
    auto* controller = InstallController();
    const uint8_t input[16] = {};
    uint8_t output[58] = {};
    uint64_t bytes = 0;
    // Argument indexes count from 0, so SetArgPointee<4> writes 58 through the fifth argument, the
    // caller's own byte counter.
    EXPECT_CALL(*controller, Verify(input, 16, output, 58, &bytes))
        .WillOnce(DoAll(SetArgPointee<4>(58), Return(STATUS_SUCCESS)));
    EXPECT_EQ(manager_.Verify(input, 16, output, 58, &bytes), STATUS_SUCCESS);
    EXPECT_EQ(bytes, 58u);

    // VerifyWithoutInput has no slot of its own at the controller: it arrives as Verify with a
    // null input and size 0.
    EXPECT_CALL(*controller, Verify(nullptr, 0, output, 58, &bytes)).WillOnce(Return(kControllerStatus));
    EXPECT_EQ(manager_.VerifyWithoutInput(output, 58, &bytes), kControllerStatus);

    // A null output with size 0 is passed on and not refused by the manager. The count 5 is
    // written together with a failing status and must still reach the caller.
    EXPECT_CALL(*controller, GetParameter(input, 16, nullptr, 0, &bytes))
        .WillOnce(DoAll(SetArgPointee<4>(5), Return(kControllerStatus)));
    EXPECT_EQ(manager_.GetParameter(input, 16, nullptr, 0, &bytes), kControllerStatus);
    EXPECT_EQ(bytes, 5u);
}

TEST_F(VerificationManagerTest, ResetDropsTheControllerStatus)
{
    auto* controller = InstallController();
    // WillOnce also fixes the number of calls, so a manager that skipped the controller's Reset or
    // repeated it would fail here.
    EXPECT_CALL(*controller, Reset()).WillOnce(Return(kControllerStatus));
    manager_.Reset();
}

// Of the controller's Reset statuses only a busy device reaches the caller:
// the graph was then not reset.
TEST_F(VerificationManagerTest, ResetAnswersOnlyABusyDevice)
{
    // Each row pairs what the controller answers with what the caller must see. A timeout and an
    // arbitrary failure both turn into success, while the busy status passes through unchanged.
    const struct {
        NTSTATUS controller;
        NTSTATUS answered;
    } cases[] = {
        {STATUS_SUCCESS, STATUS_SUCCESS},
        {kControllerStatus, STATUS_SUCCESS},
        {STATUS_BUFFER_TASK_TIMEOUT, STATUS_SUCCESS},
        {STATUS_DEVICE_BUSY, STATUS_DEVICE_BUSY},
    };
    EXPECT_EQ(manager_.Reset(), STATUS_SUCCESS) << "not initialised";
    auto* controller = InstallController();
    for (const auto& row : cases) {
        // Each round adds a new expectation. gMock tries the newest first, so the used-up ones
        // from earlier rows do not receive the call.
        EXPECT_CALL(*controller, Reset()).WillOnce(Return(row.controller));
        EXPECT_EQ(manager_.Reset(), row.answered) << std::hex << row.controller;
    }
}

TEST_F(VerificationManagerTest, CleanupReleasesTheControllerAndStopsForwarding)
{
    auto* controller = InstallController();
    ::testing::Mock::AllowLeak(controller);
    bool destroyed = false;
    // The flag is set at the moment of destruction, so the check after Cleanup can tell a release
    // inside Cleanup from one that comes later with the fixture.
    EXPECT_CALL(*controller, Destroyed()).WillOnce([&] { destroyed = true; });
    // From here on the controller pointer dangles and must not be used.
    manager_.Cleanup();
    EXPECT_TRUE(destroyed);
    EXPECT_FALSE(manager_.IsInitialized());
    EXPECT_FALSE(VerificationManagerTestAccess::HoldsController(manager_));

    // A second Cleanup finds no controller and must do nothing, without a second release.
    manager_.Cleanup();
    // Twenty bytes make a complete record, so the refusal of SetArmed below cannot come from its
    // size check.
    const uint8_t data[20] = {};
    EXPECT_EQ(manager_.UpdateWovConfiguration(data, sizeof(data)), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(manager_.SetArmed(data, sizeof(data)), STATUS_UNSUCCESSFUL);
    manager_.Reset();
}

TEST_F(VerificationManagerTest, TracesEntryAndExitWithStatusAndBytes)
{
    // The consumer stands before the session starts and is read after it stops, so both records of
    // the call fall inside the capture.
    fixtures::CapturingTraceConsumer consumer(GUID_NULL, TRACE_LEVEL_INFORMATION, TRACE_FLAG_SYSTEM);
    GetTraceSession().Start(nullptr, nullptr);
    auto* controller = InstallController();
    uint64_t bytes = 0;
    const uint8_t request[8] = {};
    EXPECT_CALL(*controller, GetParameter(request, 8, nullptr, 0, &bytes))
        .WillOnce(DoAll(SetArgPointee<4>(12), Return(kControllerStatus)));
    manager_.GetParameter(request, 8, nullptr, 0, &bytes);
    GetTraceSession().Stop();

    // Records are selected by a GUID made from the source file's name, which keeps messages of
    // other files out of the count below.
    const GUID messages = trace_detail::FileGuid("verification_manager.cpp");
    const auto records = consumer.RecordsOf(messages);
    // An assertion that ends the test, because the lines below index both records.
    ASSERT_EQ(records.size(), 2u);
    // The entry record holds the request pointer and its size, 8. The exit record holds the count
    // 12 that the controller wrote and the controller's status, values that exist only once the
    // call has been forwarded.
    EXPECT_EQ(records[0].Pointer(0), reinterpret_cast<uint64_t>(request));
    EXPECT_EQ(records[0].Int64(1), 8);
    EXPECT_EQ(records[1].Int64(0), 12);
    EXPECT_EQ(records[1].Int32(1), kControllerStatus);
}

TEST_F(VerificationManagerTest, FailedInitialiseLeavesTheManagerUninitialised)
{
    // The preprocessing library is not beside this test program, so the
    // wrapper factory fails and so does the build.
    manager_.Initialize(nullptr, nullptr);
    // Initialize reports nothing to its caller here, so IsInitialized is how the failure shows.
    EXPECT_FALSE(manager_.IsInitialized());
    const uint8_t data[20] = {};
    EXPECT_EQ(manager_.UpdateWovConfiguration(data, sizeof(data)), STATUS_UNSUCCESSFUL);
    // A second run releases the first run's objects before it builds again.
    manager_.Initialize(nullptr, nullptr);
    EXPECT_FALSE(manager_.IsInitialized());
}

struct StatisticsPathCase {
    // Length of the folder's path in characters, without the terminator.
    size_t folderLength;
    bool inTheFolder;
};

void PrintTo(const StatisticsPathCase& value, std::ostream* out)
{
    *out << value.folderLength;
}

class StatisticsFilePathTest : public VerificationManagerTest,
                               public ::testing::WithParamInterface<StatisticsPathCase> {};

// The statistics file lies in the temporary folder when the folder's
// expansion fits its 260 characters, terminator included; otherwise at the root.
TEST_P(StatisticsFilePathTest, LiesInATemporaryFolderThatFits)
{
    fixtures::TemporaryFolder temp;
    const std::filesystem::path folder = temp.FolderOfLength(GetParam().folderLength);
    // The limit is one character wide, so a folder of a slightly different length would silently
    // test the other side of it.
    ASSERT_EQ(folder.string().size(), GetParam().folderLength);
    // Has to be in place before Initialize, which works out the statistics path from the temporary
    // folder of that moment.
    const fixtures::TemporaryFolderAsTemp asTemp(folder);
    fixtures::CapturingTraceConsumer consumer(GUID_NULL, TRACE_LEVEL_INFORMATION, TRACE_FLAG_SYSTEM);
    GetTraceSession().Start(nullptr, nullptr);
    // The statistics sink stands before the build, which fails here (no
    // preprocessing library beside this program).
    manager_.Initialize(nullptr, nullptr);
    GetTraceSession().Stop();

    const auto sinkRecords = consumer.RecordsOf(trace_detail::FileGuid("file_log_sink.cpp"));
    ASSERT_EQ(sinkRecords.size(), 1u);
    // Without a folder the name keeps its leading slash, which puts the file at the root of the
    // file system.
    const std::wstring expected =
        GetParam().inTheFolder ? (folder / "kpdStatistics.txt").wstring() : std::wstring(L"/kpdStatistics.txt");
    EXPECT_EQ(sinkRecords[0].WideString(0), expected);
}

// With the terminator, 259 characters take exactly 260 and fit. A folder of 260 needs 261 and is
// the first to fall back; 300 lies well beyond the limit.
INSTANTIATE_TEST_SUITE_P(FolderLengths, StatisticsFilePathTest,
                         ::testing::Values(StatisticsPathCase{259, true}, StatisticsPathCase{260, false},
                                           StatisticsPathCase{300, false}),
                         [](const auto& info) { return std::to_string(info.param.folderLength); });

// A second operation sent while a Verify runs, and how it shows at the controller.
struct OverlapCase {
    const char* name;
    // States the call that the second operation must cause, with an action that sets reached when
    // the controller receives it.
    void (*expectAtController)(MockQvControl& controller, std::atomic<bool>& reached);
    // Runs on the second thread and, if operations are serialised, blocks until the first Verify
    // has answered.
    void (*send)(VerificationManager& manager);
};

void PrintTo(const OverlapCase& value, std::ostream* out)
{
    *out << value.name;
}

class OperationsOneAtATimeTest : public VerificationManagerTest,
                                 public ::testing::WithParamInterface<OverlapCase> {};

// The graph under the manager takes no lock, so an operation that reached the
// controller during a Verify would rebuild or reset what the Verify uses.
TEST_P(OperationsOneAtATimeTest, AnOperationWaitsUntilARunningVerifyAnswers)
{
    auto* controller = InstallController();
    // Atomic because the second thread may write it while the test thread reads it.
    std::atomic<bool> reached{false};
    GetParam().expectAtController(*controller, reached);
    // Set last, so that it takes the first Verify, then retires.
    std::promise<void> verifyEntered;
    // Keeps the first Verify inside the controller until the test has looked. Unless it is set,
    // that call never returns and the join below blocks for good.
    std::promise<void> releaseVerify;
    std::shared_future<void> release = releaseVerify.get_future().share();
    // gMock tries the newest expectation first. In the Verify case the second call would match
    // this one again and fail as one too many; once retired, it lets that call fall through to the
    // older expectation.
    EXPECT_CALL(*controller, Verify(_, _, _, _, _))
        .WillOnce([&](auto...) {
            verifyEntered.set_value();
            release.wait();
            return STATUS_SUCCESS;
        })
        .RetiresOnSaturation();

    uint8_t output[58] = {};
    uint64_t bytes = 0;
    std::thread verifying([&] { manager_.VerifyWithoutInput(output, sizeof(output), &bytes); });
    // The first Verify must be inside the controller before the second thread exists. Otherwise
    // the second operation could go first and set reached quite rightly.
    verifyEntered.get_future().wait();
    std::promise<void> secondStarted;
    std::thread second([&] {
        secondStarted.set_value();
        GetParam().send(manager_);
    });
    // Makes the sleep count from a moment when the second thread is already running, not from its
    // creation.
    secondStarted.get_future().wait();
    // Time enough for an unserialised call to arrive; a serialised one waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // This check must not end the test: leaving the function with both threads still joinable
    // would terminate the program.
    EXPECT_FALSE(reached.load()) << GetParam().name << " ran while a Verify was running";
    releaseVerify.set_value();
    verifying.join();
    second.join();
    // The operation was delayed and not dropped. Both threads are joined by now, so its call must
    // have arrived.
    EXPECT_TRUE(reached.load());
}

INSTANTIATE_TEST_SUITE_P(
    Operations, OperationsOneAtATimeTest,
    ::testing::Values(
        OverlapCase{"SetArmed",
                    [](MockQvControl& controller, std::atomic<bool>& reached) {
                        EXPECT_CALL(controller, Arm(_)).WillOnce([&reached](auto) {
                            reached = true;
                            return STATUS_SUCCESS;
                        });
                    },
                    [](VerificationManager& manager) {
                        // The builder's default record has to carry a nonzero flag, since the
                        // expectation above is on Arm.
                        const std::vector<uint8_t> record = fixtures::SetArmedRecordBuilder{}.Build();
                        manager.SetArmed(record.data(), record.size());
                    }},
        OverlapCase{"UpdateQvConfiguration",
                    [](MockQvControl& controller, std::atomic<bool>& reached) {
                        EXPECT_CALL(controller, UpdateQvConfiguration(_, _)).WillOnce([&reached](auto...) {
                            reached = true;
                            return STATUS_SUCCESS;
                        });
                    },
                    [](VerificationManager& manager) {
                        const uint8_t data[8] = {};
                        manager.UpdateQvConfiguration(data, sizeof(data));
                    }},
        OverlapCase{"Reset",
                    [](MockQvControl& controller, std::atomic<bool>& reached) {
                        EXPECT_CALL(controller, Reset()).WillOnce([&reached] {
                            reached = true;
                            return STATUS_SUCCESS;
                        });
                    },
                    [](VerificationManager& manager) { manager.Reset(); }},
        OverlapCase{"Verify",
                    [](MockQvControl& controller, std::atomic<bool>& reached) {
                        // The older of two Verify expectations in this case; it serves the second
                        // call after the blocking one has retired.
                        EXPECT_CALL(controller, Verify(_, _, _, _, _)).WillOnce([&reached](auto...) {
                            reached = true;
                            return STATUS_SUCCESS;
                        });
                    },
                    [](VerificationManager& manager) {
                        uint8_t output[58] = {};
                        uint64_t bytes = 0;
                        manager.VerifyWithoutInput(output, sizeof(output), &bytes);
                    }},
        OverlapCase{"Cleanup",
                    [](MockQvControl& controller, std::atomic<bool>& reached) {
                        // Cleanup shows at the controller only through its destruction. Coming too
                        // early, it would delete the object while the first Verify is still
                        // running inside it.
                        EXPECT_CALL(controller, Destroyed()).WillOnce([&reached] { reached = true; });
                    },
                    [](VerificationManager& manager) { manager.Cleanup(); }}));

} // namespace
