/*
 * Calls the exported functions directly, with no driver loaded, and checks which arguments they
 * refuse and what they hand on to the controller in the manager. The manager and the trace session
 * belong to the process, so each test ends with Cleanup to keep an installed mock or a running
 * session from reaching the next one.
 */
#include "quorane/quorane.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "host/trace_session.h"
#include "host/verification_manager.h"
#include "tests/fixtures/set_armed_record_builder.h"
#include "tests/host/mock_qv_control.h"
#include "tests/host/verification_manager_test_access.h"

namespace {

using ::testing::_;
using ::testing::Return;
using ::testing::StrictMock;

class ExportedFunctionsTest : public ::testing::Test {
protected:
    StrictMock<MockQvControl>* InstallController()
    {
        return InstallStrictController(GetVerificationManager());
    }

    void TearDown() override
    {
        Cleanup();
    }
};

TEST_F(ExportedFunctionsTest, VerifyWithoutOutputIsRefusedBeforeAnythingElse)
{
    const uint8_t input[16] = {};
    uint8_t output[58] = {};
    // 99 is a marker: a refused call must leave the caller's count as it was.
    uint64_t bytes = 99;
    EXPECT_EQ(Verify(input, sizeof(input), nullptr, 58, &bytes), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Verify(input, sizeof(input), output, 0, &bytes), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(bytes, 99u);
    // With an output, the manager answers that it is not initialised.
    EXPECT_EQ(Verify(input, sizeof(input), output, sizeof(output), &bytes), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(bytes, 99u);
}

TEST_F(ExportedFunctionsTest, VerifyRunsWithoutInputUnlessPointerAndSizeAreBothGiven)
{
    auto* controller = InstallController();
    const uint8_t input[16] = {};
    uint8_t output[58] = {};
    uint64_t bytes = 0;
    // Half an input counts as none. A pointer with size 0 and a null pointer with size 100 both
    // arrive as null and 0, hence two calls to the same expectation.
    EXPECT_CALL(*controller, Verify(nullptr, 0, output, 58, &bytes)).Times(2).WillRepeatedly(Return(7));
    EXPECT_EQ(Verify(input, 0, output, 58, &bytes), 7);
    EXPECT_EQ(Verify(nullptr, 100, output, 58, &bytes), 7);
    EXPECT_CALL(*controller, Verify(input, 16, output, 58, &bytes)).WillOnce(Return(8));
    EXPECT_EQ(Verify(input, 16, output, 58, &bytes), 8);
}

TEST_F(ExportedFunctionsTest, BuffersAnnouncedWithoutAnAddressAreRefused)
{
    InstallController(); // strict: nothing may reach it
    uint8_t reply[8] = {};
    uint64_t bytes = 0;
    const uint8_t request[8] = {};
    // A null address with a size above zero is refused before the controller is reached. For
    // GetParameter and Verify a null byte count is refused in the same way.
    EXPECT_EQ(SetArmed(nullptr, 20), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(UpdateQvConfiguration(nullptr, 10), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(UpdateMicGeoConfiguration(nullptr, 10), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(UpdatePPConfiguration(nullptr, 10), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(UpdateReferenceWovConfiguration(nullptr, 10), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(UpdateWovConfiguration(nullptr, 10), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(GetParameter(nullptr, 8, reply, 8, &bytes), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(GetParameter(request, 8, nullptr, 8, &bytes), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(GetParameter(request, 8, reply, 8, nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Verify(request, 8, reply, 8, nullptr), STATUS_INVALID_PARAMETER);
}

TEST_F(ExportedFunctionsTest, ForwardsToTheManager)
{
    auto* controller = InstallController();
    const std::vector<uint8_t> record = fixtures::SetArmedRecordBuilder{}.Build();
    EXPECT_CALL(*controller, Arm(_)).WillOnce(Return(3));
    EXPECT_EQ(SetArmed(record.data(), record.size()), 3);
    // One byte fewer than the 20 used below: the size is refused, and the single call allowed to
    // Arm has already been used.
    EXPECT_EQ(SetArmed(record.data(), 19), STATUS_INVALID_PARAMETER_2);
    EXPECT_CALL(*controller, UpdateWovConfiguration(record.data(), 20)).WillOnce(Return(4));
    EXPECT_EQ(UpdateWovConfiguration(record.data(), 20), 4);
    // Reset is called as a plain statement, so the failure goes unseen by the caller; the test
    // checks only that the call is forwarded.
    EXPECT_CALL(*controller, Reset()).WillOnce(Return(STATUS_UNSUCCESSFUL));
    Reset();
}

TEST_F(ExportedFunctionsTest, InitializeStartsTracingAndCleanupStopsIt)
{
    Initialize();
    EXPECT_TRUE(GetTraceSession().IsStarted());
    EXPECT_EQ(GetTraceSession().DriverObject(), nullptr);
    Cleanup();
    EXPECT_FALSE(GetTraceSession().IsStarted());
    const uint8_t record[20] = {};
    // Four bytes are also too short for a record, yet the answer is STATUS_UNSUCCESSFUL: a manager
    // that is not initialised answers before the size matters.
    EXPECT_EQ(SetArmed(record, 4), STATUS_UNSUCCESSFUL);
    // Starting again after Cleanup must work; the TearDown stops this second session.
    Initialize();
    EXPECT_TRUE(GetTraceSession().IsStarted());
}

} // namespace
