/*
 * Checks how SignalLevelDetector turns chunks of little-endian PCM samples into changes between
 * silence and non-silence. Samples enter through AddSample or AddSamples, and Update then closes
 * the chunk, judges its mean magnitude against the threshold and counts runs of loud or quiet
 * chunks until a stability is reached. A width has to be set before the samples it describes,
 * since it decides which bytes are judged. Tests of a single chunk use stabilities of 1, so that
 * the result of Update is directly the verdict on that chunk. Longer runs test the counts, the
 * reported position and what Reset keeps.
 */
#include "core/reference/signal_level_detector.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

namespace {

// A fraction of 16-bit full scale: 0.001 * 32767 is 32.767, so 33 is the smallest integer mean
// that is loud and 32 the largest that is quiet.
constexpr float kThreshold = 0.001f;

// Feeds one chunk of 16-bit samples of the given values and closes it.
bool FeedChunk(SignalLevelDetector& detector, const std::vector<int16_t>& values, uint64_t position,
               SignalLevel& level, uint64_t& changePosition)
{
    // No width is set here, so callers rely on a new detector reading 16-bit samples.
    for (int16_t value : values) {
        // Low byte first: -33 is 0xFFDF and becomes DF FF. The sample has a heap block of its own,
        // so a read past its two bytes leaves the block.
        std::vector<uint8_t> sample{static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>((value >> 8) & 0xFF)};
        const uint8_t* pointer = sample.data();
        detector.AddSample(pointer);
    }
    // Update ends the chunk, so the next call starts a new mean. The two output arguments keep the
    // caller's values when the level does not change.
    return detector.Update(position, level, changePosition);
}

// Feeds 160 equal samples, so the chunk's mean is simply the magnitude of value, whatever its
// sign.
bool FeedLevel(SignalLevelDetector& detector, int16_t value, uint64_t position, SignalLevel& level,
               uint64_t& changePosition)
{
    return FeedChunk(detector, std::vector<int16_t>(160, value), position, level, changePosition);
}

struct MeanCase {
    std::vector<int16_t> samples;
    bool loud;
};

// Found by GoogleTest through the argument's namespace to name a failing case. It reads front(),
// so a case needs at least one sample.
void PrintTo(const MeanCase& c, std::ostream* os)
{
    *os << "mean case of " << c.samples.size() << " samples, first " << c.samples.front() << (c.loud ? ", loud" : ", quiet");
}

class SignalLevelThresholdTest : public ::testing::TestWithParam<MeanCase> {};

TEST_P(SignalLevelThresholdTest, ChunkIsLoudOnlyWhenItsIntegerMeanExceedsTheThreshold)
{
    // From silence with a stability of 1, a single loud chunk changes the level and a quiet one
    // does not.
    SignalLevelDetector detector(SignalLevel::Silence, kThreshold, 1, 1);
    SignalLevel level = SignalLevel::Silence;
    // A value no chunk uses as its position, to show that a quiet chunk leaves the output alone.
    uint64_t changePosition = 99;
    const bool changed = FeedChunk(detector, GetParam().samples, 7, level, changePosition);
    EXPECT_EQ(changed, GetParam().loud);
    EXPECT_EQ(level, GetParam().loud ? SignalLevel::NonSilence : SignalLevel::Silence);
    EXPECT_EQ(changePosition, GetParam().loud ? 7u : 99u);
}

// Magnitudes are averaged, not signed values: -33, 33, -33 would otherwise give -11. The division
// drops the fraction: 99 / 3 is 33 and loud, while 98 / 3 is 32.67 and becomes 32; rounding to the
// nearest would make it loud.
INSTANTIATE_TEST_SUITE_P(Means, SignalLevelThresholdTest,
                         ::testing::Values(MeanCase{{33, 33, 33}, true}, MeanCase{{32, 32, 32}, false},
                                           MeanCase{{-33, 33, -33}, true},
                                           // mean 32.5 truncates to 32: quiet
                                           MeanCase{{32, 33}, false}, MeanCase{{-32768}, true},
                                           MeanCase{{0, 0, 99}, true}, MeanCase{{0, 0, 98}, false}));

// One sample as raw little-endian bytes, so its last two bytes form the 16-bit value that is
// judged.
struct WidthCase {
    // In bytes, and equal to sample.size().
    uint8_t width;
    std::vector<uint8_t> sample; // exactly one sample of that width
    bool loud;
};

void PrintTo(const WidthCase& c, std::ostream* os)
{
    *os << "width " << unsigned(c.width) << ", high byte " << unsigned(c.sample.back()) << (c.loud ? ", loud" : ", quiet");
}

class SignalLevelWidthTest : public ::testing::TestWithParam<WidthCase> {};

TEST_P(SignalLevelWidthTest, JudgesTheMostSignificantBytesWithoutReadingPastTheSample)
{
    SignalLevelDetector detector(SignalLevel::Silence, kThreshold, 1, 1);
    detector.SetSampleWidth(GetParam().width);
    // A heap block of exactly one sample: a read past it fails under asan.
    std::vector<uint8_t> sample = GetParam().sample;
    const uint8_t* pointer = sample.data();
    detector.AddSample(pointer);
    SignalLevel level = SignalLevel::Silence;
    uint64_t changePosition = 0;
    EXPECT_EQ(detector.Update(0, level, changePosition), GetParam().loud);
}

TEST_P(SignalLevelWidthTest, ABlockOfSamplesIsJudgedLikeTheSamplesOneByOne)
{
    SignalLevelDetector detector(SignalLevel::Silence, kThreshold, 1, 1);
    detector.SetSampleWidth(GetParam().width);
    // Three copies in a heap block of exactly their size (a read past it fails
    // under asan): their mean is the sample's own value.
    std::vector<uint8_t> block;
    // The quiet cases check the count too: 3 * 32 is 96, which would be loud if the block counted
    // as one sample, but 96 / 3 is 32.
    for (int i = 0; i < 3; ++i) {
        block.insert(block.end(), GetParam().sample.begin(), GetParam().sample.end());
    }
    // The width goes in with the block as well as through SetSampleWidth, and both have to agree
    // with the data.
    detector.AddSamples(block.data(), block.size(), GetParam().width);
    SignalLevel level = SignalLevel::Silence;
    uint64_t changePosition = 0;
    EXPECT_EQ(detector.Update(0, level, changePosition), GetParam().loud);
}

// Each pair differs in the judged bytes, not in the filler: FF 21 00 gives 0x0021, or 33, and FF
// 20 00 gives 32. With a width of 1 the byte is shifted up, so 0x01 becomes 0x0100.
INSTANTIATE_TEST_SUITE_P(
    Widths, SignalLevelWidthTest,
    ::testing::Values(WidthCase{2, {0x21, 0x00}, true},             // 33
                      WidthCase{2, {0x20, 0x00}, false},            // 32
                      WidthCase{3, {0xFF, 0x21, 0x00}, true},       // high bytes 33
                      WidthCase{3, {0xFF, 0x20, 0x00}, false},      // high bytes 32; low byte ignored
                      WidthCase{4, {0x00, 0x7F, 0x00, 0x00}, false}, // loud only in the low bytes
                      WidthCase{4, {0x00, 0x00, 0x00, 0x80}, true},  // -2^31 adds 32768
                      WidthCase{1, {0x01}, true},                    // the one byte is the high byte: 256
                      WidthCase{1, {0x00}, false}));

TEST(SignalLevelDetectorTest, MinusTwoToTheThirtyFirstCountsAsFullScale)
{
    // Mean of 32768 and 0 is 16384: far above any threshold below 0.5.
    SignalLevelDetector detector(SignalLevel::Silence, 0.49f, 1, 1);
    detector.SetSampleWidth(4);
    // The top two bytes are 0x8000, or -32768. Its magnitude does not fit in int16_t, so it has to
    // be taken in a wider type; the zero sample then halves it.
    std::vector<uint8_t> loud{0x00, 0x00, 0x00, 0x80};
    std::vector<uint8_t> zero{0x00, 0x00, 0x00, 0x00};
    const uint8_t* pointer = loud.data();
    detector.AddSample(pointer);
    pointer = zero.data();
    detector.AddSample(pointer);
    SignalLevel level = SignalLevel::Silence;
    uint64_t changePosition = 0;
    EXPECT_TRUE(detector.Update(0, level, changePosition)) << "16384 / 32767 > 0.49 only if -2^31 adds 32768";
}

// A detector that adds samples only one at a time still takes a block: it
// gets each whole sample of it, in order.
TEST(SignalLevelDetectorTest, ADetectorWithoutABlockFormGetsTheBlockSampleBySample)
{
    // Leaves AddSamples alone, so the call below runs the interface's own version, which has to
    // split the block and call AddSample.
    class SampleByteRecorder : public ISignalLevelDetector {
    public:
        void SetSampleWidth(const uint8_t&) override {}
        // Reads without a null check, so a null block passed on to it would crash the test.
        void AddSample(const uint8_t* const& sample) override { firstBytes.push_back(*sample); }
        bool Update(const uint64_t&, SignalLevel&, uint64_t&) override { return false; }
        void Reset() override {}
        std::vector<uint8_t> firstBytes;
    };
    SampleByteRecorder recorder;
    ISignalLevelDetector& detector = recorder;
    // Ten bytes at a width of 3 hold three whole samples, starting at offsets 0, 3 and 6. A wrong
    // step would record a zero or the trailing 9.
    const std::vector<uint8_t> block = {1, 0, 0, 2, 0, 0, 3, 0, 0, 9};
    detector.AddSamples(block.data(), block.size(), 3);
    EXPECT_EQ(recorder.firstBytes, (std::vector<uint8_t>{1, 2, 3})) << "the byte after the last whole sample is not one";
    // Six bytes would be two samples, so the size alone does not stop the call; the null pointer
    // has to.
    detector.AddSamples(nullptr, 6, 3);
    EXPECT_EQ(recorder.firstBytes.size(), 3u);
}

TEST(SignalLevelDetectorTest, ABlockAddsEachOfItsSamplesToTheChunksMean)
{
    // 16-bit samples 99, 0, 0 and 0, 0, 0: means 33 (loud) and 0, so the
    // block's samples count one by one, not as one sample.
    SignalLevelDetector detector(SignalLevel::Silence, kThreshold, 1, 1);
    detector.SetSampleWidth(2);
    const std::vector<uint8_t> loud = {99, 0, 0, 0, 0, 0};
    detector.AddSamples(loud.data(), loud.size(), 2);
    SignalLevel level = SignalLevel::Silence;
    uint64_t changePosition = 0;
    EXPECT_TRUE(detector.Update(160, level, changePosition));
    EXPECT_EQ(changePosition, 160u);
    // 98 / 3 truncates to 32, which is quiet; counted as one sample, 98 would be loud.
    const std::vector<uint8_t> quiet = {98, 0, 0, 0, 0, 0};
    detector.AddSamples(quiet.data(), quiet.size(), 2);
    EXPECT_TRUE(detector.Update(320, level, changePosition));
    EXPECT_EQ(level, SignalLevel::Silence);
    // A null block adds nothing: the next Update has no samples.
    detector.AddSamples(nullptr, 6, 2);
    EXPECT_FALSE(detector.Update(480, level, changePosition));
}

TEST(SignalLevelDetectorTest, ZeroWidthSamplesAreNotRead)
{
    SignalLevelDetector detector(SignalLevel::Silence, kThreshold, 1, 1);
    detector.SetSampleWidth(0);
    std::vector<uint8_t> empty;
    // Gives the empty vector storage, so that data() is not null and the width of zero, not the
    // null check, has to keep the sample out.
    empty.reserve(1);
    const uint8_t* pointer = empty.data();
    detector.AddSample(pointer);
    SignalLevel level = SignalLevel::Silence;
    uint64_t changePosition = 0;
    EXPECT_FALSE(detector.Update(0, level, changePosition)) << "nothing was added to the chunk";
}

TEST(SignalLevelDetectorTest, RisesOnlyAfterTheStableRunWithThatChunksPosition)
{
    // The third argument is the run of quiet chunks needed to fall, the fourth the run of loud
    // chunks needed to rise.
    SignalLevelDetector detector(SignalLevel::Silence, kThreshold, 100, 5);
    SignalLevel level = SignalLevel::Silence;
    uint64_t changePosition = 0;
    uint64_t position = 0;
    int changes = 0;
    for (int i = 0; i < 4; ++i, position += 160) {
        // Update's bool adds 1 for each reported change.
        changes += FeedLevel(detector, 1000, position, level, changePosition);
    }
    changes += FeedLevel(detector, 0, position, level, changePosition); // restarts the count
    position += 160;
    for (int i = 0; i < 4; ++i, position += 160) {
        changes += FeedLevel(detector, 1000, position, level, changePosition);
    }
    EXPECT_EQ(changes, 0);
    // Four loud chunks and a quiet one end at 800, and four more loud ones at 1440. The change is
    // reported there, at the chunk that completes the run, not at 800 where the run began.
    const uint64_t fifth = position;
    EXPECT_TRUE(FeedLevel(detector, 1000, fifth, level, changePosition));
    EXPECT_EQ(level, SignalLevel::NonSilence);
    EXPECT_EQ(changePosition, fifth);
    EXPECT_FALSE(FeedLevel(detector, 1000, fifth + 160, level, changePosition)) << "reported once";
}

TEST(SignalLevelDetectorTest, FallsOnTheHundredthQuietChunk)
{
    SignalLevelDetector detector(SignalLevel::NonSilence, kThreshold, 100, 5);
    SignalLevel level = SignalLevel::NonSilence;
    uint64_t changePosition = 0;
    for (uint64_t i = 0; i < 99; ++i) {
        ASSERT_FALSE(FeedLevel(detector, 3, i * 160, level, changePosition)) << "chunk " << i;
    }
    // No change is reported, as the level is already non-silence, but the 99 quiet chunks before
    // it no longer count.
    EXPECT_FALSE(FeedLevel(detector, 5000, 99 * 160, level, changePosition)) << "a loud chunk restarts the count";
    for (uint64_t i = 0; i < 99; ++i) {
        ASSERT_FALSE(FeedLevel(detector, 3, (100 + i) * 160, level, changePosition));
    }
    // Chunks 100 to 198 are 99 quiet ones, so chunk 199 is the hundredth in a row.
    EXPECT_TRUE(FeedLevel(detector, 3, 199 * 160, level, changePosition));
    EXPECT_EQ(level, SignalLevel::Silence);
    EXPECT_EQ(changePosition, 199u * 160u);
}

// The parameter serves as both stabilities, quiet and loud.
class SignalLevelStabilityTest : public ::testing::TestWithParam<uint32_t> {};

// A stability of 0 behaves like 1: it neither blocks a change nor reports one without a chunk of
// the other kind.
TEST_P(SignalLevelStabilityTest, StabilityOfZeroOrOneChangesOnTheFirstChunkOfTheOtherKind)
{
    SignalLevelDetector detector(SignalLevel::Silence, kThreshold, GetParam(), GetParam());
    SignalLevel level = SignalLevel::Silence;
    uint64_t changePosition = 0;
    EXPECT_TRUE(FeedLevel(detector, 1000, 160, level, changePosition));
    EXPECT_EQ(level, SignalLevel::NonSilence);
    EXPECT_FALSE(FeedLevel(detector, 1000, 320, level, changePosition));
    EXPECT_TRUE(FeedLevel(detector, 0, 480, level, changePosition));
    EXPECT_EQ(level, SignalLevel::Silence);
    EXPECT_EQ(changePosition, 480u);
}

INSTANTIATE_TEST_SUITE_P(Stabilities, SignalLevelStabilityTest, ::testing::Values(0u, 1u));

TEST(SignalLevelDetectorTest, UpdateWithoutSamplesChangesNothing)
{
    SignalLevelDetector detector(SignalLevel::Silence, kThreshold, 1, 1);
    SignalLevel level = SignalLevel::Silence;
    uint64_t changePosition = 5;
    // A named null pointer, passed as a sample at the default width, so the null check alone keeps
    // it out of the chunk.
    const uint8_t* none = nullptr;
    detector.AddSample(none); // ignored
    EXPECT_FALSE(detector.Update(10, level, changePosition));
    EXPECT_EQ(changePosition, 5u);
    // The empty chunk left no trace: a loud chunk still changes the level.
    EXPECT_TRUE(FeedLevel(detector, 1000, 20, level, changePosition));
}

TEST(SignalLevelDetectorTest, ResetRestoresLevelAndCountsButKeepsTheSampleWidth)
{
    SignalLevelDetector detector(SignalLevel::Silence, kThreshold, 3, 3);
    SignalLevel level = SignalLevel::Silence;
    uint64_t changePosition = 0;
    for (int i = 0; i < 3; ++i) {
        FeedLevel(detector, 1000, 0, level, changePosition);
    }
    ASSERT_EQ(level, SignalLevel::NonSilence);
    FeedLevel(detector, 0, 0, level, changePosition); // one quiet chunk counted
    // The bytes are 0x1000, or 4096, which is loud. The temporary vector lives until the end of
    // the statement, long enough for the call.
    detector.AddSample(std::vector<uint8_t>{0x00, 0x10}.data()); // an open chunk
    detector.Reset();
    EXPECT_FALSE(detector.Update(0, level, changePosition)) << "the open chunk is gone";

    // Back at silence with no counts: two loud chunks do not reach three.
    EXPECT_FALSE(FeedLevel(detector, 1000, 0, level, changePosition));
    // Also shows that the open chunk was dropped: had its loud sample survived the reset, the
    // Update after Reset would have counted it, and this chunk would be the third.
    EXPECT_FALSE(FeedLevel(detector, 1000, 0, level, changePosition));
    EXPECT_TRUE(FeedLevel(detector, 1000, 0, level, changePosition));

    // The width survives a reset: a 32-bit sample loud only in its low bytes stays quiet.
    SignalLevelDetector wide(SignalLevel::Silence, kThreshold, 1, 1);
    wide.SetSampleWidth(4);
    // Reset comes between setting the width and adding the sample. Read as 16 bits, the first two
    // bytes below would be 0x7F00, or 32512, and loud.
    wide.Reset();
    std::vector<uint8_t> sample{0x00, 0x7F, 0x00, 0x00};
    const uint8_t* pointer = sample.data();
    wide.AddSample(pointer);
    EXPECT_FALSE(wide.Update(0, level, changePosition));
}

} // namespace
