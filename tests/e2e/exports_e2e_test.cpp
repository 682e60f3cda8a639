/*
 * Drives the module's exported functions through a wrapper, without a driver host, and checks how
 * the status of a call depends on the module's state: before Initialize, between Initialize and
 * Cleanup, and after Cleanup. The fixture only checks that the module loaded, so a test that needs
 * an initialised library calls Initialize itself and ends with Cleanup. Together the tests pin the
 * order of the checks: missing buffers first, then the initialised state, then the record size.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/trace_session.h"
#include "platform/software_tracing.h"
#include "tests/e2e/quorane_module.h"
#include "tests/fixtures/capturing_trace_consumer.h"
#include "tests/fixtures/set_armed_record_builder.h"

namespace {

class ExportsEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes gtest skip the test body, so no test looks up or calls an
        // export of a module that did not load.
        ASSERT_TRUE(module_.Loaded()) << module_.Error();
    }

    e2e::QuoraneModule module_;
};

TEST_F(ExportsEndToEndTest, EveryExportResolvesByName)
{
    // The lookup uses plain names, so an export that lost its C linkage would exist only under a
    // mangled name and fail here.
    for (const char* name : {"Initialize", "Cleanup", "Reset", "SetArmed", "UpdateQvConfiguration",
                             "UpdateMicGeoConfiguration", "UpdatePPConfiguration", "UpdateReferenceWovConfiguration",
                             "UpdateWovConfiguration", "Verify", "GetParameter", "FxDriverEntryUm"}) {
        EXPECT_NE(dlsym(module_.Handle(), name), nullptr) << name;
    }
    // The layers stay inside.
    EXPECT_EQ(dlsym(module_.Handle(), "_Z22GetVerificationManagerv"), nullptr);
}

TEST_F(ExportsEndToEndTest, VerifyWithoutOutputAnswersInvalidParameterEvenBeforeInitialize)
{
    const std::vector<uint8_t> input(64, 1);
    uint8_t output[58] = {};
    // A marker value: a refused call must leave the caller's byte count as it was.
    uint64_t bytes = 5;
    EXPECT_EQ(module_.Verify(input.data(), input.size(), nullptr, 58, &bytes), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(module_.Verify(input.data(), input.size(), output, 0, &bytes), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(bytes, 5u);
}

TEST_F(ExportsEndToEndTest, BeforeInitializeEveryOperationAnswersUnsuccessful)
{
    const std::vector<uint8_t> blob(64, 0);
    uint8_t output[58] = {};
    uint64_t bytes = 5;
    // Four bytes are too short for a record, yet the answer is the not-initialised status, so that
    // check comes before the size check.
    EXPECT_EQ(module_.SetArmed(blob.data(), 4), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(module_.UpdateQvConfiguration(blob.data(), blob.size()), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(module_.UpdateMicGeoConfiguration(blob.data(), blob.size()), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(module_.UpdatePPConfiguration(blob.data(), blob.size()), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(module_.UpdateReferenceWovConfiguration(blob.data(), blob.size()), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(module_.UpdateWovConfiguration(blob.data(), blob.size()), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(module_.Verify(blob.data(), blob.size(), output, sizeof(output), &bytes), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(module_.GetParameter(blob.data(), 24, output, sizeof(output), &bytes), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(bytes, 5u);
    module_.Reset();
}

TEST_F(ExportsEndToEndTest, NullBuffersWithASizeAreRefused)
{
    uint8_t output[58] = {};
    uint64_t bytes = 0;
    EXPECT_EQ(module_.SetArmed(nullptr, 20), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(module_.UpdateWovConfiguration(nullptr, 100), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(module_.GetParameter(nullptr, 24, output, sizeof(output), &bytes), STATUS_INVALID_PARAMETER);
    // The missing byte count is what gets refused here: with a count, a null input of size 0
    // passes the argument check and fails later with STATUS_UNSUCCESSFUL.
    EXPECT_EQ(module_.Verify(nullptr, 0, output, sizeof(output), nullptr), STATUS_INVALID_PARAMETER);
}

TEST_F(ExportsEndToEndTest, InitializeCleanupAndInitializeAgainAreSafe)
{
    module_.Initialize();
    module_.Initialize();
    module_.Cleanup();
    module_.Cleanup();
    module_.Initialize();
    const std::vector<uint8_t> record = fixtures::SetArmedRecordBuilder{}.Build();
    // Whatever the graph's outcome, the answer is a status, not a crash.
    const NTSTATUS status = module_.SetArmed(record.data(), record.size());
    EXPECT_NE(status, STATUS_INVALID_PARAMETER);
    module_.Cleanup();
}

TEST_F(ExportsEndToEndTest, InitializeBuildsTheGraphBesideTheEngines)
{
    module_.Initialize();
    const std::vector<uint8_t> record = fixtures::SetArmedRecordBuilder{}.Build();
    // Initialised: the size check answers, not the not-initialised status.
    EXPECT_EQ(module_.SetArmed(record.data(), 19), STATUS_INVALID_PARAMETER_2);
    // No configuration applied yet: the controller refuses to arm.
    EXPECT_EQ(module_.SetArmed(record.data(), record.size()), STATUS_UNSUCCESSFUL);
    uint8_t output[58] = {};
    uint64_t bytes = 0;
    EXPECT_EQ(module_.Verify(nullptr, 0, output, sizeof(output), &bytes), STATUS_UNSUCCESSFUL);
    module_.Reset();
    module_.Cleanup();
    // With nothing configured, a full record answers STATUS_UNSUCCESSFUL whether or not the
    // library is initialised; only the short one tells the two states apart.
    EXPECT_EQ(module_.SetArmed(record.data(), 19), STATUS_UNSUCCESSFUL);
    module_.Initialize();
    EXPECT_EQ(module_.SetArmed(record.data(), 19), STATUS_INVALID_PARAMETER_2);
    module_.Cleanup();
}

// The library and its client share the process's trace sessions: the
// client's consumer receives what the library traces.
TEST_F(ExportsEndToEndTest, AClientsTraceConsumerReceivesTheLibrarysMessages)
{
    // Created before Initialize, so that what the library traces during initialisation is received
    // too.
    fixtures::CapturingTraceConsumer consumer(kQuoraneTraceControlGuid, TRACE_LEVEL_INFORMATION, TRACE_FLAG_SYSTEM);
    module_.Initialize();
    const GUID manager = trace_detail::FileGuid("verification_manager.cpp");
    EXPECT_GT(consumer.RecordsOf(manager).size(), 0u);
    // Drops the records of Initialize, so that the two counted below come from Reset alone.
    consumer.Clear();
    module_.Reset();
    const auto records = consumer.RecordsOf(manager);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_NE(records[0].Text().find("VerificationManager::Reset: entry"), std::string::npos) << records[0].Text();
    module_.Cleanup();
}

} // namespace
