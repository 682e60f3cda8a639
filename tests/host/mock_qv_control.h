#pragma once
// A controller whose answers and calls a test scripts. Destroyed() reports
// its destruction, so that tests see when the manager releases it.
#include <gmock/gmock.h>

#include <memory>

#include "core/control/i_qv_control.h"
#include "host/verification_manager.h"
#include "tests/host/verification_manager_test_access.h"

class MockQvControl : public IQvControl {
public:
    ~MockQvControl() override
    {
        Destroyed();
    }
    MOCK_METHOD(void, Destroyed, ());
    MOCK_METHOD(NTSTATUS, Arm, (const SetArmedRecord* record), (override));
    MOCK_METHOD(NTSTATUS, Disarm, (const SetArmedRecord* record), (override));
    MOCK_METHOD(NTSTATUS, Reset, (), (override));
    MOCK_METHOD(NTSTATUS, UpdateQvConfiguration, (const uint8_t* data, uint64_t size), (override));
    MOCK_METHOD(NTSTATUS, UpdateMicGeoConfiguration, (const uint8_t* data, uint64_t size), (override));
    MOCK_METHOD(NTSTATUS, UpdatePPConfiguration, (const uint8_t* data, uint64_t size), (override));
    MOCK_METHOD(NTSTATUS, UpdateReferenceWovConfiguration, (const uint8_t* data, uint64_t size), (override));
    MOCK_METHOD(NTSTATUS, UpdateWovConfiguration, (const uint8_t* data, uint64_t size), (override));
    MOCK_METHOD(NTSTATUS, Verify,
                (const uint8_t* input, uint64_t inputSize, uint8_t* output, uint64_t outputSize,
                 uint64_t* bytesReturned),
                (override));
    MOCK_METHOD(NTSTATUS, GetParameter,
                (const uint8_t* request, uint64_t requestSize, uint8_t* reply, uint64_t replySize,
                 uint64_t* bytesReturned),
                (override));
};

// Installs a strict fake controller into the manager, as a successful
// Initialize would, and returns it (owned by the manager).
inline ::testing::StrictMock<MockQvControl>* InstallStrictController(VerificationManager& manager)
{
    auto controller = std::make_unique<::testing::StrictMock<MockQvControl>>();
    auto* raw = controller.get();
    EXPECT_CALL(*raw, Destroyed()).Times(::testing::AtMost(1));
    VerificationManagerTestAccess::InstallController(manager, std::move(controller));
    return raw;
}
