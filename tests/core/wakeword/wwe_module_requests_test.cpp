// Requests in a row through one wake-word module over the stand-in engine and
// its own detector, answered by the real result waiter: each request writes
// its chunks to the rings and gives the notices the preprocessing module
// gives, and its verdict is what the waiter answers.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "core/buffers/circular_buffer.h"
#include "core/results/key_phrase_tracker.h"
#include "core/results/verification_result_waiter.h"
#include "core/wakeword/wwe_dll_table.h"
#include "core/wakeword/wwe_module_factory.h"
#include "engines/control/wake_word_control.h"
#include "engines/wakeword/stand_in_detector_config.h"
#include "foundation/default_settings_provider.h"
#include "foundation/host_memory.h"
#include "foundation/module_logger_factory.h"
#include "tests/core/wakeword/engine_folder.h"
#include "tests/fixtures/wake_word_fakes.h"
#include "tests/fixtures/config_entry_builder.h"

namespace {

// Packed fields are read by value, never bound to a reference.
template <typename T>
T Value(T value)
{
    return value;
}

constexpr GUID kPhrase = {0x5E0E5E0E, 0x0B0B, 0x4C4C, {0x9D, 0x9D, 0x1E, 0x1E, 0x2F, 0x2F, 0x3A, 0x3A}};
constexpr tWAVEFORMATEX kMono16k{WAVE_FORMAT_PCM, 1, 16000, 32000, 2, 16, 0};
constexpr tWAVEFORMATEX kReference32{WAVE_FORMAT_PCM, 1, 16000, 64000, 4, 32, 0};
constexpr uint64_t kPrimaryFrame = 320;   // 10 ms of each
constexpr uint64_t kReferenceFrame = 640;

namespace control = engine_control::wake_word;

class WweModuleRequestsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetAllocationMode(GetAllocationMode(), false);
        control::Reset();
        ASSERT_TRUE(folder_.Loaded());
        primary_ = std::make_unique<CircularBuffer>(kPrimaryFrame * 200);
        reference_ = std::make_unique<CircularBuffer>(kReferenceFrame * 200);
        factory_ = std::make_unique<WweModuleFactory>(std::make_unique<WweDllTable>(&settings_, &tableLogger_),
                                                      &loggers_, 200, &diagnostics_);
        // The stand-in's detector: five frames of at least 4000 are the phrase.
        const StandInDetectorConfig detector{kStandInDetectorMagic, 4000, 5, 0.8f};
        fixtures::ConfigEntryBuilder builder;
        builder.vendor = kDefaultEngineVendorId;
        builder.phrase = kPhrase;
        builder.data.resize(sizeof(detector));
        std::memcpy(builder.data.data(), &detector, sizeof(detector));
        entry_ = builder.Build();
        ASSERT_EQ(factory_->Create(*reinterpret_cast<const QvConfigEntry*>(entry_.data()), &waiter_, formats_,
                                   &module_),
                  STATUS_SUCCESS);
        ASSERT_TRUE(module_->SetBuffers(reference_.get(), primary_.get()));
        ASSERT_EQ(module_->Arm(), STATUS_SUCCESS);
        waiter_.AddKeyPhrase(kPhrase);
    }
    void TearDown() override
    {
        module_.reset();
        factory_.reset();
    }

    // What the preprocessing module does for one request: the frames, each
    // followed by its notice, the last one ending the stream; a request
    // without frames gives only the end notice. Loud frames are numbered
    // from the stream's start.
    void Request(uint64_t primaryBytes, uint32_t loudFrom = 0, uint32_t loudTo = 0)
    {
        const uint64_t frames = primaryBytes / kPrimaryFrame;
        for (uint64_t frame = 0; frame < frames; ++frame) {
            Write(kPrimaryFrame, loudFrom, loudTo);
            module_->NotifyDataAvailable(frame + 1 == frames && primaryBytes % kPrimaryFrame == 0);
        }
        if (primaryBytes % kPrimaryFrame != 0) {
            Write(primaryBytes % kPrimaryFrame, loudFrom, loudTo);
        }
        if (primaryBytes % kPrimaryFrame != 0 || frames == 0) {
            module_->NotifyDataAvailable(true);
        }
    }

    void Write(uint64_t primaryBytes, uint32_t loudFrom, uint32_t loudTo)
    {
        const uint64_t begin = primary_->GetWritePosition();
        std::vector<int16_t> samples(primaryBytes / sizeof(int16_t));
        for (uint64_t index = 0; index < samples.size(); ++index) {
            const uint64_t frame = (begin + index * sizeof(int16_t)) / kPrimaryFrame;
            samples[index] = frame >= loudFrom && frame < loudTo ? 9000 : 10;
        }
        ASSERT_EQ(primary_->Write(reinterpret_cast<const uint8_t*>(samples.data()), primaryBytes), 0);
        const std::vector<uint8_t> silence(primaryBytes * kReferenceFrame / kPrimaryFrame, 0);
        const uint64_t referenceBytes = silence.size();
        ASSERT_EQ(reference_->Write(silence.data(), referenceBytes), 0);
    }

    uint32_t Verdict(NTSTATUS* status)
    {
        VerifyStatusRecord record{};
        *status = waiter_.Wait(&record);
        start_ = Value(record.VerifyStatus.KeyphraseStart);
        return Value(record.VerifyStatus.Status);
    }

    wake_word_test::EngineFolder folder_{true};
    DefaultSettingsProvider settings_;
    wake_word_test::LineLogger tableLogger_;
    wake_word_test::LineLogger processLogger_;
    SharedSrc::ModuleLoggerFactory loggers_{&processLogger_};
    wake_word_test::RecordingDiagnostics diagnostics_;
    KeyPhraseTracker tracker_;
    VerificationResultWaiter waiter_{&tracker_, 2000};
    // Only the preprocessed output (third) and the reference (fourth) reach the module.
    tWAVEFORMATEX formats_[4] = {kMono16k, kMono16k, kMono16k, kReference32};
    std::unique_ptr<CircularBuffer> primary_;
    std::unique_ptr<CircularBuffer> reference_;
    std::vector<uint8_t> entry_;
    std::unique_ptr<WweModuleFactory> factory_;
    std::unique_ptr<IWweModule> module_;
    uint32_t start_ = 0;
};

