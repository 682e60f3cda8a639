// The preprocessing engine over a mock library: context creation and
// configuration, chunks, the latency skip, bursts and flushes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "core/preprocessing/pp_engine.h"
#include "core/preprocessing/pre_proc_log_callbacks.h"
#include "foundation/host_memory.h"
#include "foundation/pool_tags.h"
#include "tests/fixtures/recording_memory_framework.h"
#include "tests/core/preprocessing/preprocessing_fakes.h"

namespace {

using preprocessing_test::MockPreProcDllWrapper;
using ::testing::_;
using ::testing::DoAll;
using ::testing::Invoke;
using ::testing::NiceMock;
using ::testing::Return;
using ::testing::SetArgPointee;

// Handed to each engine at construction and expected back from GetModuleId.
constexpr GUID kVendor = {0x70FC3A9A, 0xD1BE, 0x43F6, {0x97, 0x2C, 0x62, 0xC9, 0x06, 0x2E, 0x26, 0x07}};

// Two 16-bit capture channels at 16 kHz in, one out: 640 and 320 bytes per 10 ms.
constexpr tWAVEFORMATEX kInput{WAVE_FORMAT_PCM, 2, 16000, 64000, 4, 16, 0};
constexpr tWAVEFORMATEX kOutput{WAVE_FORMAT_PCM, 1, 16000, 32000, 2, 16, 0};

// Drives a PpEngine over a mock library whose default answers describe one that works, so each
// test overrides only the call it is about. The wrapper is declared before the engine, so the
// engine can still release its context on destruction.
class PpEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetAllocationMode(GetAllocationMode(), false);
        // The engine asks for this size first and allocates the context itself, before any
        // initialisation call.
        ON_CALL(wrapper_, GetSize(_, _)).WillByDefault(DoAll(SetArgPointee<1>(64u), Return(0)));
        ON_CALL(wrapper_, InitializeWithLog(_, _, _)).WillByDefault(Return(0));
        ON_CALL(wrapper_, SetConfig(_, _, _)).WillByDefault(Return(0));
        // Reads latencyMs_ at the time of the call, so a test has to set it before Initialize.
        ON_CALL(wrapper_, GetLatency(_, _)).WillByDefault(Invoke([this](void*, uint32_t* latency) {
            *latency = latencyMs_;
            return 0;
        }));
        // Every output byte tells which library call made it.
        ON_CALL(wrapper_, Process(_, _, _)).WillByDefault(Invoke([this](void*, const PreProcProcessBlock*, uint8_t* out) {
            // The first call fills its output with 1, the second with 2, and so on. Expected
            // outputs thus show which chunks were kept and which were dropped.
            ++processCalls_;
            std::memset(out, processCalls_, 320);
            return 0;
        }));
        // By default the library has no residual entry, which sends the engine down the path that
        // flushes with silence.
        ON_CALL(wrapper_, GetResidualData(_, _, _)).WillByDefault(Return(kPreProcResultNotSupported));
        ON_CALL(wrapper_, Release(_)).WillByDefault(Return(0));
        ON_CALL(wrapper_, Reset(_)).WillByDefault(Return(0));
    }

    void MakeEngine(uint32_t burstMask = 0)
    {
        // The callback returns a reference to metadata_, so a test can change positions after the
        // engine is built. Assigning over an old engine destroys it, which releases its context
        // before the new one is initialised.
        engine_ = std::make_unique<PpEngine>(&wrapper_, kVendor, burstMask,
                                             [this]() -> const KalvoSpeechMetadataEx& { return metadata_; });
    }

    // Builds a new engine each time. Tests that initialise the same engine twice call
    // engine_->Initialize directly.
    int32_t Initialize(uint32_t burstMask = 0)
    {
        MakeEngine(burstMask);
        return engine_->Initialize(&config_, configuration_, &configurationSize_);
    }

    int32_t Process(uint64_t size, std::vector<uint8_t>* out, uint64_t* consumed)
    {
        // The input is kept in a member so that tests can compare its address with the one the
        // library receives, even after the call.
        capture_.assign(static_cast<size_t>(size), 0x5A);
        return engine_->Process(capture_.data(), &size, out, consumed);
    }

    // The library holds `residual` and hands it out at the flush.
    void ExpectResidualData(const std::vector<uint8_t>& residual)
    {
        // The library counts residual data in output frames of 10 ms: 960 bytes are 3 frames of
        // 320.
        const auto frames = static_cast<uint32_t>(residual.size() / 320);
        // The engine calls twice: first with a null target to learn the count, then with a buffer
        // of its own to fetch the data.
        EXPECT_CALL(wrapper_, GetResidualData(_, nullptr, _)).WillOnce(DoAll(SetArgPointee<2>(frames), Return(0)));
        EXPECT_CALL(wrapper_, GetResidualData(_, ::testing::NotNull(), _))
            .WillOnce(Invoke([residual, frames](void*, uint8_t* target, uint32_t* count) {
                EXPECT_EQ(*count, frames);
                std::copy(residual.begin(), residual.end(), target);
                return 0;
            }));
    }

    // A null input with size 0 marks the end of the stream. The consumed count is not handed on to
    // the test.
    int32_t Flush(std::vector<uint8_t>* out)
    {
        const uint64_t size = 0;
        uint64_t consumed = 99;
        return engine_->Process(nullptr, &size, out, &consumed);
    }

    NiceMock<MockPreProcDllWrapper> wrapper_;
    std::unique_ptr<PpEngine> engine_;
    PreProcConfig config_{0, 0, &kInput, &kOutput, nullptr, 2, 1, 1};
    const uint8_t configuration_[3] = {1, 2, 3};
    const uint32_t configurationSize_ = 3;
    // Zero means that no output is skipped, and also that there is nothing to flush.
    uint32_t latencyMs_ = 0;
    uint8_t processCalls_ = 0;
    KalvoSpeechMetadataEx metadata_{};
    std::vector<uint8_t> capture_;
};

