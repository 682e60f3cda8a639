/*
 * Runs VerificationPipeline against fakes and mocks of its collaborators and checks what one
 * request does from argument check to answer. A request passes the argument, parse, frame and
 * ring-space checks, writes its speech to the capture ring, starts the buffer tasks, waits for a
 * verdict, stops the tasks and copies the record out. The ring and its metadata carry over from
 * one request to the next until Reset succeeds. Buffer tasks run in the background, so tests wait
 * on their counters, and a closed gate makes a task outlive its stop.
 */
#include "core/pipeline/verification_pipeline.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "foundation/host_memory.h"
#include "tests/core/pipeline/pipeline_fakes.h"
#include "tests/fixtures/verify_input_builder.h"

using namespace pipeline_test;
using testing::_;
using testing::DoAll;
using testing::InSequence;
using testing::NiceMock;
using testing::Return;
using testing::SetArgPointee;

namespace {

// At the 32000 bytes per second that Make sets up, this holds 100 ms of speech, small enough for a
// few requests to fill it.
constexpr uint64_t kRingCapacity = 3200;

// The ConfigId of 0xEE is a marker. The pipeline replaces it with the index of the wake-word
// module that owns the phrase, so a 0xEE in the output means no module matched.
VerifyStatusRecord Verdict(const GUID& phrase, uint32_t status = 7)
{
    VerifyStatusRecord record{};
    record.VerifyStatus.Status = status;
    record.VerifyStatus.ConfigId = 0xEE;
    record.DetetedVaPhraseId = phrase;
    return record;
}

// A request with speech whose metadata names where its key phrase starts.
fixtures::VerifyInputBuilder WithMetadata(uint32_t keyPhraseStart, size_t speechBytes)
{
    fixtures::VerifyInputBuilder input;
    input.metadata.keyPhraseStart = keyPhraseStart;
    input.speech.assign(speechBytes, 1);
    return input;
}

// Owns the collaborators that the pipeline only points to. They are declared before pipeline_ and
// so destroyed after it, which matters because the pipeline's destructor still calls the waiter
// and the reference buffer.
class PipelineTest : public testing::Test {
protected:
    // Memory blocks come from the C heap, as in the library host.
    void SetUp() override { SetAllocationMode(GetAllocationMode(), false); }

    // Builds a pipeline with `phrases` wake-word modules and `ppCount` buffer
    // modules after the reference buffer.
    void Make(size_t phrases, size_t ppCount = 0)
    {
        // Each part is handed to the pipeline by move, so its raw pointer is taken first. Those
        // pointers are valid only as long as pipeline_ lives.
        auto ring = std::make_unique<WovCircularBuffer>(kRingCapacity);
        ring_ = ring.get();
        auto statistics = std::make_unique<NiceMock<MockStatistics>>();
        statistics_ = statistics.get();
        std::vector<std::unique_ptr<IBufferProcessingModule>> pp;
        for (size_t i = 0; i < ppCount; ++i) {
            // Buffer module ids start at 0x80 and wake-word ids at 1, so the two sets do not
            // collide in these tests.
            auto module = std::make_unique<GatedBufferModule>(PhraseGuid(static_cast<uint8_t>(0x80 + i)));
            pp_.push_back(module.get());
            pp.push_back(std::move(module));
        }
        std::vector<std::unique_ptr<IWweModule>> wwe;
        for (size_t i = 0; i < phrases; ++i) {
            auto module = std::make_unique<NiceMock<MockWweModule>>(PhraseGuid(static_cast<uint8_t>(i + 1)));
            wwe_.push_back(module.get());
            wwe.push_back(std::move(module));
        }
        tWAVEFORMATEX format{};
        format.nChannels = 1;
        format.nSamplesPerSec = 16000;
        format.wBitsPerSample = 16;
        // One channel of 16 bits makes a frame of 2 bytes, the unit in which speech has to arrive.
        format.nBlockAlign = 2;
        format.nAvgBytesPerSec = 32000;
        pipeline_ = std::make_unique<VerificationPipeline>(&reference_, &waiter_, &diagnostics_, std::move(ring),
                                                           std::move(statistics), std::move(pp), std::move(wwe),
                                                           std::vector<std::unique_ptr<SidModule>>{}, &format,
                                                           &parsers_);
    }