// Each request is answered with its own verdict: a request without input and
// a request of half a frame end the stream at once instead of timing out, and
// neither carries an end into the request after it, whose detection the
// engine then finds where the phrase is.
TEST_F(WweModuleRequestsTest, EveryRequestInARowGetsItsOwnVerdict)
{
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    Request(30 * kPrimaryFrame, 10, 17);
    EXPECT_EQ(Verdict(&status), kVerifyStatusDetected);
    EXPECT_EQ(status, STATUS_SUCCESS);
    EXPECT_EQ(start_, 10u);

    Request(0);
    EXPECT_EQ(Verdict(&status), kVerifyStatusStreamEnd);
    EXPECT_EQ(status, STATUS_SUCCESS) << "a request without input";

    Request(kPrimaryFrame / 2);
    EXPECT_EQ(Verdict(&status), kVerifyStatusStreamEnd);
    EXPECT_EQ(status, STATUS_SUCCESS) << "a request of half a frame";

    // The other half of frame 30, then frames 31 to 59, loud from 45 to 51.
    Request(kPrimaryFrame / 2 + 29 * kPrimaryFrame, 45, 52);
    EXPECT_EQ(Verdict(&status), kVerifyStatusDetected);
    EXPECT_EQ(status, STATUS_SUCCESS);
    EXPECT_EQ(start_, 45u);

    Request(0);
    EXPECT_EQ(Verdict(&status), kVerifyStatusStreamEnd);
    EXPECT_EQ(status, STATUS_SUCCESS);

    module_->Disarm();
    const control::InstanceRecord record = control::Instance(0);
    EXPECT_EQ(record.chunks.size(), 60u);
    EXPECT_EQ(record.overlaps, 0u);
}

} // namespace
