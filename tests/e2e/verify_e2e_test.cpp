#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engines/control/preprocessing_control.h"
#include "quorane/verify_status.h"
#include "tests/e2e/e2e_scenario.h"
#include "tests/e2e/quorane_module.h"
#include "tests/fixtures/set_armed_record_builder.h"

namespace {

using e2e::Capture;
using e2e::kDefaultVendor;
using e2e::OnePhraseConfiguration;

class VerifyEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(module_.Loaded()) << module_.Error();
        module_.Initialize();
        const std::vector<uint8_t> configuration = OnePhraseConfiguration(kPhrase);
        ASSERT_EQ(module_.UpdateQvConfiguration(configuration.data(), configuration.size()), STATUS_SUCCESS);
        const std::vector<uint8_t> arm = fixtures::SetArmedRecordBuilder{}.Build();
        ASSERT_EQ(module_.SetArmed(arm.data(), arm.size()), STATUS_SUCCESS);
    }
    void TearDown() override
    {
        if (module_.Loaded()) {
            module_.Cleanup();
        }
    }

    NTSTATUS VerifyCapture(const std::vector<uint8_t>& speech, VerifyStatusRecord* record, uint64_t* bytes)
    {
        const std::vector<uint8_t> request = e2e::VerifyRequest(speech);
        uint8_t output[sizeof(VerifyStatusRecord)] = {};
        const NTSTATUS status = module_.Verify(request.data(), request.size(), output, sizeof(output), bytes);
        std::memcpy(record, output, sizeof(output));
        return status;
    }

    static constexpr GUID kPhrase = e2e::kPhrase;
    e2e::QuoraneModule module_;
};

// Also the guard of an ordering: when the preprocessing task announced the end
// of the stream before the reference chunks were in their ring, the worker
// ended the stream without a pair and the detection was lost.
TEST_F(VerifyEndToEndTest, ALoudKeyPhraseIsDetectedForItsPhrase)
{
    VerifyStatusRecord record{};
    uint64_t bytes = 0;
    ASSERT_EQ(VerifyCapture(Capture(30, 20), &record, &bytes), STATUS_SUCCESS);
    EXPECT_EQ(bytes, sizeof(VerifyStatusRecord));
    const uint32_t status = record.VerifyStatus.Status;
    EXPECT_EQ(status, kVerifyStatusDetected);
    const GUID vendor = record.DetectedVaId;
    const GUID phrase = record.DetetedVaPhraseId;
    EXPECT_EQ(vendor, kDefaultVendor);
    EXPECT_EQ(phrase, kPhrase);
    const uint32_t begin = record.VerifyStatus.KeyphraseStart;
    const uint32_t end = record.VerifyStatus.KeyphraseEnd;
    // Frames 30 to 49 of the capture were loud; the preprocessing library's
    // 10 ms of latency may shift the stream by one frame. The detector reports
    // the first run of its five loud frames.
    EXPECT_GE(begin, 30u);
    EXPECT_LE(begin, 31u);
    EXPECT_EQ(end - begin, 5u);
    EXPECT_EQ(uint32_t{record.VerifyStatus.ConfigId}, 0u) << "the only wake-word module";
}

TEST_F(VerifyEndToEndTest, QuietSpeechEndsTheStreamWithoutADetection)
{
    VerifyStatusRecord record{};
    uint64_t bytes = 0;
    ASSERT_EQ(VerifyCapture(Capture(0, 0), &record, &bytes), STATUS_SUCCESS);
    EXPECT_EQ(bytes, sizeof(VerifyStatusRecord));
    const uint32_t status = record.VerifyStatus.Status;
    EXPECT_EQ(status, kVerifyStatusStreamEnd);
}

// The frames the stand-in library's statistics context has counted, read
// through GetParameter; the status of the request.
NTSTATUS ProcessedFrames(e2e::QuoraneModule& module, uint64_t* frames)
{
    uint8_t request[24] = {};
    const GUID context = engine_control::preprocessing::kStandInStatisticsContextId;
    std::memcpy(request + 4, &context, sizeof(context));
    uint8_t reply[4 + 16] = {};
    uint64_t bytes = 0;
    const NTSTATUS status = module.GetParameter(request, sizeof(request), reply, sizeof(reply), &bytes);
    std::memcpy(frames, reply + 4 + 8, sizeof(*frames));
    return status;
}

// GetParameter reaches the preprocessing context of the graph that stands:
// a rebuild answers from the new context, a build that failed leaves no
// context to ask (nor one of a module that is gone), and the next good build
// answers again.
TEST_F(VerifyEndToEndTest, GetParameterAnswersFromTheGraphThatStands)
{
    VerifyStatusRecord record{};
    uint64_t bytes = 0;
    ASSERT_EQ(VerifyCapture(Capture(0, 0), &record, &bytes), STATUS_SUCCESS);
    uint64_t frames = 0;
    ASSERT_EQ(ProcessedFrames(module_, &frames), STATUS_SUCCESS);
    EXPECT_GE(frames, 100u) << "the second of capture went through the library";

    const std::vector<uint8_t> rebuilt = OnePhraseConfiguration(kPhrase, kDefaultVendor, 6);
    ASSERT_EQ(module_.UpdateQvConfiguration(rebuilt.data(), rebuilt.size()), STATUS_SUCCESS);
    ASSERT_EQ(ProcessedFrames(module_, &frames), STATUS_SUCCESS);
    EXPECT_EQ(frames, 0u) << "a new context";

    // The second vendor's engine is found only through an engine map: the
    // build fails after its preprocessing module was made.
    const std::vector<uint8_t> failing = OnePhraseConfiguration(kPhrase, e2e::kSecondVendor);
    EXPECT_EQ(module_.UpdateQvConfiguration(failing.data(), failing.size()), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(ProcessedFrames(module_, &frames), STATUS_NOT_SUPPORTED);

    ASSERT_EQ(module_.UpdateQvConfiguration(rebuilt.data(), rebuilt.size()), STATUS_SUCCESS);
    const std::vector<uint8_t> arm = fixtures::SetArmedRecordBuilder{}.Build();
    ASSERT_EQ(module_.SetArmed(arm.data(), arm.size()), STATUS_SUCCESS);
    ASSERT_EQ(VerifyCapture(Capture(30, 20), &record, &bytes), STATUS_SUCCESS);
    EXPECT_EQ(uint32_t{record.VerifyStatus.Status}, kVerifyStatusDetected);
    ASSERT_EQ(ProcessedFrames(module_, &frames), STATUS_SUCCESS);
    EXPECT_GE(frames, 100u);
}

} // namespace
