// One phrase through the exports over the stand-in engines, request after
// request: each request is answered by its own stream, and a phrase with
// speaker identification is torn down while its wake-word worker still has a
// detection to report.
#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "engines/control/gates.h"
#include "engines/control/speaker_id_control.h"
#include "engines/control/wake_word_control.h"
#include "engines/speakerid/stand_in_identifier_config.h"
#include "engines/wakeword/stand_in_detector_config.h"
#include "quorane/configuration_blobs.h"
#include "quorane/verify_status.h"
#include "tests/e2e/scripted_module_test.h"
#include "tests/fixtures/config_entry_builder.h"
#include "tests/fixtures/qv_configuration_blob_builder.h"
#include "tests/fixtures/set_armed_record_builder.h"
#include "tests/fixtures/verify_input_builder.h"

namespace {

namespace wake_word = engine_control::wake_word;
namespace speaker_id = engine_control::speaker_id;

constexpr GUID kVendor = {0x70FC3A9A, 0xD1BE, 0x43F6, {0x97, 0x2C, 0x62, 0xC9, 0x06, 0x2E, 0x26, 0x07}};
constexpr GUID kPhrase = {0x5EEDC0DE, 0x0011, 0x0022, {0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA}};
constexpr uint16_t kMicrophones = 2;
constexpr uint16_t kReferences = 1;

template <typename T>
std::vector<uint8_t> BytesOf(const T& value)
{
    std::vector<uint8_t> bytes(sizeof(value));
    std::memcpy(bytes.data(), &value, sizeof(value));
    return bytes;
}

class PhraseRequestsEndToEndTest : public e2e::ScriptedModuleTest {
protected:
    // The preprocessing library with its settings text, the phrase's engine
    // with a detector of five loud frames, and, when asked, the phrase's
    // speaker identification; then armed.
    void ConfigureAndArm(const std::string& preprocessing, bool speakerIdentification)
    {
        fixtures::QvConfigurationBlobBuilder blob;
        blob.descriptor.micChannels = kMicrophones;
        blob.descriptor.refChannels = kReferences;
        blob.entries.push_back(fixtures::ConfigEntryBuilder::Make(
            Substage::Preprocessing, kVendor, GUID_NULL, std::vector<uint8_t>(preprocessing.begin(), preprocessing.end())));
        const StandInDetectorConfig detector{kStandInDetectorMagic, 4000, 5, 0.8f};
        blob.entries.push_back(
            fixtures::ConfigEntryBuilder::Make(Substage::WakeWordContainer, kVendor, kPhrase, BytesOf(detector)));
        if (speakerIdentification) {
            blob.entries.push_back(fixtures::ConfigEntryBuilder::Make(Substage::SpeakerId, kVendor, kPhrase,
                                                                      BytesOf(kStandInIdentifierDefaults)));
        }
        blob.entries.push_back(fixtures::ConfigEntryBuilder::Make(Substage::LinkMarker, kVendor, kPhrase));
        const std::vector<uint8_t> configuration = blob.Build();
        ASSERT_EQ(module_.UpdateQvConfiguration(configuration.data(), configuration.size()), STATUS_SUCCESS);
        const std::vector<uint8_t> arm = fixtures::SetArmedRecordBuilder{}.Build();
        ASSERT_EQ(module_.SetArmed(arm.data(), arm.size()), STATUS_SUCCESS);
    }

