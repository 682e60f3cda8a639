#include "core/pipeline/speech_room_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "core/buffers/circular_buffer.h"
#include "foundation/host_memory.h"
#include "tests/core/pipeline/pipeline_fakes.h"

using namespace pipeline_test;
using testing::NiceMock;
using testing::Return;

namespace {

// Three channels of 16 bits in the capture, one in each module's ring.
constexpr uint64_t kCaptureFrame = 6;
constexpr uint64_t kRingFrame = 2;
constexpr uint64_t kCaptureFrames = 1000;
constexpr uint64_t kPreprocessedFrames = 1000;
constexpr uint64_t kReferenceFrames = 1100;

// A buffer module that reads the capture up to a set position into its ring.
class PositionedModule : public IBufferProcessingModule {
public:
    explicit PositionedModule(uint64_t frames) : ring(frames * kRingFrame) {}
    const GUID& GetModuleId() const override { return GUID_NULL; }
    ICircularBuffer* GetBuffer() override { return &ring; }
    void Process() override {}
    bool Reset() override { return true; }
    void Stop() override {}
    uint64_t GetReadPosition() const override { return readFrames * kCaptureFrame; }
    uint64_t GetStreamEndFrames() const override { return streamEndFrames; }

    CircularBuffer ring;
    uint64_t readFrames = 0;
    uint64_t streamEndFrames = 0;
};

void WriteFrames(ICircularBuffer& ring, uint64_t frames, uint64_t frameBytes)
{
    const std::vector<uint8_t> bytes(frames * frameBytes, 0);
    ASSERT_EQ(ring.Write(bytes.data(), bytes.size()), ICircularBuffer::kOk);
}

// Where the readers stand, in frames of their rings, and a request.
struct RoomCase {
    const char* name;
    uint64_t captureWritten;
    uint64_t preprocessingRead; // the preprocessing module's capture position
    uint64_t referenceRead;     // the reference module's
    uint64_t preprocessedWritten;
    uint64_t primaryRead; // the worker's position in the preprocessed ring
    uint64_t referenceWritten;
    uint64_t referenceReaderAt; // the worker's position in the reference ring
    bool armed;
    uint64_t requestFrames;
    bool fits;
};

void PrintTo(const RoomCase& c, std::ostream* os)
{
    *os << c.name;
}

class SpeechRoomCheckTest : public testing::TestWithParam<RoomCase> {
protected:
    void SetUp() override { SetAllocationMode(GetAllocationMode(), false); }
};

TEST_P(SpeechRoomCheckTest, CountsEveryReaderOfEveryRingTheRequestFills)
{
    const RoomCase& c = GetParam();
    CircularBuffer capture(kCaptureFrames * kCaptureFrame);
    PositionedModule reference(kReferenceFrames);
    PositionedModule preprocessing(kPreprocessedFrames);
    WriteFrames(capture, c.captureWritten, kCaptureFrame);
    WriteFrames(preprocessing.ring, c.preprocessedWritten, kRingFrame);
    WriteFrames(reference.ring, c.referenceWritten, kRingFrame);
    preprocessing.readFrames = c.preprocessingRead;
    reference.readFrames = c.referenceRead;

    std::vector<IBufferProcessingModule*> bufferModules{&reference, &preprocessing};
    std::vector<std::unique_ptr<IWweModule>> wweModules;
    auto worker = std::make_unique<NiceMock<MockWweModule>>(PhraseGuid(1));
    std::vector<RingReading> readings;
    if (c.armed) {
        readings = {{&preprocessing.ring, c.primaryRead * kRingFrame, kRingFrame},
                    {&reference.ring, c.referenceReaderAt * kRingFrame, kRingFrame}};
    }
    ON_CALL(*worker, GetRingReadings()).WillByDefault(Return(readings));
    wweModules.push_back(std::move(worker));

    const SpeechRoomCheck check(&capture, kCaptureFrame, bufferModules, wweModules);
    EXPECT_EQ(check.Fits(c.requestFrames * kCaptureFrame), c.fits);
}

INSTANTIATE_TEST_SUITE_P(
    Readers, SpeechRoomCheckTest,
    testing::Values(
        RoomCase{"EmptyRingsTakeAFullRing", 0, 0, 0, 0, 0, 0, 0, true, 1000, true},
        RoomCase{"OneFrameBeyondTheCaptureRing", 0, 0, 0, 0, 0, 0, 0, true, 1001, false},
        // 100 capture frames not yet preprocessed come out ahead of the request.
        RoomCase{"CaptureNotYetPreprocessed", 300, 200, 300, 200, 200, 300, 300, true, 900, true},
        RoomCase{"CaptureNotYetPreprocessedAndAFrameMore", 300, 200, 300, 200, 200, 300, 300, true, 901, false},
        // The worker has 50 preprocessed frames to read.
        RoomCase{"WorkerBehind", 200, 200, 200, 200, 150, 200, 150, true, 950, true},
        RoomCase{"WorkerBehindAndAFrameMore", 200, 200, 200, 200, 150, 200, 150, true, 951, false},
        RoomCase{"WorkerBehindAndCaptureNotYetPreprocessed", 300, 200, 300, 200, 150, 300, 250, true, 850, true},
        RoomCase{"WorkerBehindAndCaptureNotYetPreprocessedAndAFrameMore", 300, 200, 300, 200, 150, 300, 250, true,
                 851, false},
        // The reference ring holds 1100 frames: 300 behind the worker leave 800.
        RoomCase{"WorkerBehindInTheReference", 300, 300, 300, 300, 300, 300, 0, true, 800, true},
        RoomCase{"WorkerBehindInTheReferenceAndAFrameMore", 300, 300, 300, 300, 300, 300, 0, true, 801, false},
        // A disarmed worker reads nothing; a worker past the write position
        // (its ring reset behind it) has nothing to read.
        RoomCase{"DisarmedWorker", 200, 200, 200, 200, 0, 200, 0, false, 1000, true},
        RoomCase{"WorkerPastTheWritePosition", 200, 200, 200, 200, 250, 200, 250, true, 1000, true}),
    [](const testing::TestParamInfo<RoomCase>& info) { return std::string(info.param.name); });

// A request without speech may end the stream: the preprocessing module then
// writes its unread capture and its stream-end frames (a filled-up chunk and
// the library's latency) behind the worker's backlog.
TEST_F(SpeechRoomCheckTest, AStreamEndCountsWhatTheModuleWritesBeyondItsInput)
{
    CircularBuffer capture(kCaptureFrames * kCaptureFrame);
    PositionedModule reference(kReferenceFrames);
    PositionedModule preprocessing(kPreprocessedFrames);
    WriteFrames(capture, 950, kCaptureFrame);
    WriteFrames(preprocessing.ring, 850, kRingFrame);
    WriteFrames(reference.ring, 950, kRingFrame);
    preprocessing.readFrames = 850;
    reference.readFrames = 950;
    std::vector<IBufferProcessingModule*> bufferModules{&reference, &preprocessing};
    std::vector<std::unique_ptr<IWweModule>> wweModules;
    auto worker = std::make_unique<NiceMock<MockWweModule>>(PhraseGuid(1));
    ON_CALL(*worker, GetRingReadings())
        .WillByDefault(Return(std::vector<RingReading>{{&preprocessing.ring, 0, kRingFrame},
                                                       {&reference.ring, 900 * kRingFrame, kRingFrame}}));
    wweModules.push_back(std::move(worker));
    const SpeechRoomCheck check(&capture, kCaptureFrame, bufferModules, wweModules);

    // 850 unread, 100 still to preprocess and 50 at the end fill the ring of 1000.
    preprocessing.streamEndFrames = 50;
    EXPECT_TRUE(check.StreamEndFits());
    preprocessing.streamEndFrames = 51;
    EXPECT_FALSE(check.StreamEndFits());
}

} // namespace
