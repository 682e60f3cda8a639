#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "quorane/configuration_blobs.h"
#include "quorane/verify_status.h"
#include "tests/e2e/quorane_module.h"
#include "tests/fixtures/stand_in_configuration.h"
#include "tests/fixtures/set_armed_record_builder.h"
#include "tests/fixtures/verify_input_builder.h"

namespace {

constexpr uint16_t kMicChannels = 2;
constexpr uint16_t kRefChannels = 2;
constexpr size_t kFrameBytes = 160 * (kMicChannels + kRefChannels) * sizeof(int16_t); // 10 ms of capture

// One phrase over the stand-in engines.
std::vector<uint8_t> OnePhraseConfiguration(const GUID& phrase)
{
    fixtures::WovFormatDescriptorBuilder descriptor;
    descriptor.micChannels = kMicChannels;
    descriptor.refChannels = kRefChannels;
    return fixtures::StandInConfiguration(descriptor, {phrase});
}

// A second of capture: the microphones loud from frame `loudFrom` for
// `loudFrames` frames, quiet otherwise; the reference channels silent.
std::vector<uint8_t> Capture(int loudFrom, int loudFrames)
{
    std::vector<uint8_t> speech;
    for (int frame = 0; frame < 100; ++frame) {
        const bool loud = frame >= loudFrom && frame < loudFrom + loudFrames;
        for (int sample = 0; sample < 160; ++sample) {
            for (uint16_t channel = 0; channel < kMicChannels + kRefChannels; ++channel) {
                const int16_t value = channel < kMicChannels ? static_cast<int16_t>(loud ? 9000 : 10) : 0;
                uint8_t bytes[2];
                std::memcpy(bytes, &value, sizeof(value));
                speech.insert(speech.end(), bytes, bytes + 2);
            }
        }
    }
    EXPECT_EQ(speech.size(), 100 * kFrameBytes);
    return speech;
}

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
        fixtures::VerifyInputBuilder input;
        input.speech = speech;
        const std::vector<uint8_t> request = input.Build();
        uint8_t output[sizeof(VerifyStatusRecord)] = {};
        const NTSTATUS status = module_.Verify(request.data(), request.size(), output, sizeof(output), bytes);
        std::memcpy(record, output, sizeof(output));
        return status;
    }

    static constexpr GUID kPhrase = {0x5EEDC0DE, 0x0001, 0x0002, {3, 4, 5, 6, 7, 8, 9, 10}};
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
    EXPECT_EQ(vendor, fixtures::kStandInVendor);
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

} // namespace
