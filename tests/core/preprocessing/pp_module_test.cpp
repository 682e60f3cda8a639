// The preprocessing module over a scripted engine and recording rings: chunks,
// notices, the padded end of a stream and its flush, the failures it
// reports, reset and stop, and the parameter handlers it registers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "core/parameters/module_parameter_handler.h"
#include "core/parameters/parameter_fields.h"
#include "core/parameters/parameter_handler_registry.h"
#include "core/preprocessing/pp_module.h"
#include "tests/core/reference/fake_ring.h"
#include "foundation/text_conversion.h"
#include "tests/core/parameters/mock_pp_engine.h"
#include "tests/core/preprocessing/preprocessing_fakes.h"
#include "tests/fixtures/wake_word_fakes.h"

namespace {

using parameters_test::ContextGuid;
using parameters_test::kEngineVendor;
using parameters_test::MockPpEngine;
using preprocessing_test::Join;
using preprocessing_test::TraceCapture;
using ::testing::_;
using ::testing::DoAll;
using ::testing::Invoke;
using ::testing::NiceMock;
using ::testing::Return;
using ::testing::SetArgPointee;

// One microphone and one reference channel of 16 bits at 16 kHz: 640 capture
// bytes per 10-ms chunk; one 16-bit output channel: 320 bytes per chunk.
constexpr WovFormatDescriptor kDescriptor{1, 1, 16000, 0, 0, 2, 0};
// At 16000 Hz a chunk of 10 ms is 160 frames; a frame is one microphone and one reference sample
// of 2 bytes each, so 160 * 4 = 640.
constexpr uint64_t kChunk = 640;

// count bytes of value.
std::vector<uint8_t> Bytes(size_t count, uint8_t value)
{
    return std::vector<uint8_t>(count, value);
}

// The module gets its collaborators from the members below and is driven through Process. The
// engine's behaviour is set through plain members that its actions read at the time of the call,
// so a test may change them after SetUp.
class PpModuleTest : public ::testing::Test {
protected:
    // Table tests call this again to get a new module, output ring and engine. The input ring, the
    // sink, the diagnostics and the recorded chunks and notices are not renewed, so those tests
    // clear or rebase them between cases.
    void SetUp() override
    {
        auto output = std::make_unique<FakeRing>();
        // The raw pointer is taken before ownership moves to the module. It is valid only as long
        // as that module lives; the same holds for engine_.
        output_ = output.get();
        auto engine = std::make_unique<NiceMock<MockPpEngine>>();
        engine_ = engine.get();
        ON_CALL(*engine_, Initialize(_, _, _)).WillByDefault(Return(0));
        ON_CALL(*engine_, GetLatency(_)).WillByDefault(Invoke([this](uint32_t* latency) {
            *latency = latencyMs_;
            return 0;
        }));
        // By default the engine offers no contexts, which the module accepts, so the tests of this
        // fixture run without parameter handlers.
        ON_CALL(*engine_, GetContextCount(_)).WillByDefault(Return(kPreProcResultNotSupported));
        ON_CALL(*engine_, Reset()).WillByDefault(Return(0));
        ON_CALL(*engine_, HoldsOutput()).WillByDefault(Invoke([this] { return holdsOutput_; }));
        // One chunk per call; each output chunk repeats the chunk's first byte.
        ON_CALL(*engine_, Process(_, _, _, _))
            .WillByDefault(Invoke([this](const uint8_t* data, const uint64_t* size, std::vector<uint8_t>* out,
                                         uint64_t* consumed) {
                *consumed = 0;
                out->clear();
                // Null data is the request to flush. It is counted even when it fails and is not
                // recorded in chunks_, so chunks_ holds audio only.
                if (data == nullptr) {
                    ++flushes_;
                    if (flushResult_ == 0) {
                        *out = Bytes(8, 0xF1);
                    }
                    return flushResult_;
                }
                // Copies the bytes, because the ring's memory may be reused after the call. *size
                // may cover more than one chunk; only the first 640 bytes are taken, and *consumed
                // tells the module so.
                chunks_.emplace_back(data, data + kChunk);
                EXPECT_GE(*size, kChunk);
                const size_t index = chunks_.size() - 1;
                // Results are matched to chunks by index, and chunks past the end of the list
                // succeed. A failing chunk returns with nothing consumed and no output, but it
                // stays recorded.
                if (index < chunkResults_.size() && chunkResults_[index] != 0) {
                    return chunkResults_[index];
                }
                // With silentChunks_ = 1, chunk 0 is consumed with empty output and chunk 1 gives
                // the first 320 bytes.
                if (index >= silentChunks_) {
                    *out = Bytes(320, data[0]);
                }
                *consumed = kChunk;
                return 0;
            }));
        module_ = std::make_unique<PpModule>(&input_, std::move(output), std::move(engine), &sink_, &handlers_,
                                             &registry_, &diagnostics_);
        // Records the flag of each notice in order; true marks the last one of a run or of the
        // stream.
        module_->AddListener([this](bool last) { notices_.push_back(last); });
    }