// The pointer handed to the library is already set before initialisation, so the memory is the
// engine's. The same pointer must then reach SetConfig and, at the end, Release.
TEST_F(PpEngineTest, InitialisesAContextInItsOwnMemoryAndConfiguresIt)
{
    void* given = nullptr;
    const PreProcLogCallbacks* callbacks = nullptr;
    EXPECT_CALL(wrapper_, InitializeWithLog(_, &config_, _))
        .WillOnce(Invoke([&](void** context, const PreProcConfig*, const PreProcLogCallbacks* table) {
            given = *context;
            // The table is read after Initialize has returned, so it has to outlive that call.
            callbacks = table;
            return 0;
        }));
    EXPECT_CALL(wrapper_, Initialize(_, _)).Times(0);
    EXPECT_CALL(wrapper_, SetConfig(_, configuration_, 3u)).WillOnce(Invoke([&](void* context, const uint8_t*, uint32_t) {
        EXPECT_EQ(context, given);
        return 0;
    }));
    ASSERT_EQ(Initialize(), 0);
    ASSERT_NE(given, nullptr);
    ASSERT_NE(callbacks, nullptr);
    EXPECT_EQ(callbacks->reserved, 0u);
    EXPECT_EQ(callbacks->log, &PreProcLogCallback);
    EXPECT_EQ(callbacks->vlog, &PreProcVLogCallback);
    EXPECT_EQ(engine_->GetModuleId(), kVendor);

    // Set just before the engine is destroyed, so the release has to come from the destructor.
    EXPECT_CALL(wrapper_, Release(given)).WillOnce(Return(0));
    engine_.reset();
}

// The library may replace the context pointer during initialisation. From then on the engine has
// to pass on the replacement and not the address of its own block.
TEST_F(PpEngineTest, LaterCallsGetThePointerTheLibraryLeftInTheContext)
{
    int replacement = 0;
    EXPECT_CALL(wrapper_, InitializeWithLog(_, _, _)).WillOnce(Invoke([&](void** context, auto, auto) {
        *context = &replacement;
        return 0;
    }));
    EXPECT_CALL(wrapper_, SetConfig(&replacement, _, _)).WillOnce(Return(0));
    EXPECT_CALL(wrapper_, Reset(&replacement)).WillOnce(Return(0));
    // Met when the fixture destroys the engine; the wrapper checks it afterwards, when it is
    // destroyed itself.
    EXPECT_CALL(wrapper_, Release(&replacement)).WillOnce(Return(0));
    ASSERT_EQ(Initialize(), 0);
    EXPECT_EQ(engine_->Reset(), 0);
}

