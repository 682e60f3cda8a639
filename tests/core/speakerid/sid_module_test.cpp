// The speaker-identification module over a mock engine instance, a real ring
// and a recording sink: which records pass, how a detection is identified
// once per reset, the byte range the engine is given, and every error report.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/buffers/circular_buffer.h"
#include "core/speakerid/sid_module.h"
#include "foundation/host_memory.h"
#include "tests/core/speakerid/speaker_id_fakes.h"
#include "tests/fixtures/wake_word_fakes.h"

namespace {

using speaker_id_test::MockSidInstance;
using ::testing::_;
using ::testing::DoAll;
using ::testing::Invoke;
using ::testing::NiceMock;
using ::testing::Return;
using ::testing::SetArgReferee;

constexpr GUID kPhrase = {0xC0FFEE00, 0x1234, 0x5678, {0x9A, 0xBC, 0xDE, 0xF0, 0x11, 0x22, 0x33, 0x44}};
constexpr GUID kVendor = {0x70FC3A9A, 0xD1BE, 0x43F6, {0x97, 0x2C, 0x62, 0xC9, 0x06, 0x2E, 0x26, 0x07}};
constexpr int32_t kEngineFailure = static_cast<int32_t>(0x80004005u);

constexpr tWAVEFORMATEX Mono16k()
{
    return tWAVEFORMATEX{WAVE_FORMAT_PCM, 1, 16000, 32000, 2, 16, 0};
}

// Start and end are counted in frames of 10 ms, not in bytes. The speaker fields keep their
// defaults, so a record that passes without identification still shows speaker 0xFF.
VerifyStatusRecord Record(uint32_t code, uint32_t start = 0, uint32_t end = 0)
{
    VerifyStatusRecord record = DefaultVerifyStatusRecord();
    record.VerifyStatus = wake_word_test::StatusOf(code, 0.7f, start, end);
    record.DetectedVaId = kVendor;
    record.DetetedVaPhraseId = kPhrase;
    return record;
}

// Gives the form the module uses in its error text: upper-case hex padded with zeros to 16 digits,
// so that null reads 0000000000000000.
std::string PointerText(const void* pointer)
{
    char text[24];
    std::snprintf(text, sizeof(text), "%016llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(pointer)));
    return text;
}

class SidModuleTest : public ::testing::Test {
protected:
    // Some tests call this again in their body to get a fresh module, instance and ring. The sink
    // and the diagnostics are not replaced and keep what they recorded, so counts go on across
    // such a call.
    void SetUp() override
    {
        SetAllocationMode(GetAllocationMode(), false);
        ring_ = std::make_unique<CircularBuffer>(100000);
        auto instance = std::make_unique<NiceMock<MockSidInstance>>();
        // The module takes ownership in the next statement. This pointer is for setting
        // expectations and is valid until module_ is replaced or destroyed.
        instance_ = instance.get();
        module_ = std::make_unique<SidModule>(kPhrase, &sink_, std::move(instance), &diagnostics_);
    }

    // Configured with the 16-kHz mono format and linked to the ring.
    void Ready()
    {
        EXPECT_CALL(*instance_, UpdateConfiguration(_, _, _)).WillOnce(Return(0));
        ASSERT_EQ(module_->UpdateConfiguration(Mono16k(), nullptr, 0), STATUS_SUCCESS);
        ASSERT_TRUE(module_->SetBuffers(nullptr, ring_.get()));
    }

    // Writes are added to the stream, so calling this twice makes the stream longer. Must run
    // inside a test that has a ring, since a refused write ends only this helper.
    void Fill(uint64_t bytes)
    {
        const std::vector<uint8_t> data(bytes, 0x11);
        ASSERT_EQ(ring_->Write(data.data(), data.size()), 0);
    }

    // The engine identifies the next speaker as given, answering status.
    void Answer(const _Kalv_QV_Speaker_Identify_Status& speaker, int32_t status = 0)
    {
        // Google Mock tries the newest expectation first, so two answers without the sequence
        // would come out in reverse. A call beyond the answers given fails the test even on a
        // NiceMock, because the method has expectations; tests for dropped records rely on that.
        EXPECT_CALL(*instance_, Identify(_, _, _, _, _))
            .InSequence(answers_)
            .WillOnce(DoAll(SetArgReferee<4>(speaker), Return(status)))
            .RetiresOnSaturation();
    }

    ::testing::Sequence answers_; // the engine's answers come in the order given
    // The sink, the diagnostics and the ring are declared before the module that holds pointers to
    // them, so the module is destroyed first.
    wake_word_test::RecordingSink sink_;
    wake_word_test::RecordingDiagnostics diagnostics_;
    std::unique_ptr<CircularBuffer> ring_;
    NiceMock<MockSidInstance>* instance_ = nullptr;
    std::unique_ptr<SidModule> module_;
};

TEST_F(SidModuleTest, TheEngineGetsTheWholeStreamAndTheKeyPhraseAsByteOffsets)
{
    Ready();
    // 80000 bytes at 32000 bytes per second are 2.5 seconds, or 250 frames, so the key phrase from
    // frame 150 to 230 lies fully inside the stream.
    Fill(80000);
    const uint8_t* start = nullptr;
    // The address of stream offset 0 in the ring's own memory. Expecting the same pointer in
    // Identify shows that the engine reads the ring directly, without a copy.
    ASSERT_EQ(ring_->GetPointer(0, 1, start), 0);
    // A frame of 10 ms is 320 bytes at this rate: 150 * 320 = 48000 and 230 * 320 = 73600. The
    // size is the whole stream from its beginning, not the length of the key phrase.
    EXPECT_CALL(*instance_, Identify(start, 80000u, 48000u, 73600u, _))
        .WillOnce(DoAll(SetArgReferee<4>(_Kalv_QV_Speaker_Identify_Status{1, 3, 0.6f}), Return(0)));
    module_->OnVerifyStatus(Record(7, 150, 230));
    ASSERT_EQ(sink_.Reports().size(), 1u);
    const VerifyStatusRecord passed = sink_.Reports()[0];
    EXPECT_EQ(uint32_t{passed.VerifyStatus.Status}, 7u);
    EXPECT_EQ(passed.VerifyStatus.SpeakerId, 3);
    EXPECT_EQ(float{passed.VerifyStatus.SvScoreResult}, 0.6f);
    // Everything else of the record is the wake-word module's.
    EXPECT_EQ(uint32_t{passed.VerifyStatus.KeyphraseStart}, 150u);
    EXPECT_EQ(float{passed.VerifyStatus.KpScoreResult}, 0.7f);
    EXPECT_EQ(GUID{passed.DetetedVaPhraseId}, kPhrase);
    EXPECT_TRUE(sink_.Errors().empty());
    // The performance lines are searched for the name alone, as the measured time differs from run
    // to run.
    bool timed = false;
    for (const std::string& line : diagnostics_.PerformanceLines()) {
        timed = timed || line.find("SidIdentify") != std::string::npos;
    }
    EXPECT_TRUE(timed);
}

TEST_F(SidModuleTest, TheEnginesAnswerBecomesTheSpeakerOfTheDetection)
{
    struct Case {
        _Kalv_QV_Speaker_Identify_Status speaker;
        uint32_t status;
        uint8_t speakerId;
    };
    size_t passedSoFar = 0;
    // Any nonzero Identified, such as 2, keeps status 7, while 0 turns it into 6. The record has
    // one byte for the speaker, so 258 (0x102) becomes 2 and 0xFFFFFFFF becomes 0xFF. Id and score
    // are passed on even when nobody was identified.
    for (const Case item : {Case{{1, 5, 0.9f}, 7, 5}, Case{{0, 5, 0.1f}, 6, 5}, Case{{2, 258, 0.4f}, 7, 2},
                            Case{{0, 0xFFFFFFFFu, -1.0f}, 6, 0xFF}}) {
        SetUp(); // a fresh module and ring; the sink keeps what it got
        Ready();
        Fill(3200);
        Answer(item.speaker);
        module_->OnVerifyStatus(Record(7, 1, 5));
        // The sink survives SetUp, so the expected count grows by one with each case, and back()
        // below is the record of this case.
        ASSERT_EQ(sink_.Reports().size(), ++passedSoFar);
        const VerifyStatusRecord passed = sink_.Reports().back();
        EXPECT_EQ(uint32_t{passed.VerifyStatus.Status}, item.status);
        EXPECT_EQ(passed.VerifyStatus.SpeakerId, item.speakerId);
        EXPECT_EQ(float{passed.VerifyStatus.SvScoreResult}, float{item.speaker.Score});
    }
}

// Only records with status 7 are subject to the limit of one per reset. Six records go in before
// and after the drop, and the one dropped leaves no trace in the sink, neither as a report nor as
// an error.
TEST_F(SidModuleTest, OneIdentificationPerResetAndOtherStatusesAlwaysPass)
{
    Ready();
    Fill(3200);
    EXPECT_CALL(*instance_, Reset()).WillOnce(Return(0));
    Answer({1, 1, 0.5f});
    Answer({1, 2, 0.5f});
    module_->OnVerifyStatus(Record(5));
    module_->OnVerifyStatus(Record(7, 1, 2)); // identified
    module_->OnVerifyStatus(Record(7, 3, 4)); // dropped
    module_->OnVerifyStatus(Record(5));
    module_->OnVerifyStatus(Record(4));
    ASSERT_EQ(module_->Reset(), STATUS_SUCCESS);
    module_->OnVerifyStatus(Record(7, 5, 6)); // identified again

    const auto reports = sink_.Reports();
    ASSERT_EQ(reports.size(), 5u);
    // Status and speaker in order of arrival. Records with status 5 or 4 never reach the engine
    // and keep 0xFF; the two detections carry the engine's first and second answer.
    const uint32_t expected[][2] = {{5, 0xFF}, {7, 1}, {5, 0xFF}, {4, 0xFF}, {7, 2}};
    for (size_t i = 0; i < reports.size(); ++i) {
        EXPECT_EQ(uint32_t{reports[i].VerifyStatus.Status}, expected[i][0]) << i;
        EXPECT_EQ(uint32_t{reports[i].VerifyStatus.SpeakerId}, expected[i][1]) << i;
    }
    // Start 5 belongs to the detection sent after the reset, so it was that record and not a
    // stored earlier one that was identified.
    EXPECT_EQ(uint32_t{reports[4].VerifyStatus.KeyphraseStart}, 5u);
    EXPECT_TRUE(sink_.Errors().empty());
}

TEST_F(SidModuleTest, AFailedIdentificationReportsAnErrorAndStillUsesUpTheReset)
{
    Ready();
    Fill(3200);
    // The engine fills in a valid speaker and fails all the same. The status decides, so no report
    // is made from that result.
    Answer({1, 1, 0.5f}, kEngineFailure);
    module_->OnVerifyStatus(Record(7, 1, 2));
    // There is just one answer, so a second call to Identify would fail the test. The detection
    // counts as used once the engine has been asked, whatever it answered.
    module_->OnVerifyStatus(Record(7, 1, 2)); // dropped without calling the engine
    EXPECT_TRUE(sink_.Reports().empty());
    const auto errors = sink_.Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].moduleId, kPhrase);
    EXPECT_EQ(errors[0].status, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(errors[0].message, "Cannot identify speaker: 0x80004005");
}

// Differs from a failed identification in one point: the engine was never asked, so the module
// stays armed and the next detection is tried without a Reset in between.
TEST_F(SidModuleTest, AnUnreadableStreamReportsAnErrorAndLeavesTheNextDetectionToTry)
{
    Ready();
    EXPECT_CALL(*instance_, Identify(_, _, _, _, _)).Times(0);
    module_->OnVerifyStatus(Record(7, 1, 2)); // nothing written yet
    ::testing::Mock::VerifyAndClearExpectations(instance_);
    Fill(3200);
    Answer({1, 4, 0.5f});
    module_->OnVerifyStatus(Record(7, 1, 2));

    const auto errors = sink_.Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].status, STATUS_UNSUCCESSFUL);
    // The ring refuses to read from an empty stream with status 2. The end offset is the number of
    // bytes written so far, here 0.
    EXPECT_EQ(errors[0].message, "Cannot read data from buffer. Read circular buffer status: 0x2. End offset: 0");
    ASSERT_EQ(sink_.Reports().size(), 1u);
    EXPECT_EQ(sink_.Reports()[0].VerifyStatus.SpeakerId, 4);
}