    // Initialises the module with the fixture's fixed formats and returns its status. The
    // arguments are locals passed by address, so they exist only during the call; a geometry, if
    // given, belongs to the caller.
    NTSTATUS Initialize(const void* geometry = nullptr)
    {
        const std::vector<uint8_t> configuration = {1, 2, 3};
        const uint64_t size = configuration.size();
        const uint16_t channels = 1;
        const uint8_t bytes = 2;
        const uint32_t chunk = 1;
        return module_->Initialize(configuration.data(), &size, &kDescriptor, &channels, &bytes, &chunk, geometry,
                                   &latencyOut_);
    }

    // The sink keeps its errors across repeated SetUp calls, so errorBase_ cuts off those of
    // earlier cases.
    std::vector<std::string> ErrorTexts() { return preprocessing_test::ErrorTexts(sink_, errorBase_, kEngineVendor); }

    FakeRing input_;
    // Owned by module_, like engine_; both dangle once the module is destroyed.
    FakeRing* output_ = nullptr;
    NiceMock<MockPpEngine>* engine_ = nullptr;
    wake_word_test::RecordingSink sink_;
    wake_word_test::RecordingDiagnostics diagnostics_;
    ParameterHandlerFactory handlers_;
    ParameterHandlerRegistry registry_;
    // Declared after the rings, sink, factory, registry and diagnostics it points to, so it is
    // destroyed before them. Its destruction unregisters handlers from registry_, which must still
    // exist then.
    std::unique_ptr<PpModule> module_;