TEST_F(PpEngineTest, FallsBackToThePlainInitialisation)
{
    // Both a missing entry and an ordinary failure, here 9, lead to a second attempt without the
    // log callbacks.
    for (const int32_t withLogResult : {kPreProcResultNotSupported, 9}) {
        ::testing::Mock::VerifyAndClearExpectations(&wrapper_);
        EXPECT_CALL(wrapper_, InitializeWithLog(_, _, _)).WillOnce(Return(withLogResult));
        EXPECT_CALL(wrapper_, Initialize(_, &config_)).WillOnce(Return(0));
        EXPECT_EQ(Initialize(), 0) << withLogResult;
    }
}

// When both attempts fail, the result of the plain one is returned: 8, not 3. There is no context
// to release, and later calls answer 1.
TEST_F(PpEngineTest, FailedPlainInitialisationLeavesNoContext)
{
    EXPECT_CALL(wrapper_, InitializeWithLog(_, _, _)).WillOnce(Return(3));
    EXPECT_CALL(wrapper_, Initialize(_, _)).WillOnce(Return(8));
    EXPECT_CALL(wrapper_, SetConfig(_, _, _)).Times(0);
    EXPECT_CALL(wrapper_, Release(_)).Times(0);
    EXPECT_EQ(Initialize(), 8);
    std::vector<uint8_t> out;
    uint64_t consumed = 0;
    EXPECT_EQ(Process(640, &out, &consumed), 1);
    EXPECT_EQ(engine_->Reset(), 1);
}

// The three answers of GetSize are a failure, a size of zero and one whose top bit is set. Each
// ends with 1, so the library's own code 4 is not passed on, and the context is never initialised.
TEST_F(PpEngineTest, ContextSizeFailuresAnswerOne)
{
    EXPECT_CALL(wrapper_, GetSize(_, _))
        .WillOnce(Return(4))
        .WillOnce(DoAll(SetArgPointee<1>(0u), Return(0)))
        .WillOnce(DoAll(SetArgPointee<1>(0x80000000u), Return(0))); // a negative size cannot be allocated
    EXPECT_CALL(wrapper_, InitializeWithLog(_, _, _)).Times(0);
    EXPECT_EQ(Initialize(), 1);
    EXPECT_EQ(Initialize(), 1);
    EXPECT_EQ(Initialize(), 1);
}

TEST_F(PpEngineTest, FormatsWithoutWholeBytesPer10msAreRefused)
{
    // 50 bytes per second are half a byte per 10 ms, which leaves no whole chunk to work with.
    const tWAVEFORMATEX slow{WAVE_FORMAT_PCM, 1, 25, 50, 2, 16, 0};
    // The formats are checked before the library is asked for anything.
    EXPECT_CALL(wrapper_, GetSize(_, _)).Times(0);
    config_.inputFormat = &slow;
    EXPECT_EQ(Initialize(), 1);
    config_.inputFormat = &kInput;
    // Zero chunks per call would make a chunk of zero bytes, so it is refused even with a good
    // format.
    config_.chunkSize10ms = 0;
    EXPECT_EQ(Initialize(), 1);
    config_.inputFormat = nullptr;
    EXPECT_EQ(Initialize(), 1);
}

// At this point the context already exists, so each failure has to release it. A missing or empty
// configuration answers 2 without reaching SetConfig, while a failure of SetConfig itself is
// returned as it is.
TEST_F(PpEngineTest, ConfigurationFailuresReleaseTheContext)
{
    EXPECT_CALL(wrapper_, SetConfig(_, _, _)).Times(0);
    EXPECT_CALL(wrapper_, Release(_)).WillOnce(Return(0));
    MakeEngine();
    const uint32_t size = 3;
    EXPECT_EQ(engine_->Initialize(&config_, nullptr, &size), 2);
    const uint32_t none = 0;
    ::testing::Mock::VerifyAndClearExpectations(&wrapper_);
    EXPECT_CALL(wrapper_, Release(_)).WillOnce(Return(0));
    EXPECT_EQ(engine_->Initialize(&config_, configuration_, &none), 2);

    ::testing::Mock::VerifyAndClearExpectations(&wrapper_);
    EXPECT_CALL(wrapper_, SetConfig(_, _, _)).WillOnce(Return(6));
    EXPECT_CALL(wrapper_, Release(_)).WillOnce(Return(0));
    EXPECT_EQ(engine_->Initialize(&config_, configuration_, &configurationSize_), 6);
    std::vector<uint8_t> out;
    uint64_t consumed = 0;
    // After the failed configuration the engine has no context and refuses to process.
    EXPECT_EQ(Process(640, &out, &consumed), 1);
}