    // Sets a default action, not an expectation: a later call replaces the answer, and a test may
    // add its own EXPECT_CALL on Wait and still get this record. The record is written even when
    // the status is an error.
    void AnswerWith(const VerifyStatusRecord& record, NTSTATUS status = STATUS_SUCCESS)
    {
        ON_CALL(waiter_, Wait(_)).WillByDefault(DoAll(SetArgPointee<0>(record), Return(status)));
    }

    NTSTATUS Verify(const std::vector<uint8_t>& input, uint64_t outSize = 58)
    {
        // Eight guard bytes follow the size told to the pipeline, and the 0xAB fill shows which
        // bytes were written.
        out_.assign(outSize + 8, 0xAB);
        uint64_t size = input.size();
        // A value no test expects, so a check for 0 proves that the pipeline stored the count
        // itself.
        bytes_ = 0xDEAD;
        // Empty input goes in as a null pointer with size 0, which is a valid request. A non-null
        // pointer with size 0 is refused.
        return pipeline_->Verify(input.empty() ? nullptr : input.data(), &size, out_.data(), &outSize, &bytes_);
    }

    FakeReferenceBuffer reference_;
    NiceMock<MockWaiter> waiter_;
    CountingDiagnostics diagnostics_;
    VerifyDataParserFactory parsers_;
    WovCircularBuffer* ring_ = nullptr;
    MockStatistics* statistics_ = nullptr;
    std::vector<GatedBufferModule*> pp_;
    std::vector<MockWweModule*> wwe_;
    std::unique_ptr<VerificationPipeline> pipeline_;
    std::vector<uint8_t> out_;
    uint64_t bytes_ = 0;
};

// One row: how many wake words, how much room the caller gives, and the status and byte count that
// must come back.
struct CapacityCase {
    size_t phrases;
    uint64_t outSize;
    NTSTATUS status;
    uint64_t copied;
};

class PipelineCapacityTest : public PipelineTest, public testing::WithParamInterface<CapacityCase> {};

TEST_P(PipelineCapacityTest, CopiesAsMuchOfTheRecordAsTheOutputTakes)
{
    const CapacityCase& c = GetParam();
    Make(c.phrases);
    const VerifyStatusRecord record = Verdict(PhraseGuid(1));
    AnswerWith(record);
    EXPECT_EQ(Verify(std::vector<uint8_t>(64, 1), c.outSize), c.status);
    EXPECT_EQ(bytes_, c.copied);
    VerifyStatusRecord expected = record;
    // Phrase 1 belongs to the module at index 0, so the 0xEE of the delivered record must come out
    // as 0.
    expected.VerifyStatus.ConfigId = 0;
    EXPECT_EQ(std::memcmp(out_.data(), &expected, c.copied), 0);
    // Starts right after the copied part, so it covers unused output as well as the guard bytes.
    // With nothing copied it covers the whole buffer.
    for (size_t i = c.copied; i < out_.size(); ++i) {
        ASSERT_EQ(out_[i], 0xAB) << "byte " << i << " written beyond the copy";
    }
}

// With one wake word the first 26 bytes of the record are enough; with two, all 58 are required.
// Room for 26 to 57 bytes is therefore accepted or refused depending on the module count, and 100
// bytes of room still receive only 58.
INSTANTIATE_TEST_SUITE_P(Capacities, PipelineCapacityTest,
                         testing::Values(CapacityCase{1, 26, STATUS_SUCCESS, 26},
                                         CapacityCase{1, 25, STATUS_INVALID_PARAMETER_4, 0},
                                         CapacityCase{2, 26, STATUS_INVALID_PARAMETER_4, 0},
                                         CapacityCase{2, 57, STATUS_INVALID_PARAMETER_4, 0},
                                         CapacityCase{2, 58, STATUS_SUCCESS, 58},
                                         CapacityCase{1, 100, STATUS_SUCCESS, 58}));

// Each wrong argument has its own status, and none of these calls may reach the wait, the
// statistics, the reference buffer or the ring.
TEST_F(PipelineTest, RefusesBadArgumentsBeforeAnyWork)
{
    Make(1);
    EXPECT_CALL(waiter_, Wait(_)).Times(0);
    EXPECT_CALL(*statistics_, OnStatus(_)).Times(0);
    uint8_t in[4] = {};
    uint8_t out[58] = {};
    uint64_t outSize = sizeof(out);
    uint64_t zero = 0;
    uint64_t four = 4;
    uint64_t bytes = 7;
    // The count starts at 7 and must be cleared even though the call is refused.
    EXPECT_EQ(pipeline_->Verify(in, &zero, out, &outSize, &bytes), STATUS_INVALID_PARAMETER_2);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(pipeline_->Verify(nullptr, &four, out, &outSize, &bytes), STATUS_INVALID_PARAMETER_1);
    EXPECT_EQ(pipeline_->Verify(in, &four, nullptr, &outSize, &bytes), STATUS_INVALID_PARAMETER_3);

    // Nothing armed outranks the argument check.
    ON_CALL(*wwe_[0], IsArmed()).WillByDefault(Return(false));
    // The same null output that gave STATUS_INVALID_PARAMETER_3 now gives STATUS_UNSUCCESSFUL,
    // because the armed check comes first.
    EXPECT_EQ(pipeline_->Verify(in, &four, nullptr, &outSize, &bytes), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(reference_.processed, 0);
    EXPECT_EQ(ring_->GetWritePosition(), 0u);
}

// Two requests of one capture, 640 and 320 bytes, must add up in the ring, in the dump and in each
// module's run and stop counts.
TEST_F(PipelineTest, AppendsTheSpeechRunsEveryBufferModuleAndStopsThem)
{
    Make(1, 2);
    AnswerWith(Verdict(PhraseGuid(1)));
    EXPECT_EQ(Verify(std::vector<uint8_t>(640, 3)), STATUS_SUCCESS);
    EXPECT_EQ(Verify(std::vector<uint8_t>(320, 4)), STATUS_SUCCESS);
    EXPECT_EQ(ring_->GetWritePosition(), 960u);
    // The task may finish after Verify has returned, so the test waits for the count instead of
    // reading it.
    EXPECT_TRUE(reference_.WaitProcessed(2));
    EXPECT_EQ(reference_.stops, 2);
    for (GatedBufferModule* module : pp_) {
        EXPECT_TRUE(module->WaitFinished(2));
        EXPECT_EQ(module->stops, 2);
    }
    // One raw dump for the capture, holding all of its speech.
    EXPECT_EQ(diagnostics_.names, std::vector<std::string>{"RAW"});
    EXPECT_EQ(diagnostics_.bytesWritten, 960u);
}

// Without speech the reference task still runs and the verdict is still copied, but no dump is
// opened.
TEST_F(PipelineTest, ARequestWithoutInputLetsTheWaitDecide)
{
    Make(1);
    AnswerWith(Verdict(PhraseGuid(1)));
    EXPECT_EQ(Verify({}), STATUS_SUCCESS);
    EXPECT_EQ(bytes_, 58u);
    EXPECT_TRUE(reference_.WaitProcessed(1));
    EXPECT_TRUE(diagnostics_.names.empty());
}

TEST_F(PipelineTest, SpeechLongerThanTheRingIsRefusedWithoutStartingTasks)
{
    Make(1);
    EXPECT_CALL(waiter_, Wait(_)).Times(0);
    // Two bytes over the capacity is still a whole frame, so the refusal comes from the length and
    // not from the frame check.
    EXPECT_EQ(Verify(std::vector<uint8_t>(kRingCapacity + 2, 1)), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(bytes_, 0u);
    EXPECT_EQ(reference_.processed, 0);
    EXPECT_EQ(diagnostics_.bytesWritten, 0u);
}

// The slowest reader decides what is still unread; a reader past the write
// position (after a stream end filled up its chunk) has nothing unread.
TEST_F(PipelineTest, SpeechThatWouldOverwriteUnreadCaptureIsRefusedBeforeAnythingIsWritten)
{
    Make(1, 1);
    AnswerWith(Verdict(PhraseGuid(1)));
    ASSERT_EQ(Verify(std::vector<uint8_t>(2000, 1)), STATUS_SUCCESS);
    ASSERT_TRUE(reference_.WaitProcessed(1));
    // With 2000 bytes written and the slowest reader at 400, 1600 bytes are unread and 3200 - 1600
    // = 1600 are free. A request of 1602 bytes must fail and one of 1600 must fit.
    reference_.readPosition = 2000;
    pp_[0]->readPosition = 400;

    EXPECT_EQ(Verify(std::vector<uint8_t>(1602, 2)), STATUS_UNSUCCESSFUL) << "1600 bytes are unread";
    EXPECT_EQ(bytes_, 0u);
    EXPECT_EQ(ring_->GetWritePosition(), 2000u);
    EXPECT_EQ(diagnostics_.bytesWritten, 2000u);
    EXPECT_EQ(reference_.processed, 1);

    EXPECT_EQ(Verify(std::vector<uint8_t>(1600, 3)), STATUS_SUCCESS) << "the next request that fits";
    EXPECT_EQ(ring_->GetWritePosition(), 3600u);
    // The reference reader is now 80 bytes past the write position of 3600. An unsigned 3600 -
    // 3680 would wrap to a huge unread count, so it has to count as zero for the full 3200 bytes
    // to fit.
    reference_.readPosition = 3680;
    pp_[0]->readPosition = 3600;
    EXPECT_EQ(Verify(std::vector<uint8_t>(kRingCapacity, 4)), STATUS_SUCCESS) << "nothing unread: a full ring";
    EXPECT_EQ(ring_->GetWritePosition(), 3600u + kRingCapacity);
}

// A part of a frame would shift every later frame's channels.
TEST_F(PipelineTest, SpeechThatEndsInsideAFrameIsRefusedBeforeAnythingIsWritten)
{
    Make(1);
    AnswerWith(Verdict(PhraseGuid(1)));
    // Only the second request, the one with whole frames, may reach the wait.
    EXPECT_CALL(waiter_, Wait(_)).Times(1);
    EXPECT_EQ(Verify(std::vector<uint8_t>(641, 1)), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(bytes_, 0u);
    EXPECT_EQ(ring_->GetWritePosition(), 0u);
    EXPECT_EQ(diagnostics_.bytesWritten, 0u);
    EXPECT_EQ(reference_.processed, 0);
    EXPECT_EQ(Verify(std::vector<uint8_t>(640, 1)), STATUS_SUCCESS);
    EXPECT_EQ(ring_->GetWritePosition(), 640u);
}

// A declared speech size of 5000 with only 100 bytes present fails in parsing, before the wait and
// without a statistics record.
TEST_F(PipelineTest, MalformedInputAnswersUnsuccessful)
{
    Make(1);
    EXPECT_CALL(waiter_, Wait(_)).Times(0);
    EXPECT_CALL(*statistics_, OnStatus(_)).Times(0);
    fixtures::VerifyInputBuilder input;
    input.speech.assign(100, 1);
    input.speechSize = 5000; // lies about its length
    EXPECT_EQ(Verify(input.Build()), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(bytes_, 0u);
}

TEST_F(PipelineTest, OnlyTheFirstMetadataOfACaptureIsKept)
{
    Make(1);
    AnswerWith(Verdict(PhraseGuid(1)));
    const fixtures::VerifyInputBuilder first = WithMetadata(111, 32);
    const fixtures::VerifyInputBuilder second = WithMetadata(222, 32);

    // With this expectation in place an OnMetadata call for 222 would match nothing and fail the
    // test, so it also proves that the second metadata is not reported.
    EXPECT_CALL(*statistics_, OnMetadata(testing::Truly([](const KalvoSpeechMetadataEx& m) { return m.KeyPhraseStart == 111u; }))).Times(1);
    EXPECT_EQ(Verify(first.Build()), STATUS_SUCCESS);
    EXPECT_EQ(Verify(second.Build()), STATUS_SUCCESS);
    EXPECT_EQ(ring_->GetMetadata().KeyPhraseStart, 111u);
    // Drops the expectation for 111, so that the one for 222 below stands alone after the reset.
    testing::Mock::VerifyAndClearExpectations(statistics_);

    EXPECT_EQ(pipeline_->Reset(), STATUS_SUCCESS);
    EXPECT_EQ(ring_->GetMetadata().KeyPhraseStart, 0u);
    EXPECT_CALL(*statistics_, OnMetadata(testing::Truly([](const KalvoSpeechMetadataEx& m) { return m.KeyPhraseStart == 222u; }))).Times(1);
    EXPECT_EQ(Verify(second.Build()), STATUS_SUCCESS);
    EXPECT_EQ(ring_->GetMetadata().KeyPhraseStart, 222u);
}

TEST_F(PipelineTest, TheVerdictNamesTheIndexOfItsWakeWordModule)
{
    Make(3);
    AnswerWith(Verdict(PhraseGuid(2)));
    EXPECT_EQ(Verify(std::vector<uint8_t>(16, 1)), STATUS_SUCCESS);
    // Byte 13 of the record is ConfigId. Phrase 2 belongs to the second of three modules, hence
    // index 1.
    EXPECT_EQ(out_[13], 1);

    // A phrase of no module keeps the byte as delivered.
    AnswerWith(Verdict(PhraseGuid(9)));
    EXPECT_EQ(Verify(std::vector<uint8_t>(16, 1)), STATUS_SUCCESS);
    EXPECT_EQ(out_[13], 0xEE);
}

// Status 7 counts as decided and flushes the statistics; status 5 counts as undecided and is only
// recorded.
TEST_F(PipelineTest, StatisticsFlushUnlessTheRecordIsUndecided)
{
    Make(1);
    {
        InSequence order;
        EXPECT_CALL(*statistics_, OnStatus(_));
        EXPECT_CALL(*statistics_, Flush());
        EXPECT_CALL(*statistics_, OnStatus(_));
        // The sequence makes this apply only after the second OnStatus, so the flush of the first
        // request is still allowed while one after the undecided record fails.
        EXPECT_CALL(*statistics_, Flush()).Times(0);
    }
    AnswerWith(Verdict(PhraseGuid(1), 7));
    EXPECT_EQ(Verify(std::vector<uint8_t>(16, 1)), STATUS_SUCCESS);
    AnswerWith(Verdict(PhraseGuid(1), 5));
    EXPECT_EQ(Verify(std::vector<uint8_t>(16, 1)), STATUS_SUCCESS);
}

// The waiter delivers a record together with an error. The caller gets the error and no bytes, yet
// the record still reaches the statistics and the reference buffer is still stopped.
TEST_F(PipelineTest, AWaitErrorCopiesNothingButStopsAndRecords)
{
    Make(1);
    const NTSTATUS moduleError = static_cast<NTSTATUS>(0xC0000142u);
    AnswerWith(Verdict(PhraseGuid(1)), moduleError);
    EXPECT_CALL(*statistics_, OnStatus(testing::Truly([](const VerifyStatusRecord& r) {
        const GUID phrase = r.DetetedVaPhraseId;
        return phrase == PhraseGuid(1);
    })));
    EXPECT_EQ(Verify(std::vector<uint8_t>(16, 1)), moduleError);
    EXPECT_EQ(bytes_, 0u);
    EXPECT_EQ(out_[0], 0xAB);
    EXPECT_EQ(reference_.stops, 1);
}

// GUID_NULL arms every module in order. A key phrase goes to the waiter only after its module
// armed, so the second phrase is never added and the third module is never tried.
TEST_F(PipelineTest, ArmAllStopsAtTheFirstModuleThatFails)
{
    Make(3);
    const NTSTATUS failure = static_cast<NTSTATUS>(0xC0000001u);
    EXPECT_CALL(*wwe_[0], Arm()).WillOnce(Return(STATUS_SUCCESS));
    EXPECT_CALL(*wwe_[1], Arm()).WillOnce(Return(failure));
    EXPECT_CALL(*wwe_[2], Arm()).Times(0);
    EXPECT_CALL(waiter_, AddKeyPhrase(PhraseGuid(1)));
    EXPECT_CALL(waiter_, AddKeyPhrase(PhraseGuid(2))).Times(0);
    EXPECT_EQ(pipeline_->Arm(GUID_NULL), failure);
}

TEST_F(PipelineTest, ArmAndDisarmSelectOnePhrase)
{
    Make(2);
    EXPECT_CALL(*wwe_[1], Arm()).WillOnce(Return(STATUS_SUCCESS));
    EXPECT_CALL(*wwe_[0], Arm()).Times(0);
    EXPECT_CALL(waiter_, AddKeyPhrase(PhraseGuid(2)));
    EXPECT_EQ(pipeline_->Arm(PhraseGuid(2)), STATUS_SUCCESS);

    EXPECT_CALL(*wwe_[1], Disarm());
    EXPECT_CALL(waiter_, RemoveKeyPhrase(PhraseGuid(2)));
    EXPECT_EQ(pipeline_->Disarm(PhraseGuid(2)), STATUS_SUCCESS);

    // An unknown phrase is an error for both calls when it is named explicitly.
    EXPECT_EQ(pipeline_->Arm(PhraseGuid(7)), STATUS_NOT_FOUND);
    EXPECT_EQ(pipeline_->Disarm(PhraseGuid(7)), STATUS_NOT_FOUND);
    // The pipeline's destructor removes every key phrase from the waiter. Without clearing here,
    // those calls would break the single RemoveKeyPhrase expectation above.
    testing::Mock::VerifyAndClearExpectations(&waiter_);
}

// Arming everything with no modules finds nothing to arm and is an error, while disarming nothing
// already has the wanted result.
TEST_F(PipelineTest, ArmAndDisarmOfEveryPhraseWithoutModules)
{
    Make(0);
    EXPECT_EQ(pipeline_->Arm(GUID_NULL), STATUS_NOT_FOUND);
    EXPECT_EQ(pipeline_->Disarm(GUID_NULL), STATUS_SUCCESS);
}

// A failing module does not stop the reset: the others, the waiter, the ring and the statistics
// are still handled, and the last failure is the one returned.
TEST_F(PipelineTest, ResetResetsEverythingAndReportsFailedModules)
{
    Make(2);
    reference_.resetAnswer = false;
    const NTSTATUS moduleError = static_cast<NTSTATUS>(0xC0000010u);
    EXPECT_CALL(*wwe_[0], Reset()).WillOnce(Return(moduleError));
    EXPECT_CALL(*wwe_[1], Reset()).Times(2).WillRepeatedly(Return(STATUS_SUCCESS));
    EXPECT_CALL(waiter_, Reset());
    // This flush belongs to the Verify below, whose status 7 is decided. It is checked and cleared
    // before the flush of the Reset is expected.
    EXPECT_CALL(*statistics_, Flush());
    AnswerWith(Verdict(PhraseGuid(1)));
    ASSERT_EQ(Verify(std::vector<uint8_t>(16, 1)), STATUS_SUCCESS);
    ASSERT_TRUE(reference_.WaitProcessed(1));
    testing::Mock::VerifyAndClearExpectations(statistics_);
    EXPECT_CALL(*statistics_, Flush());

    // The failed buffer module resets last, so its status is the one answered.
    EXPECT_EQ(pipeline_->Reset(), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(reference_.resets, 1);
    EXPECT_EQ(ring_->GetWritePosition(), 0u);

    reference_.resetAnswer = true;
    // Googlemock tries the newest expectation first, so the used-up ones from the first Reset do
    // not get in the way.
    EXPECT_CALL(*wwe_[0], Reset()).WillOnce(Return(moduleError));
    EXPECT_CALL(waiter_, Reset());
    EXPECT_CALL(*statistics_, Flush());
    // The second wake-word module succeeds after the first one failed, and that success must not
    // hide the failure.
    EXPECT_EQ(pipeline_->Reset(), moduleError);
}

TEST_F(PipelineTest, ATaskThatOutlivesItsStopHoldsBackTheReset)
{
    Make(1, 1);
    AnswerWith(Verdict(PhraseGuid(1)));
    // Holds the module's task in its Process call, so the stop at the end of Verify times out.
    pp_[0]->Close();
    EXPECT_EQ(Verify(std::vector<uint8_t>(16, 1)), STATUS_SUCCESS) << "a late task does not change the answer";
    EXPECT_EQ(bytes_, 58u);

    EXPECT_CALL(*wwe_[0], Reset()).Times(0);
    EXPECT_CALL(waiter_, Reset()).Times(0);
    // With the task still running, nothing may be reset: the modules, the waiter and the 16 bytes
    // in the ring stay as they are.
    EXPECT_EQ(pipeline_->Reset(), STATUS_BUFFER_TASK_TIMEOUT);
    EXPECT_EQ(reference_.resets, 0);
    EXPECT_EQ(pp_[0]->resets, 0);
    EXPECT_EQ(ring_->GetWritePosition(), 16u);
    // Removes the Times(0) rules, which would otherwise fail the complete Reset below.
    testing::Mock::VerifyAndClearExpectations(wwe_[0]);
    testing::Mock::VerifyAndClearExpectations(&waiter_);

    pp_[0]->Open();
    ASSERT_TRUE(pp_[0]->WaitFinished(1));
    ASSERT_TRUE(reference_.WaitProcessed(1));
    EXPECT_CALL(waiter_, Reset());
    EXPECT_EQ(pipeline_->Reset(), STATUS_SUCCESS);
    EXPECT_EQ(pp_[0]->resets, 1);
    EXPECT_EQ(ring_->GetWritePosition(), 0u);
}

// One module must not have two Process calls at once, even when the next request arrives while the
// earlier task is still held.
TEST_F(PipelineTest, ALateTaskEndsBeforeItsModuleRunsAgain)
{
    Make(1, 1);
    AnswerWith(Verdict(PhraseGuid(1)));
    pp_[0]->Close();
    ASSERT_EQ(Verify(std::vector<uint8_t>(16, 1)), STATUS_SUCCESS);
    ASSERT_EQ(pp_[0]->Finished(), 0);

    NTSTATUS second = STATUS_UNSUCCESSFUL;
    // Verify blocks until the late task has ended, so it needs its own thread; on this one the
    // gate would never open. The result and output are read only after the join.
    std::thread request([&] { second = Verify(std::vector<uint8_t>(16, 1)); });
    // Give a second Process the chance to start beside the first one.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pp_[0]->Open();
    request.join();
    EXPECT_EQ(second, STATUS_SUCCESS);
    EXPECT_TRUE(pp_[0]->WaitFinished(2));
    // The fake sets this flag when a second Process enters while one is still inside.
    EXPECT_FALSE(pp_[0]->overlapped);
}

// The request after a stop that timed out must not write the capture ring
// while the late task may still read it.
TEST_F(PipelineTest, ALateTaskEndsBeforeTheNextRequestWritesTheRing)
{
    Make(1, 1);
    AnswerWith(Verdict(PhraseGuid(1)));
    pp_[0]->Close();
    ASSERT_EQ(Verify(std::vector<uint8_t>(16, 1)), STATUS_SUCCESS);

    NTSTATUS second = STATUS_UNSUCCESSFUL;
    std::thread request([&] { second = Verify(std::vector<uint8_t>(16, 2)); });
    // Give the second request the chance to write beside the late task.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(ring_->GetWritePosition(), 16u) << "written while the late task ran";
    pp_[0]->Open();
    request.join();
    EXPECT_EQ(second, STATUS_SUCCESS);
    // The second 16 bytes are appended once the gate is open, which shows the request was delayed
    // and not dropped.
    EXPECT_EQ(ring_->GetWritePosition(), 32u);
    EXPECT_TRUE(pp_[0]->WaitFinished(2));
}

// A Reset whose stop timed out leaves the ring with its capture, so the
// capture's metadata stays too.
TEST_F(PipelineTest, AResetThatTimedOutKeepsTheMetadataOfItsCapture)
{
    Make(1, 1);
    AnswerWith(Verdict(PhraseGuid(1)));
    const fixtures::VerifyInputBuilder first = WithMetadata(111, 16);
    const fixtures::VerifyInputBuilder second = WithMetadata(222, 16);

    // Covers both requests around the Reset that timed out: only the first one's metadata may be
    // reported.
    EXPECT_CALL(*statistics_, OnMetadata(_)).Times(1);
    pp_[0]->Close();
    ASSERT_EQ(Verify(first.Build()), STATUS_SUCCESS);
    ASSERT_EQ(pipeline_->Reset(), STATUS_BUFFER_TASK_TIMEOUT);
    pp_[0]->Open();
    ASSERT_TRUE(pp_[0]->WaitFinished(1));
    ASSERT_EQ(Verify(second.Build()), STATUS_SUCCESS);
    EXPECT_EQ(ring_->GetMetadata().KeyPhraseStart, 111u);
    EXPECT_EQ(ring_->GetWritePosition(), 32u) << "the capture goes on";
    // Clears the single-call limit, because the request after the complete reset reports metadata
    // again.
    testing::Mock::VerifyAndClearExpectations(statistics_);

    // A complete reset starts a new capture with the next metadata.
    ASSERT_EQ(pipeline_->Reset(), STATUS_SUCCESS);
    ASSERT_EQ(Verify(second.Build()), STATUS_SUCCESS);
    EXPECT_EQ(ring_->GetMetadata().KeyPhraseStart, 222u);
}

// The pipeline registers one listener per wake-word module, under the module's phrase, and must
// take them all back when destroyed, since they lead to modules that die with it.
TEST_F(PipelineTest, ForwardsReferenceLevelsUntilDestroyed)
{
    Make(2);
    ASSERT_EQ(reference_.listeners.size(), 2u);
    // The 32-bit position has its top bit set, so the widened value shows that it is zero-extended
    // and not sign-extended.
    EXPECT_CALL(*wwe_[1], OnReferenceSignalLevelChanged(SignalLevel::NonSilence, 0xFFFFFFF0ull));
    reference_.listeners.at(PhraseGuid(2))(SignalLevel::NonSilence, 0xFFFFFFF0u);

    EXPECT_CALL(waiter_, RemoveKeyPhrase(PhraseGuid(1)));
    EXPECT_CALL(waiter_, RemoveKeyPhrase(PhraseGuid(2)));
    // This destroys the pipeline and is not its Reset method. From here on the raw pointers to its
    // parts are dangling.
    pipeline_.reset();
    EXPECT_TRUE(reference_.listeners.empty());
    EXPECT_EQ(reference_.stops, 1);
}

} // namespace