    // Errors before this index belong to an earlier case of a table.
    size_t errorBase_ = 0;
    uint32_t latencyMs_ = 10;
    uint32_t latencyOut_ = 0;
    int32_t flushResult_ = 0;
    bool holdsOutput_ = true;
    int flushes_ = 0;
    size_t silentChunks_ = 0;
    std::vector<int32_t> chunkResults_;
    std::vector<std::vector<uint8_t>> chunks_;
    std::vector<bool> notices_;
};

TEST_F(PpModuleTest, ProcessesTheWholeChunksAndLeavesTheRestUnread)
{
    ASSERT_EQ(Initialize(), STATUS_SUCCESS);
    // 1600 bytes are two whole chunks and 320 bytes over.
    input_.Append(Join({Bytes(640, 1), Bytes(640, 2), Bytes(320, 3)}));

    module_->Process();

    EXPECT_EQ(chunks_, (std::vector<std::vector<uint8_t>>{Bytes(640, 1), Bytes(640, 2)}));
    // The last whole chunk carries the true flag, although 320 bytes are still unread behind it.
    EXPECT_EQ(notices_, (std::vector<bool>{false, true}));
    EXPECT_EQ(output_->Bytes(), Join({Bytes(320, 1), Bytes(320, 2)}));
    // A run that found new capture does not end the stream, so there is no flush.
    EXPECT_EQ(flushes_, 0);
    EXPECT_TRUE(sink_.Errors().empty());

    // The leftover is read again, with the newer data.
    input_.Append(Bytes(960, 4));
    module_->Process();
    // 320 bytes left over plus 960 new ones make 1280, two more chunks on top of the first two.
    ASSERT_EQ(chunks_.size(), 4u);
    EXPECT_EQ(chunks_[2], Join({Bytes(320, 3), Bytes(320, 4)}));
    EXPECT_EQ(chunks_[3], Bytes(640, 4));
}

// Less than a chunk of new capture is no chunk yet: the library is not
// called and nothing is reported; the next request completes the chunk.
TEST_F(PpModuleTest, ARequestShorterThanAChunkWaitsWithoutCallingTheLibrary)
{
    constexpr uint64_t kFrame = 4; // one microphone and one reference sample
    // The missing part is 636, 320 and 4 bytes in turn: nearly the whole chunk, half of it, and a
    // single frame.
    for (const uint64_t missing : {kChunk - kFrame, kChunk / 2, kFrame}) {
        SCOPED_TRACE(missing);
        // The new module starts reading at position 0, which is why the input ring is put back
        // there at the end of each case.
        SetUp();
        ASSERT_EQ(Initialize(), STATUS_SUCCESS);
        input_.Append(Bytes(kChunk - missing, 1));

        module_->Process();

        EXPECT_TRUE(chunks_.empty());
        EXPECT_TRUE(notices_.empty());
        EXPECT_TRUE(sink_.Errors().empty());
        EXPECT_TRUE(output_->Bytes().empty());

        input_.Append(Bytes(missing, 2));
        module_->Process();
        // The completed chunk joins the bytes of both requests, so the first request must have
        // left its part unread.
        EXPECT_EQ(chunks_, (std::vector<std::vector<uint8_t>>{Join({Bytes(kChunk - missing, 1), Bytes(missing, 2)})}));
        EXPECT_TRUE(sink_.Errors().empty());
        chunks_.clear();
        notices_.clear();
        input_.ResetPosition();
    }
}

TEST_F(PpModuleTest, ARequestWithoutNewSpeechPadsTheLeftoverAndFlushes)
{
    ASSERT_EQ(Initialize(), STATUS_SUCCESS);
    input_.Append(Join({Bytes(640, 1), Bytes(640, 2), Bytes(320, 3)}));
    module_->Process();
    notices_.clear();

    // Nothing was appended since the last run. The unchanged write position is what tells the
    // module that the stream has ended.
    module_->Process();

    ASSERT_EQ(chunks_.size(), 3u);
    // The 320 leftover bytes are filled up with 320 zeros to make a full chunk.
    EXPECT_EQ(chunks_[2], Join({Bytes(320, 3), Bytes(320, 0)}));
    EXPECT_EQ(flushes_, 1);
    // One final notice, after the flush: a second one would end the stream
    // again and its verdict would answer the next request.
    EXPECT_EQ(notices_, (std::vector<bool>{false, true}));
    // The output of the padded chunk is written before the flushed tail, which keeps the audio in
    // order.
    EXPECT_EQ(output_->Bytes(), Join({Bytes(320, 1), Bytes(320, 2), Bytes(320, 3), Bytes(8, 0xF1)}));
    EXPECT_TRUE(sink_.Errors().empty());
}

// The stream moves on by the whole filled-up chunk, as the reference does:
// the capture that comes under the added silence is skipped once, a request
// shorter than the silence whole (and the next request without input still
// ends the stream), and the next chunk starts where the silence ended.
TEST_F(PpModuleTest, TheSilenceAddedAtTheEndCountsAndTheCaptureUnderItIsSkipped)
{
    ASSERT_EQ(Initialize(), STATUS_SUCCESS);
    // 960 bytes were written, but after the padded chunk the stream stands at 1280. The next 320
    // bytes of capture therefore fall under the silence.
    input_.Append(Join({Bytes(640, 1), Bytes(320, 2)}));
    module_->Process();
    module_->Process();
    ASSERT_EQ(chunks_.size(), 2u);
    EXPECT_EQ(chunks_[1], Join({Bytes(320, 2), Bytes(320, 0)}));

    // These bytes take up 160 of the 320 to be skipped, which leaves 160 for the next request.
    input_.Append(Bytes(160, 4));
    module_->Process();
    EXPECT_EQ(chunks_.size(), 2u) << "a request shorter than the silence lies under it";
    // It was taken all the same: a request without input ends the stream.
    notices_.clear();
    module_->Process();
    // Only the final notice comes: the skipped bytes are not a leftover, so no second padded chunk
    // is made.
    EXPECT_EQ(notices_, (std::vector<bool>{true}));

    // The 160 fives use up the rest of the skip (160 + 160 = 320), so the next chunk begins
    // exactly at the first six.
    input_.Append(Join({Bytes(160, 5), Bytes(640, 6)}));
    module_->Process();
    ASSERT_EQ(chunks_.size(), 3u);
    EXPECT_EQ(chunks_[2], Bytes(640, 6));
    EXPECT_TRUE(sink_.Errors().empty());
}

TEST_F(PpModuleTest, EndOfStreamWithNothingUnreadOnlyFlushes)
{
    ASSERT_EQ(Initialize(), STATUS_SUCCESS);
    input_.Append(Bytes(1280, 1));
    module_->Process();
    notices_.clear();

    module_->Process();

    // The 1280 bytes were two exact chunks. With no leftover, no chunk of pure silence is sent to
    // the engine.
    EXPECT_EQ(chunks_.size(), 2u);
    EXPECT_EQ(flushes_, 1);
    EXPECT_EQ(notices_, (std::vector<bool>{true}));
}

TEST_F(PpModuleTest, AFailedFlushIsReportedWithoutAFinalNotice)
{
    ASSERT_EQ(Initialize(), STATUS_SUCCESS);
    input_.Append(Bytes(640, 1));
    module_->Process();
    notices_.clear();
    // Set after the first run, so only the flush at the end of the stream fails.
    flushResult_ = 7;

    module_->Process();

    EXPECT_EQ(flushes_, 1);
    // With no leftover chunk, the flush is the only possible source of a notice here, and its
    // failure holds that notice back.
    EXPECT_TRUE(notices_.empty());
    EXPECT_EQ(ErrorTexts(), (std::vector<std::string>{"Preprocessing failed. Error code: 7"}));
}

// Whether there is anything to flush is the engine's to say (it holds
// nothing before its first output of a stream, or ever without latency):
// when it holds nothing, the stream ends without asking it.
TEST_F(PpModuleTest, AStreamWhoseEngineHoldsNothingEndsWithoutAFlushOrAnError)
{
    holdsOutput_ = false;
    ASSERT_EQ(Initialize(), STATUS_SUCCESS);
    input_.Append(Join({Bytes(640, 1), Bytes(320, 2)}));
    module_->Process();
    notices_.clear();

    module_->Process();

    EXPECT_EQ(chunks_.size(), 2u); // the padded leftover still goes through
    EXPECT_EQ(flushes_, 0);
    // The padded chunk gives false and the end of the stream gives true, just as with a flush;
    // listeners still learn that the stream is over.
    EXPECT_EQ(notices_, (std::vector<bool>{false, true}));
    EXPECT_TRUE(ErrorTexts().empty());
}

TEST_F(PpModuleTest, AChunkWhoseOutputIsSkippedIsNeitherWrittenNorDumpedButStillNoticed)
{
    silentChunks_ = 1;
    ASSERT_EQ(Initialize(), STATUS_SUCCESS);
    input_.Append(Join({Bytes(640, 1), Bytes(640, 2)}));

    module_->Process();

    // Notices follow the chunks processed, not the output written, so the silent chunk has its
    // own.
    EXPECT_EQ(notices_, (std::vector<bool>{false, true}));
    // An empty output does not lead to a write of zero bytes; the ring is called once, for the
    // second chunk.
    EXPECT_EQ(output_->writes_, 1);
    EXPECT_EQ(output_->Bytes(), Bytes(320, 2));
    ASSERT_EQ(diagnostics_.Names().size(), 1u);
    EXPECT_EQ(diagnostics_.DumpAt(0).bytes, Bytes(320, 2));
}

TEST_F(PpModuleTest, DumpsTheOutputUnderTheModuleGuidInTheOutputFormat)
{
    ASSERT_EQ(Initialize(), STATUS_SUCCESS);
    input_.Append(Bytes(1280, 9));
    module_->Process();

    ASSERT_EQ(diagnostics_.Names(), (std::vector<std::string>{WStringToUtf8(GuidToWString(kEngineVendor))}));
    const auto dump = diagnostics_.DumpAt(0);
    // The outputs of both chunks, 2 * 320 bytes, go into one dump and do not open one each.
    EXPECT_EQ(dump.bytes, Bytes(640, 9));
    EXPECT_EQ(dump.format.nChannels, 1);
    EXPECT_EQ(dump.format.nAvgBytesPerSec, 32000u);
    EXPECT_EQ(dump.format.wBitsPerSample, 16);

    // A reset starts a new dump with the next output.
    ASSERT_TRUE(module_->Reset());
    // The module's reset puts its own read position back to 0, so the ring has to restart there
    // too or the positions would no longer match.
    input_.ResetPosition();
    input_.Append(Bytes(640, 1));
    module_->Process();
    EXPECT_EQ(diagnostics_.Names().size(), 2u);
}

TEST_F(PpModuleTest, AFailingDumpEndsTheRunWithoutAReport)
{
    diagnostics_.FailWrites(-5);
    ASSERT_EQ(Initialize(), STATUS_SUCCESS);
    input_.Append(Bytes(1280, 1));

    module_->Process();

    // The dump is written after the engine call, so the first chunk is processed, but its failure
    // stops the run before the second chunk and before any notice.
    EXPECT_EQ(chunks_.size(), 1u);
    EXPECT_TRUE(notices_.empty());
    EXPECT_TRUE(sink_.Errors().empty());
}

TEST_F(PpModuleTest, ReadsAWrappedRangeThroughOneCopy)
{
    ASSERT_EQ(Initialize(), STATUS_SUCCESS);
    input_.WrapAll();
    input_.Append(Join({Bytes(640, 1), Bytes(640, 2)}));

    module_->Process();

    // The whole wrapped range of 1280 bytes is copied once, and both chunks are cut from that
    // copy.
    EXPECT_EQ(input_.copies_, 1);
    EXPECT_EQ(chunks_, (std::vector<std::vector<uint8_t>>{Bytes(640, 1), Bytes(640, 2)}));
}

TEST_F(PpModuleTest, ReportsEachFailureOfARun)
{
    // arrange sets up the failure, text is the one error expected, and chunks is how many chunks
    // reach the engine before the run gives up.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string text;
        size_t chunks;
    };
    // The lambdas capture the fixture and read output_ when they run, so they reach the ring made
    // by that case's SetUp and not an earlier one.
    const std::vector<Case> cases = {
        {"unreadable input", [this] { input_.FailPointer(ICircularBuffer::kFailed); },
         "Pp module could not read input buffer data. Error code: 2", 0},
        {"engine failure", [this] { chunkResults_ = {-4}; }, "Preprocessing failed. Error code: -4",
         1},
        {"output refused", [this] { output_->FailWrite(ICircularBuffer::kFailed); },
         "Pp module could not write data to output buffer. Error code: 2", 1},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        SetUp();
        // Must come after SetUp, which replaces the output ring; a failure set on the old one
        // would be lost.
        test.arrange();
        ASSERT_EQ(Initialize(), STATUS_SUCCESS);
        // Two chunks are offered, so a count of 1 shows that the run stops at the failure and does
        // not go on to the second.
        input_.Append(Bytes(1280, 1));

        module_->Process();

        EXPECT_EQ(ErrorTexts(), (std::vector<std::string>{test.text}));
        EXPECT_EQ(chunks_.size(), test.chunks);
        EXPECT_TRUE(notices_.empty());
        chunks_.clear();
        notices_.clear();
        chunkResults_.clear();
        // The input ring is shared by the cases, so its failure has to be lifted by hand. The
        // output ring's failure goes away with the module that owns it.
        input_.FailPointer(ICircularBuffer::kOk);
        input_.ResetPosition();
        errorBase_ = sink_.Errors().size();
    }
}