// One byte short of the 640 of a chunk. The old output and the old count are cleared, so the
// caller cannot mistake them for results.
TEST_F(PpEngineTest, LessThanOneChunkIsRefused)
{
    ASSERT_EQ(Initialize(), 0);
    EXPECT_CALL(wrapper_, Process(_, _, _)).Times(0);
    std::vector<uint8_t> out(5);
    uint64_t consumed = 7;
    EXPECT_EQ(Process(639, &out, &consumed), 2);
    EXPECT_EQ(consumed, 0u);
    EXPECT_TRUE(out.empty());
}

// Of 1600 bytes, two and a half chunks, one call takes only the first 640. The caller moves on by
// the consumed count and calls again.
TEST_F(PpEngineTest, OneChunkPerCallWithTheBlockOfTheCaller)
{
    ASSERT_EQ(Initialize(), 0);
    EXPECT_CALL(wrapper_, Process(_, _, _)).WillOnce(Invoke([this](void*, const PreProcProcessBlock* block, uint8_t* out) {
        // The library reads straight from the caller's buffer, without a copy in between.
        EXPECT_EQ(block->input, capture_.data());
        EXPECT_EQ(block->reserved0 | block->reserved1 | block->reserved2, 0u);
        std::memset(out, 0x33, 320);
        return 0;
    }));
    std::vector<uint8_t> out;
    uint64_t consumed = 0;
    EXPECT_EQ(Process(1600, &out, &consumed), 0);
    EXPECT_EQ(consumed, 640u);
    EXPECT_EQ(out, std::vector<uint8_t>(320, 0x33));
}

// The library's code is returned unchanged, and a consumed count of 0 tells the caller that the
// chunk was not taken.
TEST_F(PpEngineTest, LibraryFailureConsumesNothing)
{
    ASSERT_EQ(Initialize(), 0);
    EXPECT_CALL(wrapper_, Process(_, _, _)).WillOnce(Return(-7));
    std::vector<uint8_t> out;
    uint64_t consumed = 0;
    EXPECT_EQ(Process(640, &out, &consumed), -7);
    EXPECT_EQ(consumed, 0u);
    EXPECT_TRUE(out.empty());
}

// The output runs at 32 bytes per millisecond, so 15 ms are 480 bytes. The first chunk's 320 are
// dropped whole, then 160 of the second, which leaves 160 bytes of value 2. The third comes out
// complete.
TEST_F(PpEngineTest, TheLatencyIsDroppedFromTheFirstOutputOfEachStream)
{
    latencyMs_ = 15; // 480 output bytes
    ASSERT_EQ(Initialize(), 0);
    std::vector<uint8_t> out;
    uint64_t consumed = 0;
    EXPECT_EQ(Process(640, &out, &consumed), 0);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(consumed, 640u);
    EXPECT_EQ(Process(640, &out, &consumed), 0);
    EXPECT_EQ(out, std::vector<uint8_t>(160, 2));
    EXPECT_EQ(Process(640, &out, &consumed), 0);
    EXPECT_EQ(out, std::vector<uint8_t>(320, 3));

    // A reset starts a new stream, so the skip begins again from the full 480 bytes.
    ASSERT_EQ(engine_->Reset(), 0);
    EXPECT_EQ(Process(640, &out, &consumed), 0);
    EXPECT_TRUE(out.empty());
}