// The engine is given the stream from offset 0 in one piece. After 120000 bytes a ring of 100000
// no longer holds the first 20000, so the read is refused and the detection ends as an error
// instead of an identification on part of the audio.
TEST_F(SidModuleTest, AStreamLongerThanTheRingIsNeverHandedToTheEngine)
{
    Ready();
    Fill(60000);
    Fill(60000); // 120000 bytes through a ring of 100000
    EXPECT_CALL(*instance_, Identify(_, _, _, _, _)).Times(0);
    module_->OnVerifyStatus(Record(7, 1, 2));
    const auto errors = sink_.Errors();
    ASSERT_EQ(errors.size(), 1u);
    // The offset counts all bytes ever written and therefore exceeds the ring's capacity.
    EXPECT_EQ(errors[0].message, "Cannot read data from buffer. Read circular buffer status: 0x2. End offset: 120000");
    EXPECT_TRUE(sink_.Reports().empty());
}

TEST_F(SidModuleTest, RecordsWithoutConfigurationOrRingAreRefused)
{
    // Not configured (the engine refused), ring linked.
    EXPECT_CALL(*instance_, UpdateConfiguration(_, _, _)).WillOnce(Return(kEngineFailure));
    EXPECT_EQ(module_->UpdateConfiguration(Mono16k(), nullptr, 0), STATUS_UNSUCCESSFUL);
    ASSERT_TRUE(module_->SetBuffers(nullptr, ring_.get()));
    // Status 5 needs no identification and is refused too: the state is checked before the kind of
    // record is looked at.
    module_->OnVerifyStatus(Record(5));
    // Has to be taken here, because the SetUp below replaces the ring and with it the address that
    // the first error names.
    const std::string ringText = PointerText(ring_.get());
    // Configured, but no ring.
    SetUp();
    // 1 is a success other than 0, so the module counts as configured and the missing ring is the
    // one reason left for the refusal.
    EXPECT_CALL(*instance_, UpdateConfiguration(_, _, _)).WillOnce(Return(1));
    EXPECT_EQ(module_->UpdateConfiguration(Mono16k(), nullptr, 0), STATUS_SUCCESS);
    // The ring counts only as the second argument. Given as the first, it leaves the module
    // without a buffer, which the null address in the second message confirms.
    EXPECT_FALSE(module_->SetBuffers(ring_.get(), nullptr));
    module_->OnVerifyStatus(Record(7, 1, 2));

    EXPECT_TRUE(sink_.Reports().empty());
    const auto errors = sink_.Errors();
    ASSERT_EQ(errors.size(), 2u);
    const std::string head = "Failed to report verification status, invalid module state, configured : ";
    EXPECT_EQ(errors[0].message, head + "0, buffer ptr: 0x" + ringText);
    EXPECT_EQ(errors[1].message, head + "1, buffer ptr: 0x0000000000000000");
    EXPECT_EQ(errors[1].status, STATUS_UNSUCCESSFUL);
}