TEST_F(PpModuleTest, AnUninitialisedModuleReportsAndReadsNothing)
{
    input_.Append(Bytes(640, 1));
    int positionReads = 0;
    input_.OnGetWritePosition([&] { ++positionReads; });

    module_->Process();

    EXPECT_EQ(ErrorTexts(), (std::vector<std::string>{"Pp module is not initialized."}));
    // The check for initialisation comes before the ring is touched, so even the write position is
    // not read.
    EXPECT_EQ(positionReads, 0);
    EXPECT_TRUE(chunks_.empty());
}

TEST_F(PpModuleTest, ResetDuringARunChangesNothing)
{
    ASSERT_EQ(Initialize(), STATUS_SUCCESS);
    input_.Append(Join({Bytes(640, 1), Bytes(320, 2)}));
    std::vector<bool> answers;
    // The write position is read on the run's own thread, outside any chunk.
    input_.OnGetWritePosition([&] { answers.push_back(module_->Reset()); });

    module_->Process();
    // Removed so that the later run is not answered by a Reset from inside it.
    input_.OnGetWritePosition(nullptr);

    // The hook fired twice in this one run, and Reset was refused both times. The run still
    // finished its chunk.
    EXPECT_EQ(answers, (std::vector<bool>{false, false}));
    EXPECT_EQ(output_->resets_, 0);
    EXPECT_EQ(output_->Bytes(), Bytes(320, 1));

    // After the run: everything back at its start.
    EXPECT_TRUE(module_->Reset());
    EXPECT_EQ(output_->resets_, 1);
    input_.ResetPosition();
    input_.Append(Bytes(640, 7));
    module_->Process();
    // The chunk starts at position 0 with the new data; the 320 bytes left over before the reset
    // are not put in front of it.
    EXPECT_EQ(chunks_.back(), Bytes(640, 7));
}