// A latency of 20 ms delays the output by two chunks, so two chunks of silence push the rest out
// of the library. The first three calls made values 1 to 3; the flush returns 4 and 5.
TEST_F(PpEngineTest, FlushWithoutResidualEntryFeedsSilenceForTheLatency)
{
    latencyMs_ = 20;
    ASSERT_EQ(Initialize(), 0);
    std::vector<uint8_t> out;
    uint64_t consumed = 0;
    for (int chunk = 0; chunk < 3; ++chunk) {
        ASSERT_EQ(Process(640, &out, &consumed), 0);
    }
    // Chunks one and two were skipped as latency and each call replaces the output, so only the
    // third chunk is in it.
    ASSERT_EQ(out.size(), 320u);

    EXPECT_CALL(wrapper_, Process(_, _, _))
        .Times(2)
        .WillRepeatedly(Invoke([this](void*, const PreProcProcessBlock* block, uint8_t* target) {
            // The silence has to be a whole input chunk of 640 zero bytes, not one of output size.
            EXPECT_EQ(std::vector<uint8_t>(block->input, block->input + 640), std::vector<uint8_t>(640, 0));
            std::memset(target, ++processCalls_, 320);
            return 0;
        }));
    EXPECT_EQ(Flush(&out), 0);
    // Filled in place: GCC 12 at -O3 warns falsely (-Warray-bounds) on inserting 320 more.
    std::vector<uint8_t> expected(640, 4);
    std::fill(expected.begin() + 320, expected.end(), 5);
    EXPECT_EQ(out, expected);
}

// The first silent chunk succeeds and the second fails with 12. The output already gathered is
// thrown away, so a failed flush never returns part of the tail.
TEST_F(PpEngineTest, FailedSilenceChunkEmptiesTheFlush)
{
    latencyMs_ = 20;
    ASSERT_EQ(Initialize(), 0);
    std::vector<uint8_t> out;
    uint64_t consumed = 0;
    for (int chunk = 0; chunk < 3; ++chunk) {
        ASSERT_EQ(Process(640, &out, &consumed), 0);
    }
    EXPECT_CALL(wrapper_, Process(_, _, _)).WillOnce(Return(0)).WillOnce(Return(12));
    EXPECT_EQ(Flush(&out), 12);
    EXPECT_TRUE(out.empty());
}

// A flush answers 1 when no chunk was processed since the start or the last reset, and also when
// the latency is zero. In neither case is the library asked for residual data.
TEST_F(PpEngineTest, NothingToFlushBeforeAnyOutputOrWithoutLatency)
{
    latencyMs_ = 10;
    ASSERT_EQ(Initialize(), 0);
    std::vector<uint8_t> out;
    uint64_t consumed = 0;
    EXPECT_CALL(wrapper_, GetResidualData(_, _, _)).Times(0);
    EXPECT_EQ(Flush(&out), 1);
    ASSERT_EQ(Process(640, &out, &consumed), 0);
    ASSERT_EQ(Process(640, &out, &consumed), 0);
    // The reset forgets the two chunks above, so the next flush has nothing to end.
    ASSERT_EQ(engine_->Reset(), 0);
    EXPECT_EQ(Flush(&out), 1);

    latencyMs_ = 0;
    ASSERT_EQ(Initialize(), 0);
    ASSERT_EQ(Process(640, &out, &consumed), 0);
    EXPECT_EQ(Flush(&out), 1);
}

// Residual data is preferred to silence, so Process must not be called. All three frames are
// returned although the latency is only one: the library decides how much is left.
TEST_F(PpEngineTest, FlushTakesTheResidualDataWhenTheLibraryHasIt)
{
    latencyMs_ = 10;
    ASSERT_EQ(Initialize(), 0);
    std::vector<uint8_t> out;
    uint64_t consumed = 0;
    ASSERT_EQ(Process(640, &out, &consumed), 0);
    ASSERT_EQ(Process(640, &out, &consumed), 0);
    ExpectResidualData(std::vector<uint8_t>(960, 0x77));
    EXPECT_CALL(wrapper_, Process(_, _, _)).Times(0);
    EXPECT_EQ(Flush(&out), 0);
    EXPECT_EQ(out, std::vector<uint8_t>(960, 0x77));

    ::testing::Mock::VerifyAndClearExpectations(&wrapper_);
    // With a count of zero the engine must not fetch. Only the null-target query is expected here,
    // so a second call would fail the test. An empty tail is a success, not an error.
    EXPECT_CALL(wrapper_, GetResidualData(_, nullptr, _)).WillOnce(DoAll(SetArgPointee<2>(0u), Return(0)));
    EXPECT_EQ(Flush(&out), 0);
    EXPECT_TRUE(out.empty());
}