    // A second of capture, the microphones loud in frames [loudFrom, loudTo)
    // of 10 ms, quiet otherwise, the reference silent; an empty capture is a
    // request without input. Answers the status and keeps the record.
    NTSTATUS Verify(bool withInput, int loudFrom = 0, int loudTo = 0)
    {
        std::vector<uint8_t> request;
        if (withInput) {
            fixtures::VerifyInputBuilder input;
            for (int frame = 0; frame < 100; ++frame) {
                const int16_t loudness = frame >= loudFrom && frame < loudTo ? 9000 : 10;
                for (int sample = 0; sample < 160; ++sample) {
                    for (uint16_t channel = 0; channel < kMicrophones + kReferences; ++channel) {
                        const std::vector<uint8_t> bytes = BytesOf<int16_t>(channel < kMicrophones ? loudness : 0);
                        input.speech.insert(input.speech.end(), bytes.begin(), bytes.end());
                    }
                }
            }
            request = input.Build();
        }
        uint8_t output[sizeof(VerifyStatusRecord)] = {};
        uint64_t bytes = 0;
        const NTSTATUS status = module_.Verify(withInput ? request.data() : nullptr, request.size(), output,
                                               sizeof(output), &bytes);
        std::memcpy(&record_, output, sizeof(output));
        return status;
    }

    uint32_t Status() const { return record_.VerifyStatus.Status; }
    uint32_t Start() const { return record_.VerifyStatus.KeyphraseStart; }

    VerifyStatusRecord record_{};
};

// With a preprocessing library that holds nothing back, a request without
// input brings no chunk at all: only the end of its stream. It is answered at
// once like every other request, and the next one finds its phrase.
TEST_F(PhraseRequestsEndToEndTest, EveryRequestInARowIsAnsweredByItsOwnStream)
{
    ConfigureAndArm("latency_ms=0\n", false);
    ASSERT_EQ(Verify(true), STATUS_SUCCESS);
    EXPECT_EQ(Status(), kVerifyStatusStreamEnd);
    for (int request = 0; request < 2; ++request) {
        ASSERT_EQ(Verify(false), STATUS_SUCCESS) << "request without input " << request;
        EXPECT_EQ(Status(), kVerifyStatusStreamEnd);
    }
    ASSERT_EQ(Verify(true, 30, 50), STATUS_SUCCESS);
    EXPECT_EQ(Status(), kVerifyStatusDetected);
    EXPECT_EQ(Start(), 130u) << "frame 30 of the stream's second second";
    ASSERT_EQ(Verify(false), STATUS_SUCCESS);
    EXPECT_EQ(Status(), kVerifyStatusStreamEnd);
}

// The wake-word modules go before the speaker-identification modules they
// report to: a worker that is still inside the engine when the graph is
// released delivers its detection to a speaker identification that is still
// there, and only then is that released.
TEST_F(PhraseRequestsEndToEndTest, ATeardownLetsTheLastDetectionReachTheSpeakerIdentification)
{
    const std::string gate = "wake word inside Verify";
    wake_word::VerifyStep held;
    held.gate = gate;
    held.status.Status = kVerifyStatusDetected;
    held.status.KeyphraseStart = 10;
    held.status.KeyphraseEnd = 20;
    wake_word::InstanceScript script;
    script.verifySteps = {held};
    wake_word::SetDefaultInstanceScript(script);
    ConfigureAndArm("latency_ms=10\n", true);

    // The worker holds the first pair, so the request can only time out.
    EXPECT_EQ(Verify(true), STATUS_UNSUCCESSFUL);
    ASSERT_TRUE(engine_control::WaitForGateWaiters(gate, 1, 10000));
    auto cleanup = std::async(std::launch::async, [this] { module_.Cleanup(); });
    const bool releasedFirst = speaker_id::WaitForCalls(0, speaker_id::Call::Release, 1, 500);
    engine_control::OpenGate(gate);
    cleanup.get();

    EXPECT_FALSE(releasedFirst) << "the speaker identification went while its phrase's worker could still report";
    const speaker_id::InstanceRecord record = speaker_id::Instance(0);
    ASSERT_EQ(record.identifies.size(), 1u) << "the detection reached the speaker identification";
    ASSERT_FALSE(record.calls.empty());
    EXPECT_EQ(record.calls.back().call, speaker_id::Call::Release);
    EXPECT_EQ(record.releaseCount, 1u);
}

} // namespace