TEST_F(PpModuleTest, AResetStreamIsEndedByARunWithoutData)
{
    ASSERT_EQ(Initialize(), STATUS_SUCCESS);
    input_.Append(Bytes(640, 1));
    module_->Process();
    ASSERT_TRUE(module_->Reset());
    input_.ResetPosition();
    notices_.clear();
    holdsOutput_ = false; // what a reset engine answers

    // Nothing since the reset: the last write position is back at 0.
    module_->Process();
    // The write position 0 equals the module's last one after the reset, so this run counts as the
    // end of the stream.
    EXPECT_EQ(notices_, (std::vector<bool>{true}));
    EXPECT_EQ(flushes_, 0);
}

// Stop only asks: it returns while the chunk in progress is still inside the
// engine, and the run ends after that chunk.
TEST_F(PpModuleTest, StopReturnsAtOnceAndTheRunEndsAfterTheChunkInProgress)
{
    ASSERT_EQ(Initialize(), STATUS_SUCCESS);
    // Three chunks are available, so a run that ignored the stop would process more than one.
    input_.Append(Bytes(3 * kChunk, 1));
    std::atomic<bool> release{false};
    std::atomic<bool> inChunk{false};
    // Replaces the default action with one that stays inside the engine until release is set. It
    // captures locals by reference, so both threads must be joined before the test returns.
    ON_CALL(*engine_, Process(_, _, _, _))
        .WillByDefault(Invoke([&](const uint8_t*, const uint64_t*, std::vector<uint8_t>* out, uint64_t* consumed) {
            // Only the count matters here, so an empty entry is stored. The test thread reads
            // chunks_ only after joining the run, so the vector needs no lock.
            chunks_.emplace_back();
            inChunk = true;
            while (!release) {
                std::this_thread::yield();
            }
            *out = Bytes(320, 1);
            *consumed = kChunk;
            return 0;
        }));

    std::thread run([&] { module_->Process(); });
    // Stop must fall within a run, since one asked for earlier has no effect on it. Waiting for
    // inChunk makes sure the engine call has begun.
    while (!inChunk) {
        std::this_thread::yield();
    }
    std::atomic<bool> stopReturned{false};
    // Stop gets its own thread so that a blocking Stop cannot keep the test thread from setting
    // release.
    std::thread stopper([&] {
        module_->Stop();
        stopReturned = true;
    });
    // Bounded only so that a Stop that waits for the chunk fails the test
    // instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!stopReturned && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    EXPECT_TRUE(stopReturned);
    // Set whether or not Stop has returned; otherwise the run would spin in the engine and the
    // joins would never finish.
    release = true;
    stopper.join();
    run.join();

    EXPECT_EQ(chunks_.size(), 1u);
    // The stopped run ends with the ordinary notice of its chunk and no final one, because two
    // chunks were still to come.
    EXPECT_EQ(notices_, (std::vector<bool>{false}));
    // Reset is refused during a run, so its success shows that the stopped run has been fully
    // closed.
    EXPECT_TRUE(module_->Reset());
}

