// The configuration roads through the exports over the stand-in engines,
// request after request: the pieces road (wake-on-voice, reference and
// preprocessing blobs), the whole-blob road, and what each answers when a
// configuration comes again unchanged, changed, or after a failed build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engines/control/wake_word_control.h"
#include "quorane/configuration_blobs.h"
#include "quorane/verify_status.h"
#include "tests/e2e/e2e_scenario.h"
#include "tests/e2e/scripted_module_test.h"
#include "tests/fixtures/config_entry_builder.h"
#include "tests/fixtures/pp_configuration_blob_builder.h"
#include "tests/fixtures/set_armed_record_builder.h"
#include "tests/fixtures/wov_configuration_blob_builder.h"

namespace {

namespace wake_word = engine_control::wake_word;

using e2e::kDefaultVendor;

constexpr GUID kPhraseA = {0xA1A1A1A1, 0x0101, 0x0202, {3, 4, 5, 6, 7, 8, 9, 10}};
constexpr GUID kPhraseB = {0xB2B2B2B2, 0x0101, 0x0202, {3, 4, 5, 6, 7, 8, 9, 10}};

class ConfigurationRoadsEndToEndTest : public e2e::ScriptedModuleTest {
protected:
    // One wake-on-voice entry of the first kind for the phrase; the stand-in
    // engine then detects with its built-in detector.
    static std::vector<uint8_t> WovBlob(const GUID& phrase)
    {
        fixtures::WovConfigurationBlobBuilder blob;
        blob.entries.push_back(fixtures::ConfigEntryBuilder::Make(Substage::WovEntryKind1, kDefaultVendor, phrase,
                                                                  fixtures::CountingBytes(8)));
        return blob.Build();
    }

    static std::vector<uint8_t> PpBlob()
    {
        fixtures::PpConfigurationBlobBuilder blob;
        blob.descriptor.micChannels = e2e::kMicChannels;
        blob.descriptor.refChannels = e2e::kRefChannels;
        const std::string preprocessing = "latency_ms=10\n";
        blob.ppData.assign(preprocessing.begin(), preprocessing.end());
        return blob.Build();
    }

    NTSTATUS SendWov(const GUID& phrase)
    {
        const std::vector<uint8_t> blob = WovBlob(phrase);
        return module_.UpdateWovConfiguration(blob.data(), blob.size());
    }
    NTSTATUS SendReferenceWov(const GUID& phrase)
    {
        const std::vector<uint8_t> blob = WovBlob(phrase);
        return module_.UpdateReferenceWovConfiguration(blob.data(), blob.size());
    }
    NTSTATUS SendPp()
    {
        const std::vector<uint8_t> blob = PpBlob();
        return module_.UpdatePPConfiguration(blob.data(), blob.size());
    }
    NTSTATUS SendWhole(const GUID& phrase)
    {
        const std::vector<uint8_t> blob = e2e::OnePhraseConfiguration(phrase);
        return module_.UpdateQvConfiguration(blob.data(), blob.size());
    }
    NTSTATUS SetArmed(const GUID& phrase, uint32_t flag, size_t trailing = 0)
    {
        fixtures::SetArmedRecordBuilder record;
        record.phrase = phrase;
        record.armFlag = flag;
        record.trailing.assign(trailing, 0xEE);
        const std::vector<uint8_t> bytes = record.Build();
        return module_.SetArmed(bytes.data(), bytes.size());
    }

    // A second of capture, loud from frame 30 for 30 frames when asked.
    NTSTATUS VerifySecond(bool loud, uint64_t outputSize = sizeof(VerifyStatusRecord))
    {
        const std::vector<uint8_t> request = e2e::VerifyRequest(e2e::Capture(30, loud ? 30 : 0));
        output_.assign(sizeof(VerifyStatusRecord) + 8, 0);
        bytes_ = 0xDEADu;
        const NTSTATUS status = module_.Verify(request.data(), request.size(), output_.data(), outputSize, &bytes_);
        std::memcpy(&record_, output_.data(), sizeof(record_));
        return status;
    }

    uint32_t Status() const { return record_.VerifyStatus.Status; }
    GUID Phrase() const { return record_.DetetedVaPhraseId; }

    static size_t CreatedInstances() { return wake_word::Instances().size(); }

