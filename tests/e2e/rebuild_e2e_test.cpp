#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engines/control/gates.h"
#include "engines/control/wake_word_control.h"
#include "quorane/verify_status.h"
#include "tests/e2e/quorane_module.h"
#include "tests/e2e/e2e_scenario.h"
#include "tests/fixtures/set_armed_record_builder.h"
#include "tests/fixtures/verify_input_builder.h"

namespace {

namespace wake_word = engine_control::wake_word;

constexpr GUID kPhraseA = {0xA0A0A0A0, 0x0001, 0x0002, {3, 4, 5, 6, 7, 8, 9, 10}};
constexpr GUID kPhraseB = {0xB0B0B0B0, 0x0001, 0x0002, {3, 4, 5, 6, 7, 8, 9, 10}};
constexpr char kLateGate[] = "late verdict";

class RebuildEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(module_.Loaded()) << module_.Error();
        wake_word::Reset();
        module_.Initialize();
    }
    void TearDown() override
    {
        engine_control::OpenGate(kLateGate);
        if (module_.Loaded()) {
            module_.Cleanup();
        }
    }

    NTSTATUS Apply(const GUID& phrase)
    {
        const std::vector<uint8_t> configuration = e2e::OnePhraseConfiguration(phrase);
        const NTSTATUS status = module_.UpdateQvConfiguration(configuration.data(), configuration.size());
        const std::vector<uint8_t> arm = fixtures::SetArmedRecordBuilder{}.Build();
        return status != STATUS_SUCCESS ? status : module_.SetArmed(arm.data(), arm.size());
    }

    // A second of silence on two microphones and two reference channels.
    NTSTATUS VerifyQuietSecond(VerifyStatusRecord* record)
    {
        fixtures::VerifyInputBuilder input;
        input.speech.assign(16000 * 4 * sizeof(int16_t), 0);
        const std::vector<uint8_t> request = input.Build();
        uint8_t output[sizeof(VerifyStatusRecord)] = {};
        uint64_t bytes = 0;
        const NTSTATUS status = module_.Verify(request.data(), request.size(), output, sizeof(output), &bytes);
        std::memcpy(record, output, sizeof(output));
        return status;
    }

    e2e::QuoraneModule module_;
};

// Phrase A's engine answers a detection only after the request has timed
// out; its verdict completes A's cycle with no Verify waiting. A new
// configuration with phrase B must not answer B's first request with it.
TEST_F(RebuildEndToEndTest, ALateVerdictOfTheOldGraphDoesNotAnswerTheNewOne)
{
    wake_word::InstanceScript late;
    wake_word::VerifyStep detection;
    detection.gate = kLateGate;
    detection.status.Status = kVerifyStatusDetected;
    detection.status.KpScoreResult = 0.9f;
    late.verifySteps = {detection};
    wake_word::SetInstanceScript(0, late);
    engine_control::CloseGate(kLateGate);

    ASSERT_EQ(Apply(kPhraseA), STATUS_SUCCESS);
    VerifyStatusRecord record{};
    ASSERT_EQ(VerifyQuietSecond(&record), STATUS_UNSUCCESSFUL) << "the engine holds the first chunk";

    // The engine answers; the worker goes through the rest of the stream.
    engine_control::OpenGate(kLateGate);
    ASSERT_TRUE(wake_word::WaitForVerifyEntries(0, 99, 20000));

    ASSERT_EQ(Apply(kPhraseB), STATUS_SUCCESS);
    ASSERT_EQ(VerifyQuietSecond(&record), STATUS_SUCCESS);
    const uint32_t status = record.VerifyStatus.Status;
    const GUID phrase = record.DetetedVaPhraseId;
    EXPECT_EQ(status, kVerifyStatusStreamEnd);
    EXPECT_EQ(phrase, kPhraseB);
}

} // namespace