TEST_F(PpModuleTest, AStopBeforeTheRunDoesNotPreventIt)
{
    ASSERT_EQ(Initialize(), STATUS_SUCCESS);
    input_.Append(Bytes(640, 1));
    // A stop request with no run in progress is not kept for the next one.
    module_->Stop();
    module_->Process();
    EXPECT_EQ(chunks_.size(), 1u);
}

TEST_F(PpModuleTest, InitializeConfiguresTheEngineWithTheCaptureAndOutputFormats)
{
    // An 18-byte header of nine 16-bit values, then 12 bytes for one microphone. Byte 16 is the
    // low byte of the ninth header value, the number of microphones.
    std::vector<uint8_t> geometry(18 + 12, 0);
    geometry[16] = 1;
    EXPECT_CALL(*engine_, Initialize(_, _, _))
        .WillOnce(Invoke([&](const PreProcConfig* config, const uint8_t* data, const uint32_t* size) {
            EXPECT_EQ(config->reserved0, 0u);
            EXPECT_EQ(config->reserved1, 0u);
            EXPECT_EQ(config->reserved2, 1u);
            EXPECT_EQ(config->micChannels, 1u);
            EXPECT_EQ(config->chunkSize10ms, 1u);
            // The engine gets the caller's own pointer, not a copy of the geometry.
            EXPECT_EQ(static_cast<const void*>(config->geometry), geometry.data());
            const tWAVEFORMATEX in = *config->inputFormat;
            EXPECT_EQ(in.wFormatTag, WAVE_FORMAT_PCM);
            // The microphone and the reference channel are counted together: 1 + 1 = 2 channels, 2
            // * 2 = 4 bytes per frame and 16000 * 4 = 64000 bytes per second.
            EXPECT_EQ(in.nChannels, 2);
            EXPECT_EQ(in.nSamplesPerSec, 16000u);
            EXPECT_EQ(in.nBlockAlign, 4);
            EXPECT_EQ(in.nAvgBytesPerSec, 64000u);
            EXPECT_EQ(in.wBitsPerSample, 16);
            EXPECT_EQ(in.cbSize, 0);
            const tWAVEFORMATEX out = *config->outputFormat;
            EXPECT_EQ(out.nChannels, 1);
            EXPECT_EQ(out.nBlockAlign, 2);
            EXPECT_EQ(out.nAvgBytesPerSec, 32000u);
            EXPECT_EQ(out.wBitsPerSample, 16);
            EXPECT_EQ(*size, 3u);
            EXPECT_EQ(data[2], 3);
            return 0;
        }));
    latencyMs_ = 30;

    EXPECT_EQ(Initialize(geometry.data()), STATUS_SUCCESS);
    EXPECT_EQ(latencyOut_, 30u);
    // Once initialised, a second call answers 1.
    EXPECT_EQ(Initialize(), 1);
}