TEST_F(SidModuleTest, ConfigurationAndResetAnswerTheirStatusAndResetAlwaysRearms)
{
    const uint8_t data[3] = {7, 8, 9};
    EXPECT_CALL(*instance_, UpdateConfiguration(_, data, 3u))
        .WillOnce(Invoke([](const tWAVEFORMATEX& format, const uint8_t*, uint64_t) {
            EXPECT_EQ(uint32_t{format.nAvgBytesPerSec}, 32000u);
            return 0;
        }));
    ASSERT_EQ(module_->UpdateConfiguration(Mono16k(), data, 3), STATUS_SUCCESS);
    ASSERT_TRUE(module_->SetBuffers(nullptr, ring_.get()));
    Fill(3200);
    Answer({1, 1, 0.5f});
    Answer({1, 2, 0.5f});
    module_->OnVerifyStatus(Record(7, 1, 2));
    // The engine's failure is answered to the caller, yet the module is armed again. If it were
    // not, one failed reset would keep later detections from being identified.
    EXPECT_CALL(*instance_, Reset()).WillOnce(Return(kEngineFailure));
    EXPECT_EQ(module_->Reset(), STATUS_UNSUCCESSFUL);
    module_->OnVerifyStatus(Record(7, 1, 2)); // identified again despite the failed reset
    ASSERT_EQ(sink_.Reports().size(), 2u);
    // Speaker 2 comes from the second answer, which proves a new call to the engine.
    EXPECT_EQ(sink_.Reports()[1].VerifyStatus.SpeakerId, 2);
}

