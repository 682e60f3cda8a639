/*
 * Sends device control requests to a driver loaded in a framework host and checks the status, byte
 * count and output bytes that come back. The fixture loads the driver and adds the device before a
 * test body runs; Send then hands a code and its optional buffers to host_. Where a test needs the
 * manager initialised, InstallController puts a strict mock behind it, so a request that should be
 * refused early is proved by the absence of a call. Expectations have to be set before the Send
 * they concern. The last test removes the device while a request is still blocked on another
 * thread.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "host/queue.h"
#include "host/trace_session.h"
#include "platform/software_tracing.h"
#include "quorane/quorane.h"
#include "tests/fixtures/capturing_trace_consumer.h"
#include "tests/fixtures/set_armed_record_builder.h"
#include "tests/host/driver_host_fixture.h"

namespace {

using ::testing::_;
using ::testing::DoAll;
using ::testing::Return;
using framework_host::IoResult;
using framework_host::WdfCall;

// Seeing this value in a result means the mock's own answer came through unchanged, not a general
// failure put in its place. The cast is needed because NTSTATUS is signed and the constant has its
// top bit set.
constexpr NTSTATUS kControllerStatus = static_cast<NTSTATUS>(0xC0000123u);

class DeviceIoControlTest : public DriverHostFixture {
protected:
    // The ASSERT lines inside LoadAndAddDevice return only from that helper, but googletest skips
    // the test body when SetUp has recorded a fatal failure, so no test runs without a device.
    void SetUp() override
    {
        LoadAndAddDevice();
    }
};

TEST_F(DeviceIoControlTest, TheDefaultQueueIsParallelNotPowerManagedAndUnlimited)
{
    ASSERT_TRUE(host_.HasDefaultQueue());
    const WDF_IO_QUEUE_CONFIG config = host_.DefaultQueueConfig();
    EXPECT_EQ(config.DispatchType, WdfIoQueueDispatchParallel);
    EXPECT_EQ(config.PowerManaged, WdfFalse);
    EXPECT_EQ(config.AllowZeroLengthRequests, 0);
    // All bits set is the parallel queue's value for no limit, so one slow request does not hold
    // back the others.
    EXPECT_EQ(config.NumberOfPresentedRequests, 0xFFFFFFFFu);
    EXPECT_EQ(config.EvtIoDeviceControl, &EvtIoDeviceControl);
    EXPECT_EQ(config.EvtIoStop, &EvtIoStop);
}

struct VersionCase {
    size_t outputLength;
    NTSTATUS status;
    uint64_t bytes;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// VersionCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const VersionCase& value, std::ostream* out)
{
    *out << "output " << value.outputLength;
}

class GetVersionTest : public DeviceIoControlTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(GetVersionTest, AnswersTheVersionIntoFourOrMoreBytes)
{
    // The 0xAA fill makes untouched bytes recognisable. With 8 bytes of output, bytes 0 to 3
    // become 3, 0, 1, 0 and byte 4 must still read 0xAA. For length 0, Send turns the empty vector
    // into a null pointer with size 0.
    std::vector<uint8_t> output(GetParam().outputLength, 0xAA);
    const IoResult result = Send(IOCTL_QV_GET_VERSION, {}, &output);
    EXPECT_TRUE(result.completed);
    EXPECT_EQ(result.status, GetParam().status);
    EXPECT_EQ(result.bytesReturned, GetParam().bytes);
    // Refused cases return 0 bytes and skip this block, which also keeps begin() + 4 inside the
    // vector: both cases that expect 4 bytes have at least that many.
    if (GetParam().bytes == 4) {
        EXPECT_EQ(std::vector<uint8_t>(output.begin(), output.begin() + 4), (std::vector<uint8_t>{3, 0, 1, 0}));
        if (output.size() > 4) {
            EXPECT_EQ(output[4], 0xAA);
        }
    }
}

// The lengths lie on both sides of the limit: 8 and 4 succeed and report 4 bytes, while 2 and 0
// are refused and report none. The generated names, such as Output8, must be unique within the
// suite.
INSTANTIATE_TEST_SUITE_P(OutputLengths, GetVersionTest,
                         ::testing::Values(VersionCase{8, STATUS_SUCCESS, 4}, VersionCase{4, STATUS_SUCCESS, 4},
                                           VersionCase{2, STATUS_INVALID_PARAMETER, 0},
                                           VersionCase{0, STATUS_INVALID_PARAMETER, 0}),
                         [](const ::testing::TestParamInfo<VersionCase>& info) {
                             return "Output" + std::to_string(info.param.outputLength);
                         });

TEST_F(DeviceIoControlTest, ResetCompletesWithSuccessEvenWhenNotInitialised)
{
    // The manager belongs to the process, so this also checks that no earlier test left a
    // controller in it.
    ASSERT_FALSE(GetVerificationManager().IsInitialized());
    const IoResult result = Send(IOCTL_QV_RESET, {}, nullptr);
    EXPECT_EQ(result.status, STATUS_SUCCESS);
    EXPECT_EQ(result.bytesReturned, 0u);

    auto* controller = InstallController();
    // The controller fails, yet the request succeeds: this status is not passed on to the caller.
    // The next test shows the status that is.
    EXPECT_CALL(*controller, Reset()).WillOnce(Return(kControllerStatus));
    EXPECT_EQ(Send(IOCTL_QV_RESET, {}, nullptr).status, STATUS_SUCCESS);
}

TEST_F(DeviceIoControlTest, ResetCompletesWithABusyDevice)
{
    auto* controller = InstallController();
    // A busy device is reported as it is, unlike kControllerStatus in the test above, so a caller
    // can tell that the reset did not take place.
    EXPECT_CALL(*controller, Reset()).WillOnce(Return(STATUS_DEVICE_BUSY));
    const IoResult result = Send(IOCTL_QV_RESET, {}, nullptr);
    EXPECT_EQ(result.status, STATUS_DEVICE_BUSY);
    EXPECT_EQ(result.bytesReturned, 0u);
}

TEST_F(DeviceIoControlTest, UnknownCodesCompleteWithInvalidParameter)
{
    InstallController();
    for (uint32_t code : {0x22E620u, 0x22E64Cu, 0u}) {
        std::vector<uint8_t> output(8);
        // Both an input and an output are supplied, so the refusal can only come from the code and
        // not from a missing buffer. The strict controller would fail the test if one of these
        // codes were dispatched.
        const IoResult result = Send(code, {1, 2, 3}, &output);
        EXPECT_EQ(result.status, STATUS_INVALID_PARAMETER) << std::hex << code;
        EXPECT_EQ(result.bytesReturned, 0u);
    }
}

// Codes that need their input: without it nothing runs.
class InputRequiredTest : public DeviceIoControlTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(InputRequiredTest, WithoutInputTheManagerIsNotCalled)
{
    InstallController(); // strict: any call fails the test
    // The output is supplied so that the missing input is the only reason left for the refusal.
    std::vector<uint8_t> output(58);
    const IoResult result = Send(GetParam(), {}, &output);
    EXPECT_EQ(result.status, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(result.bytesReturned, 0u);
}

TEST_P(InputRequiredTest, NotInitialisedAnswersUnsuccessful)
{
    // No controller is installed here. The 24 bytes get the request past the input check, and the
    // answer is then the manager's own. Together with the test above this fixes the two answers:
    // missing input gives STATUS_INVALID_PARAMETER, a manager without a controller gives
    // STATUS_UNSUCCESSFUL.
    const IoResult result = Send(GetParam(), std::vector<uint8_t>(24, 1), nullptr);
    EXPECT_EQ(result.status, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(result.bytesReturned, 0u);
}

// Both tests above run for each of these seven codes. A new code that cannot work without input
// belongs in this list.
INSTANTIATE_TEST_SUITE_P(Codes, InputRequiredTest,
                         ::testing::Values(IOCTL_QV_UPDATE_WOV_CONFIGURATION, IOCTL_QV_UPDATE_PP_CONFIGURATION,
                                           IOCTL_QV_UPDATE_REFERENCE_WOV_CONFIGURATION,
                                           IOCTL_QV_UPDATE_MIC_GEO_CONFIGURATION, IOCTL_QV_UPDATE_QV_CONFIGURATION,
                                           IOCTL_QV_SET_ARMED, IOCTL_QV_GET_PARAMETER));

TEST_F(DeviceIoControlTest, ConfigurationCodesReachTheirManagerMethodWithTheInput)
{
    auto* controller = InstallController();
    const std::vector<uint8_t> blob = {9, 8, 7, 6, 5};
    // Compares the contents and not the address, because the test makes no assumption about which
    // buffer the host hands to the driver.
    const auto sameBytes = [&](const uint8_t* data) { return std::memcmp(data, blob.data(), blob.size()) == 0; };
    // Each method answers with its own number, so two codes wired to each other's method would
    // show up as swapped statuses, for example 2 where 1 is expected. The fifth answers with a
    // failure, to show that failures are passed on as well.
    EXPECT_CALL(*controller, UpdateWovConfiguration(::testing::Truly(sameBytes), 5)).WillOnce(Return(1));
    EXPECT_CALL(*controller, UpdatePPConfiguration(::testing::Truly(sameBytes), 5)).WillOnce(Return(2));
    EXPECT_CALL(*controller, UpdateReferenceWovConfiguration(::testing::Truly(sameBytes), 5)).WillOnce(Return(3));
    EXPECT_CALL(*controller, UpdateMicGeoConfiguration(::testing::Truly(sameBytes), 5)).WillOnce(Return(4));
    EXPECT_CALL(*controller, UpdateQvConfiguration(::testing::Truly(sameBytes), 5))
        .WillOnce(Return(kControllerStatus));

    EXPECT_EQ(Send(IOCTL_QV_UPDATE_WOV_CONFIGURATION, blob, nullptr).status, 1);
    EXPECT_EQ(Send(IOCTL_QV_UPDATE_PP_CONFIGURATION, blob, nullptr).status, 2);
    EXPECT_EQ(Send(IOCTL_QV_UPDATE_REFERENCE_WOV_CONFIGURATION, blob, nullptr).status, 3);
    EXPECT_EQ(Send(IOCTL_QV_UPDATE_MIC_GEO_CONFIGURATION, blob, nullptr).status, 4);
    const IoResult failed = Send(IOCTL_QV_UPDATE_QV_CONFIGURATION, blob, nullptr);
    EXPECT_EQ(failed.status, kControllerStatus);
    EXPECT_EQ(failed.bytesReturned, 0u);
}

TEST_F(DeviceIoControlTest, ShortSetArmedAnswersInvalidParameter2)
{
    InstallController();
    // The input is present but too short for a record. That gives a different status from a
    // missing input, and the strict controller shows that neither Arm nor Disarm is reached.
    const IoResult result = Send(IOCTL_QV_SET_ARMED, std::vector<uint8_t>(16, 0), nullptr);
    EXPECT_EQ(result.status, STATUS_INVALID_PARAMETER_2);
    EXPECT_EQ(result.bytesReturned, 0u);
}

TEST_F(DeviceIoControlTest, SetArmedArmsWithTheRecord)
{
    auto* controller = InstallController();
    const std::vector<uint8_t> record = fixtures::SetArmedRecordBuilder{}.Build();
    // The record pointer is left open because the test is about the path taken: the builder's
    // default record has to lead to Arm, and a call to Disarm would fail the strict mock.
    EXPECT_CALL(*controller, Arm(_)).WillOnce(Return(STATUS_SUCCESS));
    EXPECT_EQ(Send(IOCTL_QV_SET_ARMED, record, nullptr).status, STATUS_SUCCESS);
}

TEST_F(DeviceIoControlTest, VerifyNeedsTheOutputAndRunsWithoutInputWhenNoneIsSent)
{
    auto* controller = InstallController();
    // Input but no output: the manager is not called.
    EXPECT_EQ(Send(IOCTL_QV_VERIFY, {1, 2, 3}, nullptr).status, STATUS_INVALID_PARAMETER);

    std::vector<uint8_t> output(58);
    // A request without input must arrive as a null pointer with size 0. The output is required,
    // but the input is not.
    EXPECT_CALL(*controller, Verify(nullptr, 0, _, 58, _))
        .WillOnce([](const uint8_t*, uint64_t, uint8_t* out, uint64_t, uint64_t* bytes) {
            // Only 26 of the 58 bytes are written, so the expected byte count can come from
            // nothing but the value set by the controller; the size of the output would give 58.
            std::memset(out, 0x5A, 26);
            *bytes = 26;
            return STATUS_SUCCESS;
        });
    const IoResult result = Send(IOCTL_QV_VERIFY, {}, &output);
    EXPECT_EQ(result.status, STATUS_SUCCESS);
    EXPECT_EQ(result.bytesReturned, 26u);
    // Byte 25 is the last one written and byte 26 the first one after it, which keeps the zero it
    // had.
    EXPECT_EQ(output[25], 0x5A);
    EXPECT_EQ(output[26], 0);
}

TEST_F(DeviceIoControlTest, VerifyReadsItsInputIntactWhenTheOutputSharesTheSystemBuffer)
{
    auto* controller = InstallController();
    std::vector<uint8_t> input(100);
    // Gives each of the 100 bytes its own value, so that an overwritten or shifted input cannot
    // compare equal.
    for (size_t i = 0; i < input.size(); ++i) {
        input[i] = static_cast<uint8_t>(i);
    }
    std::vector<uint8_t> output(58);
    std::vector<uint8_t> seen;
    EXPECT_CALL(*controller, Verify(_, 100, _, 58, _))
        .WillOnce([&](const uint8_t* in, uint64_t inSize, uint8_t* out, uint64_t outSize, uint64_t* bytes) {
            // Writing the result first must not change the request it reads.
            std::memset(out, 0xFF, outSize);
            // Taken after the output has been filled with 0xFF. If input and output were the same
            // memory here, the first 58 bytes of seen would be 0xFF instead of 0 to 57.
            seen.assign(in, in + inSize);
            *bytes = outSize;
            return STATUS_SUCCESS;
        });
    const IoResult result = Send(IOCTL_QV_VERIFY, input, &output);
    EXPECT_EQ(result.status, STATUS_SUCCESS);
    EXPECT_EQ(seen, input);
    EXPECT_EQ(output, std::vector<uint8_t>(58, 0xFF));
}

TEST_F(DeviceIoControlTest, GetParameterWithoutOutputPassesANullReply)
{
    auto* controller = InstallController();
    // Unlike verify, this code does not need an output: the missing reply goes on as null with
    // size 0 and the controller decides. SetArgPointee counts from zero, so index 4 is
    // bytesReturned.
    EXPECT_CALL(*controller, GetParameter(_, 12, nullptr, 0, _))
        .WillOnce(DoAll(::testing::SetArgPointee<4>(0), Return(kControllerStatus)));
    const IoResult result = Send(IOCTL_QV_GET_PARAMETER, std::vector<uint8_t>(12, 7), nullptr);
    EXPECT_EQ(result.status, kControllerStatus);
    EXPECT_EQ(result.bytesReturned, 0u);
}

TEST_F(DeviceIoControlTest, GetParameterReturnsTheBytesTheManagerSet)
{
    auto* controller = InstallController();
    std::vector<uint8_t> reply(32);
    EXPECT_CALL(*controller, GetParameter(_, 12, _, 32, _))
        .WillOnce([](const uint8_t*, uint64_t, uint8_t* out, uint64_t, uint64_t* bytes) {
            // Writes 20 of the 32 bytes, so the reported size must follow the controller's count
            // and not the room in the reply.
            std::memset(out, 0x11, 20);
            *bytes = 20;
            return STATUS_SUCCESS;
        });
    const IoResult result = Send(IOCTL_QV_GET_PARAMETER, std::vector<uint8_t>(12, 7), &reply);
    EXPECT_EQ(result.status, STATUS_SUCCESS);
    EXPECT_EQ(result.bytesReturned, 20u);
    EXPECT_EQ(reply[19], 0x11);
    EXPECT_EQ(reply[20], 0);
}

TEST_F(DeviceIoControlTest, AFailedBufferRetrievalIsTheRequestsStatus)
{
    InstallController(); // strict: the operation must not run
    constexpr NTSTATUS kRetrievalStatus = static_cast<NTSTATUS>(0xC0000055u);
    // Two bytes of input are sent, so the driver does ask for the buffer and meets the scripted
    // failure. The status differs from STATUS_INVALID_PARAMETER, which keeps a failed retrieval
    // apart from a missing input.
    host_.ScriptFailures(WdfCall::RequestRetrieveInputBuffer, {kRetrievalStatus});
    EXPECT_EQ(Send(IOCTL_QV_UPDATE_WOV_CONFIGURATION, {1, 2}, nullptr).status, kRetrievalStatus);

    host_.ScriptFailures(WdfCall::RequestRetrieveOutputBuffer, {kRetrievalStatus});
    std::vector<uint8_t> output(8);
    const IoResult version = Send(IOCTL_QV_GET_VERSION, {}, &output);
    EXPECT_EQ(version.status, kRetrievalStatus);
    EXPECT_EQ(version.bytesReturned, 0u);
}

TEST_F(DeviceIoControlTest, EveryRequestIsCompletedExactlyOnce)
{
    InstallController();
    std::vector<uint8_t> output(8);
    // The low two bits of a control code hold the transfer method, so a step of 4 moves to the
    // next function number with the same method. The range begins one step below the first code
    // named and ends one step above the last, which adds requests outside it on both sides.
    for (uint32_t code = IOCTL_QV_GET_VERSION - 4; code <= IOCTL_QV_GET_PARAMETER + 4; code += 4) {
        if (code == IOCTL_QV_RESET || code == IOCTL_QV_VERIFY) {
            continue; // these reach the strict controller
        }
        EXPECT_TRUE(Send(code, {}, &output).completed);
    }
    // The loop shows that requests are answered; the host's list of defects must be empty as well
    // once they have all run.
    EXPECT_TRUE(host_.Defects().empty());
}

// The stop callback's trace lines for the purge of a request.
size_t PurgeStops(const fixtures::CapturingTraceConsumer& consumer)
{
    size_t count = 0;
    for (const auto& record : consumer.Records()) {
        const std::string text = record.Text();
        // Both texts have to occur in the same record. The removal test below spins until this
        // count leaves zero, so a change to the wording of the stop callback's trace line has to
        // be made here too, or that test will hang.
        count += text.find("EvtIoStop") != std::string::npos && text.find("0x00000002") != std::string::npos ? 1 : 0;
    }
    return count;
}

TEST_F(DeviceIoControlTest, RemovalStopsTheQueueAndWaitsForTheRequestInFlight)
{
    // Has to be listening before the removal starts, because the stop callback's trace line is
    // what the main thread waits for.
    fixtures::CapturingTraceConsumer consumer(kQuoraneTraceControlGuid, TRACE_LEVEL_INFORMATION, TRACE_FLAG_SYSTEM);
    auto* controller = InstallController();
    std::promise<void> verifyEntered;
    std::promise<void> releaseVerify;
    std::shared_future<void> release = releaseVerify.get_future().share();
    // Runs on the client thread: it reports that the request has reached the controller, then
    // holds it there until the main thread lets go.
    EXPECT_CALL(*controller, Verify(_, _, _, _, _)).WillOnce([&](auto...) {
        verifyEntered.set_value();
        release.wait();
        return kControllerStatus;
    });

    std::promise<IoResult> verified;
    // Send does not return until the request is answered, so it needs a thread of its own while
    // the main thread drives the removal.
    std::thread client([&] {
        std::vector<uint8_t> output(58);
        verified.set_value(Send(IOCTL_QV_VERIFY, {}, &output));
    });
    // Without this wait the removal could begin before the request is in the driver, and there
    // would be nothing in flight to stop.
    verifyEntered.get_future().wait();
    std::atomic<bool> removed{false};
    // RemoveDevice blocks as long as the request is held, so it too runs on its own thread and
    // sets the flag only after it returns.
    std::thread remover([&] {
        host_.RemoveDevice();
        removed = true;
    });
    // The request in flight is told to stop once, with the purge action.
    while (PurgeStops(consumer) == 0) {
        std::this_thread::yield();
    }
    // The stopping queue presents no new request.
    std::vector<uint8_t> version(4);
    EXPECT_EQ(Send(IOCTL_QV_GET_VERSION, {}, &version).status, static_cast<NTSTATUS>(0xC0000184u));
    // The request is still held at this point, so a removal that had already returned would not
    // have waited for it.
    EXPECT_FALSE(removed.load());

    // Has to come before the joins: the client waits for this promise and the remover waits for
    // the client's request.
    releaseVerify.set_value();
    client.join();
    remover.join();
    const IoResult result = verified.get_future().get();
    EXPECT_TRUE(result.completed);
    // Being told to stop does not cancel the request. It still ends with the controller's answer,
    // and the count below shows it was told only once.
    EXPECT_EQ(result.status, kControllerStatus);
    EXPECT_EQ(PurgeStops(consumer), 1u);
    EXPECT_FALSE(host_.HasDevice());
    EXPECT_TRUE(host_.Defects().empty());
}

} // namespace