TEST_F(PpModuleTest, EngineFailuresLeaveTheModuleUninitialised)
{
    // Covers both steps: the engine refusing its configuration, and the latency query failing
    // after the engine has accepted it.
    for (const bool failLatency : {false, true}) {
        SCOPED_TRACE(failLatency);
        SetUp();
        if (failLatency) {
            ON_CALL(*engine_, GetLatency(_)).WillByDefault(Return(1));
        } else {
            ON_CALL(*engine_, Initialize(_, _, _)).WillByDefault(Return(2));
        }
        EXPECT_EQ(Initialize(), STATUS_UNSUCCESSFUL);
        input_.Append(Bytes(640, 1));
        module_->Process();
        EXPECT_EQ(ErrorTexts(), (std::vector<std::string>{"Pp module is not initialized."}));
        input_.ResetPosition();
        errorBase_ = sink_.Errors().size();
    }
}

TEST_F(PpModuleTest, RefusesFormatsThatCannotBeRepresented)
{
    // 65535 microphone and 65535 reference channels add up to 131070, which does not fit the
    // 16-bit nChannels of a wave format.
    const WovFormatDescriptor huge{0xFFFF, 0xFFFF, 16000, 0, 0, 2, 0};
    const uint64_t size = 1;
    const uint8_t data = 0;
    const uint16_t channels = 1;
    const uint8_t bytes = 2;
    const uint32_t chunk = 1;
    // The format is refused before the engine is configured with it.
    EXPECT_CALL(*engine_, Initialize(_, _, _)).Times(0);
    EXPECT_EQ(module_->Initialize(&data, &size, &huge, &channels, &bytes, &chunk, nullptr, &latencyOut_),
              STATUS_UNSUCCESSFUL);
}

TEST_F(PpModuleTest, TracesTheGeometry)
{
    // Created before Initialize, because the geometry is traced during that call.
    TraceCapture traces(TRACE_LEVEL_INFORMATION, 1);
    std::vector<uint8_t> geometry(18 + 12, 0);
    const int16_t header[9] = {0x0100, 2, -90, 90, -180, 180, 80, 8000, 1};
    std::memcpy(geometry.data(), header, sizeof(header));
    // The first of the six values is not part of the traced text; the coordinates start with the
    // second one, -35.
    const int16_t mic[6] = {0, -35, 12, 0, -45, 30};
    std::memcpy(geometry.data() + 18, mic, sizeof(mic));

    ASSERT_EQ(Initialize(geometry.data()), STATUS_SUCCESS);

    EXPECT_TRUE(traces.Contains(
        "Microphone array geometry:\n\tVersion: 256\n\tMicArrayType: 2\n\tVerticalAngleBegin: -90\n\t"
        "VerticalAngleEnd: 90\n\tHorizontalAngleBegin: -180\n\tHorizontalAngleEnd: 180\n\tFrequencyBandLo: 80\n\t"
        "FrequencyBandHi: 8000\n\tNumberOfMicrophones: 1\nMicrophone 1 coordinates:\n\tXCoord: -35\n\tYCoord: 12\n\t"
        "ZCoord: 0\n\tVerticalAngle: -45\n\tHorizontalAngle: 30"));
    EXPECT_FALSE(traces.Contains("Empty geometry"));
}

TEST_F(PpModuleTest, LogsTheInputFormatAndTimesEveryEngineCall)
{
    ASSERT_EQ(Initialize(), STATUS_SUCCESS);
    input_.Append(Bytes(1280, 1));
    module_->Process();

    int inputFormats = 0;
    int timedCalls = 0;
    for (const std::string& line : diagnostics_.PerformanceLines()) {
        inputFormats += line.find("InputFormat: ") != std::string::npos ? 1 : 0;
        timedCalls += line.find("PreProcProcess") != std::string::npos ? 1 : 0;
    }
    // The input format is logged once, not per chunk, while each of the two engine calls has its
    // own timing line.
    EXPECT_EQ(inputFormats, 1);
    EXPECT_EQ(timedCalls, 2);
}