// The module stands between the wake-word module and the sink, so an error from there must keep
// its own module id, status and text instead of getting this module's phrase as id.
TEST_F(SidModuleTest, ErrorsOfTheWakeWordModulePassUnchanged)
{
    const GUID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    module_->ReportError(other, static_cast<NTSTATUS>(0xC0000023u), "chunk failed");
    const auto errors = sink_.Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].moduleId, other);
    EXPECT_EQ(errors[0].status, static_cast<NTSTATUS>(0xC0000023u));
    EXPECT_EQ(errors[0].message, "chunk failed");
    EXPECT_EQ(module_->GetModuleId(), kPhrase);
    EXPECT_CALL(*instance_, GetVendorId()).WillOnce(::testing::ReturnRef(kVendor));
    EXPECT_EQ(module_->GetVendorId(), kVendor);
}

// Positions far beyond the stream (an engine's garbage, or a stream longer
// than 2^32 / 10 frames) are held at the stream's end instead of wrapping
// into a plausible offset.
TEST_F(SidModuleTest, KeyPhraseOffsetsNeverWrapAndNeverLeaveTheStream)
{
    // The offset is frames * 10 ms * bytes per second / 1000, so 150 * 10 * 32000 / 1000 = 48000.
    // The third argument is the stream's size and the upper limit of the result.
    EXPECT_EQ(SidModule::KeyphraseOffset(150, 32000, 100000), 48000u);
    EXPECT_EQ(SidModule::KeyphraseOffset(230, 32000, 100000), 73600u);
    EXPECT_EQ(SidModule::KeyphraseOffset(1, 44100, 100000), 441u);
    // 33333 * 10 / 1000 is 333.33, and the fraction is cut off rather than rounded.
    EXPECT_EQ(SidModule::KeyphraseOffset(1, 33333, 100000), 333u); // remainder dropped
    EXPECT_EQ(SidModule::KeyphraseOffset(429496730, 32000, 100000), 100000u); // x10 would wrap to 4
    // The largest inputs. Frames times ten times the rate is about 1.8e20 and exceeds even 64
    // bits, so the calculation must not form that whole product in a uint64_t.
    EXPECT_EQ(SidModule::KeyphraseOffset(0xFFFFFFFFu, 0xFFFFFFFFu, 100000), 100000u);

    Ready();
    Fill(3200);
    // Both positions are held at 3200, the stream's end. The key phrase becomes an empty range
    // there, and the engine is still called.
    EXPECT_CALL(*instance_, Identify(_, 3200u, 3200u, 3200u, _))
        .WillOnce(DoAll(SetArgReferee<4>(_Kalv_QV_Speaker_Identify_Status{1, 1, 0.5f}), Return(0)));
    module_->OnVerifyStatus(Record(7, 429496730, 0xFFFFFFFFu));
    EXPECT_EQ(sink_.Reports().size(), 1u);
}

// An engine that answers success without writing its result leaves the
// failure fill, not indeterminate bytes.
TEST_F(SidModuleTest, AnEngineThatWritesNothingIdentifiesNobody)
{
    Ready();
    Fill(3200);
    // Status 0 with the result left alone. The module must have filled the result before the call,
    // as the record is built from it whenever the status is a success.
    EXPECT_CALL(*instance_, Identify(_, _, _, _, _)).WillOnce(Return(0));
    module_->OnVerifyStatus(Record(7, 1, 2));
    ASSERT_EQ(sink_.Reports().size(), 1u);
    const VerifyStatusRecord passed = sink_.Reports()[0];
    // The fill has Identified at 0, so the detection is passed on with status 6 instead of 7, with
    // speaker 0xFF and the lowest finite score.
    EXPECT_EQ(uint32_t{passed.VerifyStatus.Status}, 6u);
    EXPECT_EQ(passed.VerifyStatus.SpeakerId, 0xFF);
    EXPECT_EQ(float{passed.VerifyStatus.SvScoreResult}, -FLT_MAX);
}

} // namespace