    VerifyStatusRecord record_{};
    std::vector<uint8_t> output_;
    uint64_t bytes_ = 0;
};

// The pieces road builds and arms every phrase at once; the same pieces sent
// again only reset the pipeline, and each request after that is answered.
TEST_F(ConfigurationRoadsEndToEndTest, ThePiecesRoadBuildsArmedAndAnUnchangedRepeatOnlyResets)
{
    ASSERT_EQ(SendWov(kPhraseA), STATUS_SUCCESS);
    EXPECT_EQ(CreatedInstances(), 0u) << "the wake-on-voice blob alone applies nothing";
    ASSERT_EQ(SendPp(), STATUS_SUCCESS);
    ASSERT_EQ(CreatedInstances(), 1u);

    ASSERT_EQ(VerifySecond(true), STATUS_SUCCESS) << "armed without SetArmed";
    EXPECT_EQ(bytes_, sizeof(VerifyStatusRecord));
    EXPECT_EQ(Status(), kVerifyStatusDetected);
    EXPECT_EQ(Phrase(), kPhraseA);

    const uint32_t resetsBefore = wake_word::Instance(0).resetCount;
    ASSERT_EQ(SendWov(kPhraseA), STATUS_SUCCESS);
    ASSERT_EQ(SendPp(), STATUS_SUCCESS);
    EXPECT_EQ(CreatedInstances(), 1u) << "unchanged: not rebuilt";
    EXPECT_GT(wake_word::Instance(0).resetCount, resetsBefore) << "unchanged: reset";

    for (const bool loud : {false, true, true}) {
        ASSERT_EQ(VerifySecond(loud), STATUS_SUCCESS);
        EXPECT_EQ(Status(), loud ? kVerifyStatusDetected : kVerifyStatusStreamEnd);
    }
}

// A new wake-on-voice blob stores only: the old pipeline keeps answering, a
// reference blob before any preprocessing blob does not apply either, and
// the preprocessing blob then rebuilds with both phrases.
TEST_F(ConfigurationRoadsEndToEndTest, AWakeOnVoiceBlobWaitsForThePreprocessingBlob)
{
    ASSERT_EQ(SendWov(kPhraseA), STATUS_SUCCESS);
    ASSERT_EQ(SendPp(), STATUS_SUCCESS);

    ASSERT_EQ(SendWov(kPhraseB), STATUS_SUCCESS);
    ASSERT_EQ(SendReferenceWov(kPhraseA), STATUS_SUCCESS);
    EXPECT_EQ(CreatedInstances(), 1u);
    ASSERT_EQ(VerifySecond(true), STATUS_SUCCESS);
    EXPECT_EQ(Status(), kVerifyStatusDetected);
    EXPECT_EQ(Phrase(), kPhraseA) << "the old pipeline answers";

    ASSERT_EQ(SendPp(), STATUS_SUCCESS);
    EXPECT_EQ(CreatedInstances(), 3u) << "rebuilt with B and A";
    EXPECT_EQ(wake_word::Instance(0).releaseCount, 1u) << "the old instance is released";
    ASSERT_EQ(VerifySecond(true), STATUS_SUCCESS);
    EXPECT_EQ(Status(), kVerifyStatusDetected);

    // Once preprocessing is configured, a reference blob re-applies at once.
    ASSERT_EQ(SendReferenceWov(kPhraseB), STATUS_SUCCESS);
    EXPECT_EQ(CreatedInstances(), 5u);
}

// After a failed preprocessing blob the store has no descriptor: a reference
// blob then assembles a configuration that cannot be built, the pipeline is
// gone, and a request answers as without a configuration.
TEST_F(ConfigurationRoadsEndToEndTest, AFailedPreprocessingBlobLeavesNothingToBuildFrom)
{
    ASSERT_EQ(SendWov(kPhraseA), STATUS_SUCCESS);
    ASSERT_EQ(SendPp(), STATUS_SUCCESS);
    const std::vector<uint8_t> shortBlob(11, 0);
    EXPECT_EQ(module_.UpdatePPConfiguration(shortBlob.data(), shortBlob.size()), STATUS_INVALID_PARAMETER);

    EXPECT_EQ(SendReferenceWov(kPhraseB), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(VerifySecond(true), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(bytes_, 0u);

    // The pieces sent anew build again.
    ASSERT_EQ(SendWov(kPhraseA), STATUS_SUCCESS);
    ASSERT_EQ(SendPp(), STATUS_SUCCESS);
    ASSERT_EQ(VerifySecond(true), STATUS_SUCCESS);
    EXPECT_EQ(Status(), kVerifyStatusDetected);
}

// A whole blob whose engine refuses its instance is built anew when it comes
// again unchanged, not merely reset.
TEST_F(ConfigurationRoadsEndToEndTest, AWholeBlobThatFailedToBuildIsBuiltAnewWhenSentAgain)
{
    wake_word::InstanceScript refusing;
    refusing.createResult = static_cast<int32_t>(0x80004005);
    wake_word::SetInstanceScript(0, refusing);

    EXPECT_LT(SendWhole(kPhraseA), 0);
    EXPECT_EQ(VerifySecond(true), STATUS_UNSUCCESSFUL) << "no pipeline";
    EXPECT_EQ(SendWhole(kPhraseA), STATUS_SUCCESS);
    EXPECT_EQ(CreatedInstances(), 2u);
    ASSERT_EQ(SetArmed(GUID_NULL, 1), STATUS_SUCCESS);
    ASSERT_EQ(VerifySecond(true), STATUS_SUCCESS);
    EXPECT_EQ(Status(), kVerifyStatusDetected);

    // Sent a third time it is unchanged: reset only, still armed.
    EXPECT_EQ(SendWhole(kPhraseA), STATUS_SUCCESS);
    EXPECT_EQ(CreatedInstances(), 2u);
    ASSERT_EQ(VerifySecond(true), STATUS_SUCCESS);
    EXPECT_EQ(Status(), kVerifyStatusDetected);
}

// Arming by phrase, by GUID_NULL, with extra bytes, and what a request answers
// while nothing is armed.
TEST_F(ConfigurationRoadsEndToEndTest, ArmingFollowsThePhraseOfTheRecord)
{
    ASSERT_EQ(SendWhole(kPhraseA), STATUS_SUCCESS);
    EXPECT_EQ(VerifySecond(true), STATUS_UNSUCCESSFUL) << "the whole blob does not arm by itself";
    EXPECT_EQ(bytes_, 0u);

    EXPECT_EQ(SetArmed(kPhraseB, 1), static_cast<NTSTATUS>(0xC0000225));
    EXPECT_EQ(SetArmed(kPhraseB, 0), static_cast<NTSTATUS>(0xC0000225));
    ASSERT_EQ(SetArmed(kPhraseA, 0x80000000u, 4), STATUS_SUCCESS);
    ASSERT_EQ(VerifySecond(true), STATUS_SUCCESS);
    EXPECT_EQ(Phrase(), kPhraseA);

    ASSERT_EQ(SetArmed(GUID_NULL, 0), STATUS_SUCCESS);
    EXPECT_EQ(VerifySecond(true), STATUS_UNSUCCESSFUL);
    ASSERT_EQ(SetArmed(GUID_NULL, 1, 16), STATUS_SUCCESS);
    ASSERT_EQ(VerifySecond(true), STATUS_SUCCESS);
    EXPECT_EQ(Status(), kVerifyStatusDetected);
}

// With one wake-word module an output of 26 to 57 bytes is accepted and
// filled to its length only; below 26 it is refused and nothing is written.
TEST_F(ConfigurationRoadsEndToEndTest, OneModuleAcceptsAnOutputOfTheStatusAlone)
{
    ASSERT_EQ(SendWhole(kPhraseA), STATUS_SUCCESS);
    ASSERT_EQ(SetArmed(GUID_NULL, 1), STATUS_SUCCESS);

    struct Case {
        uint64_t outputSize;
        NTSTATUS status;
        uint64_t bytes;
    };
    for (const Case& c : {Case{26, STATUS_SUCCESS, 26}, Case{25, static_cast<NTSTATUS>(0xC00000F2), 0},
                          Case{57, STATUS_SUCCESS, 57}, Case{66, STATUS_SUCCESS, 58}}) {
        SCOPED_TRACE(c.outputSize);
        EXPECT_EQ(VerifySecond(true, c.outputSize), c.status);
        EXPECT_EQ(bytes_, c.bytes);
        EXPECT_EQ(std::count(output_.begin() + static_cast<std::ptrdiff_t>(c.bytes), output_.end(), 0),
                  static_cast<std::ptrdiff_t>(output_.size() - c.bytes))
            << "nothing beyond the bytes returned";
        if (c.bytes != 0) {
            EXPECT_EQ(Status(), kVerifyStatusDetected);
        }
    }
}

// After Cleanup every request answers as before Initialize and writes no
// byte count; a new Initialize builds again from the blobs sent then.
TEST_F(ConfigurationRoadsEndToEndTest, CleanupEndsTheGraphAndInitializeStartsAfresh)
{
    ASSERT_EQ(SendWhole(kPhraseA), STATUS_SUCCESS);
    ASSERT_EQ(SetArmed(GUID_NULL, 1), STATUS_SUCCESS);
    module_.Cleanup();
    EXPECT_EQ(VerifySecond(true), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(bytes_, 0xDEADu);
    EXPECT_EQ(SetArmed(GUID_NULL, 1), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(SendWhole(kPhraseA), STATUS_UNSUCCESSFUL);

    module_.Initialize();
    EXPECT_EQ(VerifySecond(true), STATUS_UNSUCCESSFUL) << "no configuration yet";
    EXPECT_EQ(bytes_, 0u);
    ASSERT_EQ(SendWhole(kPhraseA), STATUS_SUCCESS);
    ASSERT_EQ(SetArmed(GUID_NULL, 1), STATUS_SUCCESS);
    ASSERT_EQ(VerifySecond(true), STATUS_SUCCESS);
    EXPECT_EQ(Status(), kVerifyStatusDetected);
}

} // namespace