// A stream that ends before the library gave out its whole latency: the
// flush starts with what is left of the delayed start, which is dropped.
TEST_F(PpEngineTest, AFlushWithinTheLatencyDropsTheRestOfTheDelayedStart)
{
    // The latency is 640 bytes, and the single chunk covers 320 of them. The other 320 are taken
    // from the front of the residual data: its zeros go, and the 320 bytes of 0x55 stay.
    latencyMs_ = 20;
    ASSERT_EQ(Initialize(), 0);
    std::vector<uint8_t> out;
    uint64_t consumed = 0;
    ASSERT_EQ(Process(640, &out, &consumed), 0);
    ASSERT_TRUE(out.empty()) << "half the latency is skipped";
    std::vector<uint8_t> residual(640, 0x55);
    std::fill(residual.begin(), residual.begin() + 320, 0);
    ExpectResidualData(residual);
    EXPECT_EQ(Flush(&out), 0);
    EXPECT_EQ(out, std::vector<uint8_t>(320, 0x55));
}

// At 32 bytes per millisecond this latency would be more bytes than 32 bits can hold. The engine
// skips nothing and has nothing to flush, instead of swallowing the whole stream.
TEST_F(PpEngineTest, AnImpossibleLatencyIsTreatedAsNone)
{
    latencyMs_ = 0xFFFFFFFFu;
    ASSERT_EQ(Initialize(), 0);
    std::vector<uint8_t> out;
    uint64_t consumed = 0;
    ASSERT_EQ(Process(640, &out, &consumed), 0);
    EXPECT_EQ(out.size(), 320u);
    EXPECT_EQ(Flush(&out), 1);
}

// The failed query does not fail Initialize, and the stream starts at once. GetLatency still
// passes the library's code 3 to the caller.
TEST_F(PpEngineTest, AFailingLatencyQueryMeansNoSkip)
{
    ON_CALL(wrapper_, GetLatency(_, _)).WillByDefault(Return(3));
    ASSERT_EQ(Initialize(), 0);
    std::vector<uint8_t> out;
    uint64_t consumed = 0;
    ASSERT_EQ(Process(640, &out, &consumed), 0);
    EXPECT_EQ(out.size(), 320u);
    uint32_t latency = 0;
    EXPECT_EQ(engine_->GetLatency(&latency), 3);
}

// The positions are byte offsets into the capture, as the metadata gives them; burst tells whether
// the first call may hand over the whole buffer.
struct BurstCase {
    const char* name;
    uint64_t keyPhraseStart;
    uint64_t commandStart;
    bool burst;
};

class PpEngineBurstOnKeyPhrase : public PpEngineTest, public ::testing::WithParamInterface<BurstCase> {};

TEST_P(PpEngineBurstOnKeyPhrase, DecidesOnTheFirstChunkOfTheStream)
{
    metadata_.KeyPhraseStart = GetParam().keyPhraseStart;
    metadata_.CommandStart = GetParam().commandStart;
    // Mask 2 makes the burst depend on the key phrase positions.
    ASSERT_EQ(Initialize(2), 0);
    PreProcBurstParams seen{};
    EXPECT_CALL(wrapper_, BurstProcess(_, _, _))
        .Times(GetParam().burst ? 1 : 0)
        .WillRepeatedly(Invoke([&](void*, const PreProcBurstParams* params, uint8_t* out) {
            seen = *params;
            std::memset(out, 0x44, 100 * 320);
            return 0;
        }));
    std::vector<uint8_t> out;
    uint64_t consumed = 0;
    ASSERT_EQ(Process(64000, &out, &consumed), 0);
    if (GetParam().burst) {
        EXPECT_EQ(consumed, 64000u);
        EXPECT_EQ(out.size(), 32000u);
        // Everything is counted in input chunks of 640 bytes: 64000 / 640 = 100 frames, with the
        // onset at 32000 / 640 = 50 and the end at 48000 / 640 = 75.
        EXPECT_EQ(seen.frames, 100u);
        EXPECT_EQ(seen.onset10ms, 50u);
        EXPECT_EQ(seen.end10ms, 75u);
        EXPECT_EQ(seen.block.input, capture_.data());
        EXPECT_EQ(seen.reserved, 0u);
    } else {
        EXPECT_EQ(consumed, 640u);
        EXPECT_EQ(out.size(), 320u);
    }
    // Later chunks of the stream never burst.
    ASSERT_EQ(Process(64000, &out, &consumed), 0);
    // Holds in the cases that did not burst as well: the decision is made once, on the first call
    // of a stream.
    EXPECT_EQ(consumed, 640u);
}