class PpModuleHandlerTest : public PpModuleTest {
protected:
    // Makes the engine offer the given contexts. Call it before Initialize, which is when the
    // module asks for them and registers its handlers. The ids are captured by value because the
    // action outlives this call.
    void ReportContexts(std::vector<GUID> ids)
    {
        ON_CALL(*engine_, GetContextCount(_))
            .WillByDefault(DoAll(SetArgPointee<0>(static_cast<uint32_t>(ids.size())), Return(0)));
        ON_CALL(*engine_, GetContextId(_, _)).WillByDefault(Invoke([ids](uint32_t index, GUID* id) {
            *id = ids.at(index);
            return 0;
        }));
        // An empty context read with success is enough for Ask to tell a registered handler from a
        // missing one.
        ON_CALL(*engine_, GetContext(_, _, _)).WillByDefault(Invoke([](const GUID*, void*, uint32_t* size) {
            *size = 0;
            return 0;
        }));
    }

    // Sends a request through the registry rather than to the module, so the status shows whether
    // a handler is registered for the id.
    NTSTATUS Ask(const GUID& id)
    {
        const GetParameterRequest request{0, id, 0};
        uint8_t reply[8] = {};
        uint64_t returned = 0;
        return registry_.GetParameter(reinterpret_cast<const uint8_t*>(&request), sizeof(request), reply,
                                      sizeof(reply), &returned);
    }
};

TEST_F(PpModuleHandlerTest, RegistersOneHandlerPerContextWhileInitialised)
{
    ReportContexts({ContextGuid(1), ContextGuid(2)});
    ASSERT_EQ(Initialize(), STATUS_SUCCESS);
    EXPECT_EQ(Ask(ContextGuid(1)), STATUS_SUCCESS);
    EXPECT_EQ(Ask(ContextGuid(2)), STATUS_SUCCESS);

    module_->Uninitialize();
    EXPECT_EQ(Ask(ContextGuid(1)), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(Ask(ContextGuid(2)), STATUS_NOT_SUPPORTED);
}

TEST_F(PpModuleHandlerTest, DestructionUnregistersTheHandlers)
{
    ReportContexts({ContextGuid(1)});
    ASSERT_EQ(Initialize(), STATUS_SUCCESS);
    // Destroyed without Uninitialize, so the destructor has to unregister by itself. engine_
    // dangles from here on, and Ask touches only the registry.
    module_.reset();
    EXPECT_EQ(Ask(ContextGuid(1)), STATUS_NOT_SUPPORTED);
}

TEST_F(PpModuleHandlerTest, ADuplicateContextFailsInitialisationAndLeavesNoHandler)
{
    ReportContexts({ContextGuid(1), ContextGuid(1)});
    EXPECT_EQ(Initialize(), STATUS_UNSUCCESSFUL);
    // The first registration succeeded and the second clashed with it; the failed initialisation
    // has to take the first one back.
    EXPECT_EQ(Ask(ContextGuid(1)), STATUS_NOT_SUPPORTED);
}

TEST_F(PpModuleHandlerTest, ADuplicateOfAnotherModulesContextLeavesThatOneRegistered)
{
    // Another module's handler holds the GUID already.
    NiceMock<MockPpEngine> otherEngine;
    ON_CALL(otherEngine, GetContext(_, _, _)).WillByDefault(Return(0));
    ModuleParameterHandler other(ContextGuid(1), &otherEngine);
    ASSERT_EQ(registry_.Register(&other), STATUS_SUCCESS);
    // The free id comes first, so one handler is already registered when the second id clashes and
    // there is something to undo.
    ReportContexts({ContextGuid(2), ContextGuid(1)});

    EXPECT_EQ(Initialize(), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(Ask(ContextGuid(2)), STATUS_NOT_SUPPORTED);
    // The status alone would not show who answered. The expected call on otherEngine proves that
    // the other module's handler is the one still in place.
    EXPECT_CALL(otherEngine, GetContext(_, _, _)).WillOnce(Return(0));
    EXPECT_EQ(Ask(ContextGuid(1)), STATUS_SUCCESS);
    // other is a local and is destroyed before the fixture's registry, which must not be left
    // pointing to it.
    registry_.Unregister(&other);
}

TEST_F(PpModuleHandlerTest, ALibraryWithoutContextsInitialisesWithoutHandlers)
{
    // The answer "not supported" to the count means no contexts, unlike an engine or latency
    // failure, which makes Initialize fail.
    EXPECT_CALL(*engine_, GetContextCount(_)).WillOnce(Return(kPreProcResultNotSupported));
    EXPECT_EQ(Initialize(), STATUS_SUCCESS);
    EXPECT_EQ(Ask(ContextGuid(1)), STATUS_NOT_SUPPORTED);
}

} // namespace