// The key phrase has to start at byte 32000 or later, which is half a second at 64000 bytes per
// second. The command start must lie after it and before the end of the 64000 bytes; a value equal
// to either limit is refused.
INSTANTIATE_TEST_SUITE_P(Cases, PpEngineBurstOnKeyPhrase,
                         ::testing::Values(BurstCase{"HalfASecondIn", 32000, 48000, true},
                                           BurstCase{"JustTooEarly", 31999, 48000, false},
                                           BurstCase{"EndAtTheBufferEnd", 32000, 64000, false},
                                           BurstCase{"EndBeforeBegin", 32000, 32000, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Mask 1 bursts on the first call of each stream and ignores the metadata, so the library is told
// that there are no positions.
TEST_F(PpEngineTest, BurstMaskOneBurstsOncePerStreamWithoutPositions)
{
    ASSERT_EQ(Initialize(1), 0);
    std::vector<PreProcBurstParams> bursts;
    ON_CALL(wrapper_, BurstProcess(_, _, _)).WillByDefault(Invoke([&](void*, const PreProcBurstParams* params, uint8_t*) {
        bursts.push_back(*params);
        return 0;
    }));
    std::vector<uint8_t> out;
    uint64_t consumed = 0;
    ASSERT_EQ(Process(1650, &out, &consumed), 0);
    // 1650 bytes hold two whole chunks, 1280 bytes; the other 370 are left to the caller.
    EXPECT_EQ(consumed, 1280u); // whole 10-ms frames only
    EXPECT_EQ(out.size(), 640u);
    ASSERT_EQ(Process(1650, &out, &consumed), 0);
    // The same input a second time yields one ordinary chunk, because the stream has had its
    // burst.
    EXPECT_EQ(consumed, 640u);
    ASSERT_EQ(engine_->Reset(), 0);
    ASSERT_EQ(Process(640, &out, &consumed), 0);
    ASSERT_EQ(bursts.size(), 2u);
    EXPECT_EQ(bursts[0].frames, 2u);
    EXPECT_EQ(bursts[0].onset10ms, kPreProcNoPosition);
    EXPECT_EQ(bursts[0].end10ms, kPreProcNoPosition);
    // After the reset even a single chunk goes through the burst entry.
    EXPECT_EQ(bursts[1].frames, 1u);
}

// The burst's failure is not reported. The first chunk goes through Process instead, which the
// fill value 1 shows, and the caller goes on from byte 640.
TEST_F(PpEngineTest, AFailedBurstFallsBackToOneChunk)
{
    ASSERT_EQ(Initialize(1), 0);
    EXPECT_CALL(wrapper_, BurstProcess(_, _, _)).WillOnce(Return(9));
    std::vector<uint8_t> out;
    uint64_t consumed = 0;
    EXPECT_EQ(Process(6400, &out, &consumed), 0);
    EXPECT_EQ(consumed, 640u);
    EXPECT_EQ(out, std::vector<uint8_t>(320, 1));
}

// Mask 3 contains both bits and still does not burst, so the mask is treated as a value and not as
// a set of flags.
TEST_F(PpEngineTest, OtherMasksNeverBurst)
{
    for (const uint32_t mask : {0u, 3u, 0x10u}) {
        ASSERT_EQ(Initialize(mask), 0);
        // These positions would burst under mask 2, so only the mask can be the reason that
        // nothing does.
        metadata_.KeyPhraseStart = 32000;
        metadata_.CommandStart = 48000;
        EXPECT_CALL(wrapper_, BurstProcess(_, _, _)).Times(0);
        std::vector<uint8_t> out;
        uint64_t consumed = 0;
        ASSERT_EQ(Process(64000, &out, &consumed), 0);
        EXPECT_EQ(consumed, 640u) << mask;
    }
}

TEST_F(PpEngineTest, ContextAccessorsForwardToTheLibrary)
{
    void* given = nullptr;
    EXPECT_CALL(wrapper_, InitializeWithLog(_, _, _)).WillOnce(Invoke([&](void** context, auto, auto) {
        given = *context;
        return 0;
    }));
    ASSERT_EQ(Initialize(), 0);
    const GUID id = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    uint8_t buffer[8] = {};
    uint32_t size = sizeof(buffer);
    EXPECT_CALL(wrapper_, GetContextCount(given, _)).WillOnce(DoAll(SetArgPointee<1>(2u), Return(0)));
    EXPECT_CALL(wrapper_, GetContextId(given, 1u, _)).WillOnce(DoAll(SetArgPointee<2>(id), Return(0)));
    // The caller's buffer and size pointer are passed straight through, so the library can report
    // a needed size, and its result code comes back unchanged.
    EXPECT_CALL(wrapper_, GetContext(given, id, buffer, &size)).WillOnce(Return(kPreProcResultBufferTooSmall));
    uint32_t count = 0;
    EXPECT_EQ(engine_->GetContextCount(&count), 0);
    EXPECT_EQ(count, 2u);
    GUID read{};
    EXPECT_EQ(engine_->GetContextId(1, &read), 0);
    EXPECT_EQ(read, id);
    EXPECT_EQ(engine_->GetContext(&id, buffer, &size), kPreProcResultBufferTooSmall);
}

// The single release has to come from the second Initialize. That one fails and leaves no context,
// so neither the accessors nor the destructor may reach the library with the old pointer.
TEST_F(PpEngineTest, ReleasesOnceAndAnswersOneWithoutAContext)
{
    EXPECT_CALL(wrapper_, Release(_)).Times(1).WillOnce(Return(0));
    ASSERT_EQ(Initialize(), 0);
    // A second initialisation releases the first context first; this one fails.
    EXPECT_CALL(wrapper_, GetSize(_, _)).WillOnce(Return(4));
    EXPECT_EQ(engine_->Initialize(&config_, configuration_, &configurationSize_), 1);
    uint32_t value = 0;
    GUID id{};
    // Without a context each accessor answers 1 on its own.
    EXPECT_EQ(engine_->GetContextCount(&value), 1);
    EXPECT_EQ(engine_->GetContextId(0, &id), 1);
    EXPECT_EQ(engine_->GetContext(&id, nullptr, &value), 1);
    EXPECT_EQ(engine_->GetLatency(&value), 1);
    engine_.reset();
}

} // namespace

namespace {

// Watches the allocations themselves: one live block while the engine exists, exactly as large as
// GetSize asked for, and none once it is destroyed.
TEST(PpEngineContextMemory, IsANonPagedNoExecuteBlockTaggedForTheLibrary)
{
    fixtures::RecordingMemoryFramework framework;
    NiceMock<MockPreProcDllWrapper> wrapper;
    ON_CALL(wrapper, GetSize(_, _)).WillByDefault(DoAll(SetArgPointee<1>(96u), Return(0)));
    ON_CALL(wrapper, InitializeWithLog(_, _, _)).WillByDefault(Return(0));
    ON_CALL(wrapper, SetConfig(_, _, _)).WillByDefault(Return(0));
    const PreProcConfig config{0, 0, &kInput, &kOutput, nullptr, 2, 1, 1};
    const uint8_t data[1] = {1};
    const uint32_t size = 1;
    {
        // The inner scope ends the engine's life before the check that no block is left.
        PpEngine engine(&wrapper, kVendor, 0, nullptr);
        ASSERT_EQ(engine.Initialize(&config, data, &size), 0);
        const auto live = framework.Live();
        ASSERT_EQ(live.size(), 1u);
        EXPECT_EQ(live[0].poolType, kPoolTypeNonPagedNx);
        EXPECT_EQ(live[0].tag, MakePoolTag("QVpp"));
        EXPECT_EQ(live[0].size, 96u);
    }
    EXPECT_TRUE(framework.Live().empty());

    // From here on allocation is refused. Initialize has to answer 1 without handing the library a
    // context that has no memory.
    framework.RefuseFrom(0, STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_CALL(wrapper, InitializeWithLog(_, _, _)).Times(0);
    PpEngine refused(&wrapper, kVendor, 0, nullptr);
    EXPECT_EQ(refused.Initialize(&config, data, &size), 1);
}

} // namespace
