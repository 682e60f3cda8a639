#include "core/reference/reference_buffer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/buffers/circular_buffer.h"
#include "core/reference/bit_depth_converter.h"
#include "core/reference/signal_level_detector.h"
#include "foundation/host_memory.h"
#include "host/trace_session.h"
#include "platform/event_tracing.h"
#include "platform/software_tracing.h"
#include "tests/core/reference/fake_ring.h"
#include "tests/core/reference/pcm_format.h"

namespace {

using namespace std::chrono_literals;

// Frames in one chunk, the unit in which the buffer reads, converts and judges. At the 16000 Hz of
// MakeFormats this is 10 ms; with two 16-bit channels a chunk is 160 * 2 * 2 = 640 bytes.
constexpr uint32_t kFrames = 160;
// Upper limit for a wait on another thread, so that a signal that does not come ends in a failed
// check and not in an endless wait. It is no expected duration.
constexpr auto kBound = 10s;

struct ErrorReport {
    GUID moduleId;
    NTSTATUS status;
    std::string message;
};

class RecordingErrorSink : public IErrorSink {
public:
    void ReportError(const GUID& moduleId, const NTSTATUS& status, const std::string& message) override
    {
        // Reports may come from a task while the test thread looks on. Reports() hands out a copy,
        // so a list taken after one run does not change in the next.
        std::lock_guard<std::mutex> lock(mutex_);
        reports_.push_back({moduleId, status, message});
    }
    std::vector<ErrorReport> Reports()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return reports_;
    }

private:
    std::mutex mutex_;
    std::vector<ErrorReport> reports_;
};

// Fails the calls numbered first to last (counted from 1) with a status and
// converts the others.
class FailingConverter : public IBitDepthConverter {
public:
    FailingConverter(int first, int last, NTSTATUS status) : first_(first), last_(last), status_(status) {}
    NTSTATUS Configure(uint16_t inBytes, uint32_t outBytes) override { return inner_.Configure(inBytes, outBytes); }
    NTSTATUS Process(const uint8_t* data, const uint64_t& size, ICircularBuffer* sink) override
    {
        // A chunk that is tried again gets a new number. With first and last both 2 and three
        // chunks waiting, call 1 converts chunk 0, call 2 refuses chunk 1, and call 3, in the next
        // run, takes chunk 1 again and converts it. A refused call returns before the inner
        // converter, so the sink gets nothing.
        ++calls_;
        if (calls_ >= first_ && calls_ <= last_) {
            return status_;
        }
        return inner_.Process(data, size, sink);
    }

private:
    BitDepthConverter inner_;
    int first_;
    int last_;
    NTSTATUS status_;
    int calls_ = 0;
};

// Throws from the call numbered `at` (counted from 1) on, as a conversion
// whose scratch memory cannot be had would.
class ThrowingConverter : public IBitDepthConverter {
public:
    explicit ThrowingConverter(int at) : at_(at) {}
    NTSTATUS Configure(uint16_t inBytes, uint32_t outBytes) override { return inner_.Configure(inBytes, outBytes); }
    NTSTATUS Process(const uint8_t* data, const uint64_t& size, ICircularBuffer* sink) override
    {
        // The increment stands first in the condition so that calls are counted also after
        // throwing has been switched off.
        if (++calls_ >= at_ && throwing_) {
            throw std::bad_alloc();
        }
        return inner_.Process(data, size, sink);
    }
    // Call this between runs: the flag is read on the task's thread without a lock. It is needed
    // because the count goes on across runs, so each later call would still be at or past at_.
    void StopThrowing() { throwing_ = false; }

private:
    BitDepthConverter inner_;
    int at_;
    int calls_ = 0;
    bool throwing_ = true;
};

// The four formats of a capture of mic + ref channels at the container width.
void MakeFormats(tWAVEFORMATEX (&formats)[4], uint16_t mic, uint16_t ref, uint16_t containerBytes,
                 uint16_t outBytes = 2)
{
    auto make = [](uint16_t channels, uint16_t bytes) { return PcmFormat(channels, bytes, 16000); };
    // The entries are the whole capture, its reference part, one channel at the output width and
    // the reference at the output width. For 2 + 2 channels in 3-byte containers the capture has a
    // block align of 12, its reference part 6, and the reference output 4 at 2 bytes a sample.
    formats[0] = make(static_cast<uint16_t>(mic + ref), containerBytes);
    formats[1] = make(ref, containerBytes);
    formats[2] = make(1, outBytes);
    formats[3] = make(ref, outBytes);
}

using SampleValue = std::function<int16_t(uint32_t frame, uint32_t channel)>;

// Capture frames whose samples carry the 16-bit value in their two most
// significant bytes and filler below it.
std::vector<uint8_t> Capture(uint32_t firstFrame, uint32_t frames, uint16_t channels, uint16_t bytes,
                             const SampleValue& value)
{
    std::vector<uint8_t> data;
    // The sample function gets the frame's number in the whole stream, not in this piece, so a
    // capture added in several pieces has the same bytes as one made at once.
    for (uint32_t f = firstFrame; f < firstFrame + frames; ++f) {
        for (uint32_t c = 0; c < channels; ++c) {
            // Adds bytes - 2 filler bytes: none for 16-bit containers, one for 24-bit, two for
            // 32-bit. The filler is not zero, so a conversion that kept the wrong bytes would
            // differ from the expected stream.
            for (uint16_t b = 2; b < bytes; ++b) {
                data.push_back(0xA5);
            }
            // Made unsigned first so that the shift brings in zeros: -2 becomes FFFE and is stored
            // as FE FF.
            const uint16_t v = static_cast<uint16_t>(value(f, c));
            data.push_back(static_cast<uint8_t>(v & 0xFF));
            data.push_back(static_cast<uint8_t>(v >> 8));
        }
    }
    return data;
}

// The 16-bit reference stream expected from those frames.
std::vector<uint8_t> Expected(uint32_t firstFrame, uint32_t frames, uint16_t mic, uint16_t ref,
                              const SampleValue& value)
{
    std::vector<uint8_t> data;
    for (uint32_t f = firstFrame; f < firstFrame + frames; ++f) {
        // Starts after the microphones: with mic 2 and ref 2 only channels 2 and 3 are kept, which
        // gives 160 * 2 * 2 = 640 bytes for one chunk.
        for (uint32_t c = mic; c < mic + ref; ++c) {
            const uint16_t v = static_cast<uint16_t>(value(f, c));
            data.push_back(static_cast<uint8_t>(v & 0xFF));
            data.push_back(static_cast<uint8_t>(v >> 8));
        }
    }
    return data;
}

int16_t Distinct(uint32_t frame, uint32_t channel)
{
    // Gives each sample its own value for up to eight channels, so a swapped channel or a shifted
    // frame shows: frame 0 channel 7 is 8 and frame 1 channel 0 is 9. The value must fit in 16
    // signed bits; frame 479 channel 2 gives 3835, far from the limit.
    return static_cast<int16_t>(frame * 8 + channel + 1);
}

// Do not use 0 for a listener: that equals GUID_NULL, which RemoveListener takes to mean all of
// them.
constexpr GUID MakeGuid(uint32_t data1)
{
    return GUID{data1, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
}

class ReferenceBufferTest : public ::testing::Test {
protected:
    // The stabilities are the numbers of chunks a new level must last before it counts, for
    // silence and for sound. Tests that look for level changes pass 0 or 1 to get them at once.
    // The default converter is made anew for each call, so no state passes from one buffer to
    // another.
    void Build(uint32_t silenceStability = 100, uint32_t nonSilenceStability = 5,
               std::unique_ptr<IBitDepthConverter> converter = std::make_unique<BitDepthConverter>())
    {
        auto output = std::make_unique<FakeRing>();
        // The buffer owns the ring; this pointer only lets the test look into it, and holds while
        // the buffer exists and keeps this ring.
        output_ = output.get();
        buffer_ = std::make_unique<ReferenceBuffer>(
            std::move(output),
            std::make_unique<SignalLevelDetector>(SignalLevel::Silence, 0.001f, silenceStability,
                                                  nonSilenceStability),
            std::move(converter), &errors_, kFrames);
    }

    void Configure(uint16_t mic, uint16_t ref, uint16_t bytes, uint16_t outBytes = 2)
    {
        // The formats stay in the fixture so that a test can set up a second buffer in the same
        // way, as the test of wrapped chunks does.
        MakeFormats(formats_, mic, ref, bytes, outBytes);
        buffer_->Configure(&input_, formats_);
    }

    // Listens under id, recording (level, position) pairs.
    void Listen(const GUID& id = MakeGuid(1))
    {
        buffer_->AddListener(
            [this](SignalLevel level, uint32_t position) {
                // The listener runs on the thread that runs Process, which need not be the test's
                // own.
                std::lock_guard<std::mutex> lock(changesMutex_);
                changes_.push_back({level, position});
            },
            id);
    }
    std::vector<std::pair<SignalLevel, uint32_t>> Changes()
    {
        std::lock_guard<std::mutex> lock(changesMutex_);
        return changes_;
    }

    // The input ring and the error sink are declared before the buffer because it holds plain
    // pointers to them: members are destroyed in reverse order, so both outlive it.
    FakeRing input_;
    FakeRing* output_ = nullptr;
    RecordingErrorSink errors_;
    tWAVEFORMATEX formats_[4] = {};
    std::unique_ptr<ReferenceBuffer> buffer_;
    std::mutex changesMutex_;
    std::vector<std::pair<SignalLevel, uint32_t>> changes_;
};

TEST_F(ReferenceBufferTest, IdentityAndOutputRing)
{
    Build();
    const GUID expected = {0xE195C1BE, 0xF293, 0x41AF, {0x87, 0x17, 0x81, 0x48, 0x7F, 0x35, 0x27, 0x0C}};
    EXPECT_EQ(buffer_->GetModuleId(), expected);
    // The ring must be the very object passed in, since the other tests read the output through
    // their own pointer to it.
    EXPECT_EQ(buffer_->GetBuffer(), output_);
}

class ReferenceBufferWidthTest : public ReferenceBufferTest, public ::testing::WithParamInterface<uint16_t> {};

TEST_P(ReferenceBufferWidthTest, KeepsTheLastChannelsOfEachFrameConvertedTo16Bits)
{
    const uint16_t bytes = GetParam();
    Build();
    Configure(2, 2, bytes);
    input_.Append(Capture(0, kFrames, 4, bytes, Distinct));
    buffer_->Process();
    const auto output = output_->Bytes();
    // A written-out size beside the computed stream: a mistake in Expected cannot hide a wrong
    // length. In the first frame channels 2 and 3 hold 3 and 4, so the output begins 03 00 04 00.
    EXPECT_EQ(output.size(), 640u) << "160 frames of two 16-bit reference samples";
    EXPECT_EQ(output, Expected(0, kFrames, 2, 2, Distinct));
    EXPECT_TRUE(errors_.Reports().empty());
}

INSTANTIATE_TEST_SUITE_P(ContainerBytes, ReferenceBufferWidthTest, ::testing::Values(2, 3, 4));

TEST_F(ReferenceBufferTest, TrailingHalfChunkWaitsForTheNextRun)
{
    Build();
    Configure(1, 1, 2);
    // 240 frames are one chunk and 80 frames over. The second run finds these 80 and the 80 added
    // later as one chunk, so the output must continue without a gap or a repeat.
    input_.Append(Capture(0, kFrames + kFrames / 2, 2, 2, Distinct));
    buffer_->Process();
    EXPECT_EQ(output_->Bytes(), Expected(0, kFrames, 1, 1, Distinct));

    input_.Append(Capture(kFrames + kFrames / 2, kFrames / 2, 2, 2, Distinct));
    buffer_->Process();
    EXPECT_EQ(output_->Bytes(), Expected(0, 2 * kFrames, 1, 1, Distinct));
    EXPECT_TRUE(errors_.Reports().empty());
}

TEST_F(ReferenceBufferTest, WrappedChunksGiveTheSameOutputAsContiguousOnes)
{
    Build();
    Configure(2, 1, 3);
    const auto capture = Capture(0, 3 * kFrames, 3, 3, Distinct);
    input_.Append(capture);
    buffer_->Process();

    RecordingErrorSink wrappedErrors;
    auto wrappedOutput = std::make_unique<FakeRing>();
    FakeRing* wrappedOut = wrappedOutput.get();
    ReferenceBuffer wrapped(std::move(wrappedOutput),
                            std::make_unique<SignalLevelDetector>(SignalLevel::Silence, 0.001f, 100, 5),
                            std::make_unique<BitDepthConverter>(), &wrappedErrors, kFrames);
    FakeRing wrappingInput;
    // Each GetPointer within range now answers that the range wraps, which sends every chunk
    // through CopyOut. The run above used GetPointer for the same bytes and serves as the
    // comparison.
    wrappingInput.WrapAll();
    wrappingInput.Append(capture);
    wrapped.Configure(&wrappingInput, formats_);
    wrapped.Process();

    EXPECT_EQ(wrappedOut->Bytes(), output_->Bytes());
    EXPECT_EQ(wrappedOut->Bytes(), Expected(0, 3 * kFrames, 2, 1, Distinct));
    EXPECT_EQ(wrappingInput.copies_, 3);
    // The ring makes an array only when it is given none, so a count of 1 for three copies shows
    // that the run passes the first array back in. This works because all chunks of a run have the
    // same length, here 160 * 3 * 3 = 1440 bytes.
    EXPECT_EQ(wrappingInput.copyAllocations_, 1) << "one copy array per run";
    EXPECT_TRUE(wrappedErrors.Reports().empty());
}

TEST(ReferenceBufferRingTest, ReadsAWrappingCaptureRingLikeAContiguousStream)
{
    // Chunks of 640 bytes through a 1000-byte capture ring: the second chunk
    // wraps at the end of the storage, the third does not.
    SetAllocationMode(GetAllocationMode(), false); // the library host's C heap
    // Chunk 1 covers stream bytes 640 to 1280 and so crosses 1000; chunk 2 covers 1280 to 1920,
    // which lie at 280 to 920 in the storage.
    CircularBuffer capture(1000);
    auto output = std::make_unique<CircularBuffer>(640000);
    CircularBuffer* out = output.get();
    RecordingErrorSink errors;
    ReferenceBuffer buffer(std::move(output),
                           std::make_unique<SignalLevelDetector>(SignalLevel::Silence, 0.001f, 100, 5),
                           std::make_unique<BitDepthConverter>(), &errors, kFrames);
    tWAVEFORMATEX formats[4];
    MakeFormats(formats, 1, 1, 2);
    buffer.Configure(&capture, formats);
    for (uint32_t chunk = 0; chunk < 3; ++chunk) {
        const auto data = Capture(chunk * kFrames, kFrames, 2, 2, Distinct);
        ASSERT_EQ(capture.Write(data.data(), data.size()), ICircularBuffer::kOk);
        // Processed after each write because the ring has no room for two chunks: a second write
        // of 640 bytes would overwrite the start of one not yet read.
        buffer.Process();
    }
    EXPECT_TRUE(errors.Reports().empty());
    // Positions count bytes from the start of the stream: three chunks of 160 one-channel 16-bit
    // frames are 960 bytes, far below the output ring's capacity, so the copy below starts at 0.
    ASSERT_EQ(out->GetWritePosition(), 3u * kFrames * 2u);
    std::unique_ptr<uint8_t[]> written;
    ASSERT_EQ(out->CopyOut(0, out->GetWritePosition(), written), ICircularBuffer::kOk);
    const auto expected = Expected(0, 3 * kFrames, 1, 1, Distinct);
    EXPECT_EQ(std::vector<uint8_t>(written.get(), written.get() + expected.size()), expected);
}

// Reference quiet in the first chunks and loud from a given chunk on; the
// microphone channel is always loud and must not count.
SampleValue LoudFrom(uint32_t chunk)
{
    return [chunk](uint32_t frame, uint32_t channel) -> int16_t {
        if (channel == 0) {
            return 20000;
        }
        // Whole-number division gives the chunk of a frame: for chunk 2, frame 319 gives 1 and is
        // quiet, and frame 320 gives 2 and is loud.
        return frame / kFrames >= chunk ? 1000 : 0;
    };
}

TEST_F(ReferenceBufferTest, LevelChangeIsReportedWithTheFramesBeforeItsChunk)
{
    // With stability 1 the first loud chunk is enough. The detector starts at silence, so chunks 0
    // and 1 report nothing, and chunk 2 reports 2 * 160 = 320, the frames before it. A microphone
    // that counted would have given a change at 0.
    Build(1, 1);
    Configure(1, 1, 2);
    Listen();
    input_.Append(Capture(0, 4 * kFrames, 2, 2, LoudFrom(2)));
    buffer_->Process();
    const auto changes = Changes();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].first, SignalLevel::NonSilence);
    EXPECT_EQ(changes[0].second, 320u);
}

struct StabilityCase {
    uint32_t nonSilenceStability;
    uint32_t position;
};

void PrintTo(const StabilityCase& c, std::ostream* os)
{
    *os << "stability " << c.nonSilenceStability;
}

class ReferenceBufferStabilityTest : public ReferenceBufferTest,
                                     public ::testing::WithParamInterface<StabilityCase> {};

TEST_P(ReferenceBufferStabilityTest, RisesAfterTheConfiguredNumberOfLoudChunks)
{
    // The change carries the position of the chunk that completes the count, not of the first loud
    // one. With stability 5 that is the fifth chunk, after 4 * 160 = 640 frames; 0 and 1 both rise
    // at the first chunk. Eight loud chunks give one change, as a level that stays is not reported
    // again.
    Build(100, GetParam().nonSilenceStability);
    Configure(1, 1, 2);
    Listen();
    input_.Append(Capture(0, 8 * kFrames, 2, 2, LoudFrom(0)));
    buffer_->Process();
    const auto changes = Changes();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].first, SignalLevel::NonSilence);
    EXPECT_EQ(changes[0].second, GetParam().position);
}

INSTANTIATE_TEST_SUITE_P(Stabilities, ReferenceBufferStabilityTest,
                         ::testing::Values(StabilityCase{0, 0}, StabilityCase{1, 0}, StabilityCase{5, 640}));

TEST_F(ReferenceBufferTest, ListenersAreCalledInGuidByteOrder)
{
    Build(1, 1);
    Configure(1, 1, 2);
    // Numerically 1 < 0x100 < 0x10000, but in memory order (little-endian
    // Data1) the bytes 00 00 01 00 < 00 01 00 00 < 01 00 00 00.
    const GUID low = MakeGuid(0x00010000);
    const GUID middle = MakeGuid(0x00000100);
    const GUID high = MakeGuid(0x00000001);
    std::vector<std::string> calls;
    // The inner function keeps its own copy of the name because it outlives this call; the list is
    // shared by reference and must outlive the listeners' last call.
    auto tag = [&calls](std::string name) { return [&calls, name](SignalLevel, uint32_t) { calls.push_back(name); }; };
    // Added in an order that is neither the byte order nor its reverse, so listeners called in
    // order of arrival would fail the check.
    buffer_->AddListener(tag("high"), high);
    buffer_->AddListener(tag("low"), low);
    buffer_->AddListener(tag("middle"), middle);
    input_.Append(Capture(0, kFrames, 2, 2, LoudFrom(0)));
    buffer_->Process();
    EXPECT_EQ(calls, (std::vector<std::string>{"low", "middle", "high"}));
}

TEST_F(ReferenceBufferTest, ListenersAreReplacedAndRemovedOneOrAll)
{
    // Stability 0 makes each change of loudness a change of level, so one chunk is enough to see
    // which listeners are still there.
    Build(0, 0);
    Configure(1, 1, 2);
    std::vector<std::string> calls;
    auto tag = [&calls](std::string name) { return [&calls, name](SignalLevel, uint32_t) { calls.push_back(name); }; };
    const GUID a = MakeGuid(1);
    const GUID b = MakeGuid(2);
    buffer_->AddListener(tag("a-first"), a);
    buffer_->AddListener(tag("a-second"), a);
    buffer_->AddListener(tag("b"), b);
    // Quiet, loud, quiet, loud: with stabilities 0 every chunk from the second changes the level.
    auto alternating = [](uint32_t frame, uint32_t channel) -> int16_t {
        // The condition covers the whole expression before the question mark: only channel 1 in
        // odd chunks is loud. Channel 0 stays quiet here.
        return channel == 1 && (frame / kFrames) % 2 == 1 ? 1000 : 0;
    };
    input_.Append(Capture(0, 2 * kFrames, 2, 2, alternating));
    buffer_->Process();
    // Chunk 0 is as quiet as the starting level and calls no one; chunk 1 calls each listener
    // once. The second listener under the same id has taken the place of the first.
    EXPECT_EQ(calls, (std::vector<std::string>{"a-second", "b"}));

    calls.clear();
    buffer_->RemoveListener(a);
    buffer_->RemoveListener(MakeGuid(3)); // no such listener: no effect
    // Goes on at frame 320 so that the pattern continues: chunk 2 is quiet again and changes the
    // level back.
    input_.Append(Capture(2 * kFrames, kFrames, 2, 2, alternating));
    buffer_->Process();
    EXPECT_EQ(calls, (std::vector<std::string>{"b"}));

    calls.clear();
    buffer_->AddListener(tag("a"), a);
    // The null GUID removes all listeners, here both a and b. Chunk 3 is loud, so a listener left
    // behind would be called.
    buffer_->RemoveListener(GUID_NULL);
    input_.Append(Capture(3 * kFrames, kFrames, 2, 2, alternating));
    buffer_->Process();
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(output_->Bytes().size(), 4u * kFrames * 2u) << "every chunk was still processed";
}

TEST_F(ReferenceBufferTest, ProcessBeforeConfigureReportsOnceAndLeavesItStopped)
{
    Build();
    input_.Append(Capture(0, kFrames, 2, 2, Distinct));
    buffer_->Process();
    const auto reports = errors_.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].moduleId, ReferenceBuffer::kModuleId);
    EXPECT_EQ(reports[0].status, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(reports[0].message, "Reference buffer is not configured.");
    EXPECT_TRUE(output_->Bytes().empty());
    // Reset refuses while a run is going on, so its success shows that the early end of Process
    // also cleared the running state.
    EXPECT_TRUE(buffer_->Reset());
}

struct ReadFailureCase {
    bool wrap;
    int32_t answer;
};

void PrintTo(const ReadFailureCase& c, std::ostream* os)
{
    *os << (c.wrap ? "CopyOut answers " : "GetPointer answers ") << c.answer;
}

class ReferenceBufferReadFailureTest : public ReferenceBufferTest,
                                       public ::testing::WithParamInterface<ReadFailureCase> {};

TEST_P(ReferenceBufferReadFailureTest, RingRefusalIsReportedAndTheChunkIsReadAgainLater)
{
    Build();
    Configure(1, 1, 2);
    input_.Append(Capture(0, 2 * kFrames, 2, 2, Distinct));
    if (GetParam().wrap) {
        // CopyOut is reached only after GetPointer has answered that the range wraps, so the wrap
        // must be set for its failure to be seen.
        input_.WrapAll();
        input_.FailCopy(GetParam().answer);
    } else {
        input_.FailPointer(GetParam().answer);
    }
    buffer_->Process();
    auto reports = errors_.Reports();
    // Two chunks are waiting and both would be refused, so a single report means that the run did
    // not go on to the second.
    ASSERT_EQ(reports.size(), 1u) << "Process ends at the first refusal";
    EXPECT_EQ(reports[0].moduleId, ReferenceBuffer::kModuleId);
    EXPECT_EQ(reports[0].status, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(reports[0].message, "Reference buffer could not read input buffer data. Error code: " +
                                      std::to_string(GetParam().answer));
    EXPECT_TRUE(output_->Bytes().empty());

    // Wrapping stays switched on, so in those cases the second run again reads through CopyOut,
    // which now works.
    input_.FailCopy(ICircularBuffer::kOk);
    input_.FailPointer(ICircularBuffer::kOk);
    buffer_->Process();
    EXPECT_EQ(output_->Bytes(), Expected(0, 2 * kFrames, 1, 1, Distinct)) << "the read position stayed";
    EXPECT_EQ(errors_.Reports().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Answers, ReferenceBufferReadFailureTest,
                         ::testing::Values(ReadFailureCase{false, 2}, ReadFailureCase{true, 2},
                                           ReadFailureCase{false, 7}));

TEST_F(ReferenceBufferTest, ConverterFailureIsReportedAndEndsTheRunAtItsChunk)
{
    // The converter takes one chunk per call; the second chunk fails once.
    Build(1, 1, std::make_unique<FailingConverter>(2, 2, STATUS_INVALID_PARAMETER));
    Configure(1, 2, 2);
    Listen();
    input_.Append(Capture(0, 3 * kFrames, 3, 2, LoudFrom(1)));
    buffer_->Process();
    const auto reports = errors_.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].moduleId, ReferenceBuffer::kModuleId);
    // The buffer passes on the converter's own status. The message shows it as a signed decimal
    // number: 0xC000000D minus 2^32 is -1073741811.
    EXPECT_EQ(reports[0].status, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(reports[0].message,
              "Bit depth converter process call failed. Data was not written to reference buffer. Error code: "
              "-1073741811");
    EXPECT_EQ(output_->Bytes(), Expected(0, kFrames, 1, 2, LoudFrom(1))) << "the first chunk only";
    EXPECT_TRUE(Changes().empty()) << "the failed chunk is not judged";

    // The read position stayed at the failed chunk: the next run takes it again.
    buffer_->Process();
    // The first chunk stays in the output from the first run and is not written twice: the exact
    // stream of three chunks would show a repeat as well as a gap.
    EXPECT_EQ(output_->Bytes(), Expected(0, 3 * kFrames, 1, 2, LoudFrom(1)));
    const auto changes = Changes();
    ASSERT_EQ(changes.size(), 1u);
    // Had the first run judged this chunk before the converter failed, the level would have risen
    // then, and this change would have been lost or doubled.
    EXPECT_EQ(changes[0], std::make_pair(SignalLevel::NonSilence, kFrames)) << "judged once, at its own position";
    EXPECT_EQ(errors_.Reports().size(), 1u);
    EXPECT_TRUE(buffer_->Reset()) << "stopped after the runs";
}

// A run that throws is reported and ends stopped, on a task as the pipeline
// runs it: the next request's reset and run work as after any other run.
struct ThrowCase {
    const char* name;
    bool fromListener;
};

void PrintTo(const ThrowCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReferenceBufferThrowTest : public ReferenceBufferTest, public ::testing::WithParamInterface<ThrowCase> {};

TEST_P(ReferenceBufferThrowTest, IsReportedAndLeavesTheModuleStoppedForTheNextRequest)
{
    // The two cases share one setup. From the converter the fault comes at call 2, which is chunk
    // 1. For the listener the limit of 1000 lies out of reach, and the fault comes when chunk 1
    // turns loud.
    auto converter = std::make_unique<ThrowingConverter>(GetParam().fromListener ? 1000 : 2);
    ThrowingConverter* throwing = converter.get();
    Build(1, 1, std::move(converter));
    Configure(1, 1, 2);
    bool listenerThrows = GetParam().fromListener;
    buffer_->AddListener(
        [&listenerThrows](SignalLevel, uint32_t) {
            if (listenerThrows) {
                throw std::runtime_error("listener failed");
            }
        },
        MakeGuid(1));
    input_.Append(Capture(0, 3 * kFrames, 2, 2, LoudFrom(1)));
    // An exception that left Process would be stored in the future, and wait() does not throw it
    // again. The report checked below is therefore what proves that Process caught it.
    std::async(std::launch::async, [this] { buffer_->Process(); }).wait();

    const auto reports = errors_.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].moduleId, ReferenceBuffer::kModuleId);
    EXPECT_EQ(reports[0].status, STATUS_UNSUCCESSFUL);
    // The text of bad_alloc differs between standard libraries, so it is taken from an object and
    // not written out.
    EXPECT_EQ(reports[0].message, std::string("Reference buffer processing failed: ") +
                                      (GetParam().fromListener ? "listener failed" : std::bad_alloc().what()));
    // Needed for more than the check: the first run has already written output and moved the read
    // position, and the next run is expected to give all three chunks from the start.
    ASSERT_TRUE(buffer_->Reset()) << "the run that threw left the module running";
    EXPECT_TRUE(output_->Bytes().empty());

    // The next request: from the start again, without the fault.
    listenerThrows = false;
    throwing->StopThrowing();
    std::async(std::launch::async, [this] { buffer_->Process(); }).wait();
    EXPECT_EQ(output_->Bytes(), Expected(0, 3 * kFrames, 1, 1, LoudFrom(1)));
    EXPECT_EQ(errors_.Reports().size(), 1u);
    EXPECT_TRUE(buffer_->Reset());
}

// The names become part of the test names, where GoogleTest allows only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Throws, ReferenceBufferThrowTest,
                         ::testing::Values(ThrowCase{"FromTheConverter", false}, ThrowCase{"FromAListener", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReferenceBufferTest, UnconfiguredConverterFailsEverySampleRun)
{
    Build();
    Configure(1, 1, 2, 0); // an output width of 0 leaves the converter unconfigured
    input_.Append(Capture(0, kFrames, 2, 2, Distinct));
    buffer_->Process();
    buffer_->Process();
    const auto reports = errors_.Reports();
    // Configure accepts these formats, so each run gets as far as the converter and reports its
    // status. The chunk is not used up, and the second run fails on it again.
    ASSERT_EQ(reports.size(), 2u) << "one report per run";
    EXPECT_EQ(reports[1].status, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(reports[1].message,
              "Bit depth converter process call failed. Data was not written to reference buffer. Error code: "
              "-1073741823");
    EXPECT_TRUE(output_->Bytes().empty());
}

TEST_F(ReferenceBufferTest, ResetRestartsPositionsAndClearsOutput)
{
    Build(1, 1);
    Configure(1, 1, 2);
    Listen();
    input_.Append(Capture(0, 2 * kFrames, 2, 2, LoudFrom(1)));
    buffer_->Process();
    ASSERT_EQ(Changes().size(), 1u);
    EXPECT_EQ(Changes()[0].second, 160u);

    EXPECT_TRUE(buffer_->Reset());
    EXPECT_EQ(output_->resets_, 1);
    EXPECT_TRUE(output_->Bytes().empty());
    // The input ring still holds its bytes: the reset buffer reads them from 0
    // again, at silence, and reports the same change at the same position.
    buffer_->Process();
    const auto changes = Changes();
    // A level left at sound would have made the quiet first chunk a change to silence, and there
    // would be three changes.
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[1], std::make_pair(SignalLevel::NonSilence, 160u));
    EXPECT_EQ(output_->Bytes(), Expected(0, 2 * kFrames, 1, 1, LoudFrom(1)));
}

TEST_F(ReferenceBufferTest, ResetKeepsTheConfiguredSampleWidth)
{
    Build(1, 1);
    Configure(1, 1, 4);
    Listen();
    ASSERT_TRUE(buffer_->Reset());
    // 32-bit reference samples that are loud only in their low bytes: quiet.
    std::vector<uint8_t> capture;
    for (uint32_t f = 0; f < kFrames; ++f) {
        // Little-endian: the reference sample is 0x00007F00, whose top two bytes are zero. If
        // Reset fell back to 16-bit samples, the first two bytes would read as 0x7F00 = 32512,
        // which is loud, and with stability 1 one chunk would report it. The microphone sample
        // 0x40000000 is loud and must not count.
        const uint8_t frame[] = {0, 0, 0, 0x40, /* reference */ 0x00, 0x7F, 0x00, 0x00};
        capture.insert(capture.end(), frame, frame + sizeof(frame));
    }
    input_.Append(capture);
    buffer_->Process();
    EXPECT_TRUE(Changes().empty()) << "judged on the two most significant bytes";
}

struct FormatCase {
    const char* name;
    std::function<void(tWAVEFORMATEX (&)[4])> spoil;
};

void PrintTo(const FormatCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReferenceBufferRefusedFormatTest : public ReferenceBufferTest,
                                         public ::testing::WithParamInterface<FormatCase> {};

TEST_P(ReferenceBufferRefusedFormatTest, IsRefusedAtConfigureAndNothingIsRead)
{
    Build();
    // A good graph first, so that a refusal must also drop its ring and formats.
    FakeRing earlier;
    tWAVEFORMATEX good[4];
    MakeFormats(good, 1, 1, 2);
    buffer_->Configure(&earlier, good);

    tWAVEFORMATEX formats[4];
    MakeFormats(formats, 2, 2, 2);
    GetParam().spoil(formats);
    buffer_->Configure(&input_, formats);
    // Both rings hold two whole chunks in their own layout, so output would appear if either the
    // earlier graph or the refused one were still in use.
    earlier.Append(Capture(0, 2 * kFrames, 2, 2, Distinct));
    input_.Append(Capture(0, 2 * kFrames, 4, 2, Distinct));
    buffer_->Process();
    const auto reports = errors_.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].message, "Reference buffer is not configured.");
    EXPECT_TRUE(output_->Bytes().empty());
}

// Each case spoils a valid capture of 4 channels at 2 bytes, block align 8, in one respect. Five
// reference channels do not fit into four; 6 and 10 lie on either side of the right block align;
// 12 bits are not whole bytes.
INSTANTIATE_TEST_SUITE_P(
    Formats, ReferenceBufferRefusedFormatTest,
    ::testing::Values(FormatCase{"MoreReferenceThanCaptureChannels", [](auto& f) { f[1].nChannels = 5; }},
                      FormatCase{"BlockAlignBelowChannels", [](auto& f) { f[0].nBlockAlign = 6; }},
                      FormatCase{"BlockAlignAboveChannels", [](auto& f) { f[0].nBlockAlign = 10; }},
                      FormatCase{"NoCaptureChannels",
                                 [](auto& f) {
                                     // Channel count, block align and reference channels go to
                                     // zero together so that they still agree with each other, and
                                     // only the lack of channels is left as a reason to refuse.
                                     f[0].nChannels = 0;
                                     f[0].nBlockAlign = 0;
                                     f[1].nChannels = 0;
                                 }},
                      FormatCase{"ZeroBits",
                                 [](auto& f) {
                                     // Block align 0 fits 4 channels of 0 bits, so the refusal
                                     // cannot come from a mismatch between the two.
                                     f[0].wBitsPerSample = 0;
                                     f[0].nBlockAlign = 0;
                                 }},
                      FormatCase{"PartialBytes", [](auto& f) { f[0].wBitsPerSample = 12; }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReferenceBufferTest, NullInputRingIsRefused)
{
    Build();
    tWAVEFORMATEX formats[4];
    MakeFormats(formats, 1, 1, 2);
    buffer_->Configure(nullptr, formats);
    buffer_->Process();
    const auto reports = errors_.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].message, "Reference buffer is not configured.");
}

TEST_F(ReferenceBufferTest, ChunkLongerThanTheInputRingIsRefused)
{
    Build();
    // The capacity is changed before Configure both times. After the refusal a larger ring alone
    // would not help: the buffer stays unconfigured until another Configure succeeds. The chunk
    // added in between is then read from position 0.
    input_.SetCapacity(4 * kFrames - 1); // one byte short of a 640-byte chunk
    Configure(1, 1, 2);
    input_.Append(Capture(0, kFrames, 2, 2, Distinct));
    buffer_->Process();
    const auto reports = errors_.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].message, "Reference buffer is not configured.");

    input_.SetCapacity(4 * kFrames);
    Configure(1, 1, 2);
    buffer_->Process();
    EXPECT_EQ(output_->Bytes(), Expected(0, kFrames, 1, 1, Distinct)) << "a chunk of exactly the capacity is served";
}

TEST_F(ReferenceBufferTest, CaptureWithoutReferenceChannelsWritesNothing)
{
    Build();
    // No reference channels is a valid setup, unlike no capture channels: the run ends with no
    // output and with no report.
    Configure(2, 0, 2);
    input_.Append(Capture(0, kFrames, 2, 2, Distinct));
    buffer_->Process();
    EXPECT_TRUE(output_->Bytes().empty());
    EXPECT_TRUE(errors_.Reports().empty());
}

// Runs Process on a task whose first listener call blocks until released.
class ReferenceBufferBlockedListenerTest : public ReferenceBufferTest {
protected:
    void StartBlocked(std::shared_future<void> release)
    {
        // Stability 0 and a pattern that starts loud make chunk 0 call the listener, so the run
        // blocks in its first chunk with five more waiting. Each later chunk changes the level
        // again and would add to calls_.
        Build(0, 0);
        Configure(1, 1, 2);
        auto alternating = [](uint32_t frame, uint32_t channel) -> int16_t {
            return channel == 1 && (frame / kFrames) % 2 == 0 ? 1000 : 0;
        };
        input_.Append(Capture(0, 6 * kFrames, 2, 2, alternating));
        buffer_->AddListener(
            [this, release](SignalLevel, uint32_t) {
                // Only the first call blocks and signals, because a promise can be set only once.
                // The counter is a plain int: the task alone changes it, and the test reads it
                // after the task has ended.
                if (calls_++ == 0) {
                    entered_.set_value();
                    EXPECT_EQ(release.wait_for(kBound), std::future_status::ready);
                    // Set as the last step of the blocked call, so whoever sees it true knows that
                    // the listener was on its way out.
                    listenerDone_ = true;
                }
            },
            MakeGuid(1));
        task_ = std::async(std::launch::async, [this] { buffer_->Process(); });
        // From here on the run is known to be inside the listener, so what the test does next
        // happens during a chunk.
        ASSERT_EQ(entered_.get_future().wait_for(kBound), std::future_status::ready);
    }

    void TearDown() override
    {
        // The task uses the fixture's members, so it must end before they are destroyed, also when
        // a failed assertion left the test early. A future that was never given a task may not be
        // waited on, hence the check.
        if (task_.valid()) {
            task_.wait();
        }
    }

    int calls_ = 0;
    std::promise<void> entered_;
    std::atomic<bool> listenerDone_{false};
    std::future<void> task_;
};

TEST_F(ReferenceBufferTest, ResetIsRefusedWhileRunning)
{
    Build();
    Configure(1, 1, 2);
    input_.Append(Capture(0, 2 * kFrames, 2, 2, Distinct));
    // The same call succeeds while nothing runs, which makes the running task the only reason for
    // the refusal below. It also brings the ring's reset count to 1.
    ASSERT_TRUE(buffer_->Reset());
    // The run's first look at the input ring happens after it has started
    // and outside the data lock: hold it there.
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    bool first = true;
    input_.OnGetWritePosition([&] {
        // The run asks for the write position more than once, and setting the promise a second
        // time would throw. Later calls pass straight through.
        if (first) {
            first = false;
            entered.set_value();
            EXPECT_EQ(released.wait_for(kBound), std::future_status::ready);
        }
    });
    auto task = std::async(std::launch::async, [this] { buffer_->Process(); });
    ASSERT_EQ(entered.get_future().wait_for(kBound), std::future_status::ready);
    // A check that does not end the test: the release below must be reached, or the task would sit
    // in the hook until its wait runs out.
    EXPECT_FALSE(buffer_->Reset());
    EXPECT_EQ(output_->resets_, 1) << "a refused reset leaves the output ring alone";
    release.set_value();
    ASSERT_EQ(task.wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(output_->Bytes(), Expected(0, 2 * kFrames, 1, 1, Distinct)) << "the refused reset changed no position";

    EXPECT_TRUE(buffer_->Reset()) << "done once the run has ended";
    EXPECT_EQ(output_->resets_, 2);
    EXPECT_TRUE(output_->Bytes().empty());
}

// Tells when a message with the given format goes out.
class FormatWatcher : public platform::ITraceConsumer {
public:
    explicit FormatWatcher(std::string format) : format_(std::move(format)) {}
    void OnTraceMessage(const platform::TraceRecord& record) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Compares the format string itself, not the text made from it. After the first match the
        // flag keeps a repeated message from setting the promise again, which would throw.
        if (!seen_ && record.format == format_) {
            seen_ = true;
            promise_.set_value();
        }
    }
    std::shared_future<void> Seen() { return future_; }

private:
    std::string format_;
    std::mutex mutex_;
    bool seen_ = false;
    std::promise<void> promise_;
    // Must be declared after promise_, because members are initialized in the order of declaration
    // and this one is made from it. Being shared, it can be given to several waiters.
    std::shared_future<void> future_ = promise_.get_future().share();
};

TEST_F(ReferenceBufferBlockedListenerTest, StopWaitsForTheChunkInProgressAndEndsTheRun)
{
    GetTraceSession().Start(nullptr, nullptr);
    // Stop does not return while the listener blocks, so its trace message is the signal that the
    // request has been made. The text must equal the format used in Stop; if it changes there, the
    // listener waits until its limit and the test fails.
    FormatWatcher watcher("ReferenceBuffer::Stop: stop requested");
    const TRACEHANDLE session =
        platform::StartTraceConsumer(kQuoraneTraceControlGuid, TRACE_LEVEL_INFORMATION, TRACE_FLAG_SYSTEM, &watcher);

    // The listener is released only once Stop has asked the run to end.
    StartBlocked(watcher.Seen());
    bool doneWhenStopReturned = false;
    std::thread stopper([&] {
        buffer_->Stop();
        // Read at once after Stop returns and on the same thread. The join below makes the plain
        // bool visible to the test.
        doneWhenStopReturned = listenerDone_;
    });
    stopper.join();
    EXPECT_TRUE(doneWhenStopReturned) << "Stop returned while the chunk was still in progress";
    ASSERT_EQ(task_.wait_for(kBound), std::future_status::ready);
    // One chunk is 160 * 2 = 320 bytes; had the run gone on through all six, there would be 1920.
    EXPECT_EQ(output_->Bytes().size(), kFrames * 2u) << "the run ended after the blocked chunk";
    EXPECT_EQ(calls_, 1);
    EXPECT_TRUE(buffer_->Reset());

    // The watcher is a local of this test, so the consumer has to be stopped before it goes out of
    // scope.
    platform::StopTraceConsumer(session);
    GetTraceSession().Stop();
}

// The output ring holds the frames of the input ring and one second more for
// its readers' lag, at the reference channels and output width, and never
// less than the ring it was made with.
TEST(ReferenceBufferSizeTest, TheOutputRingHoldsTheInputRingsFramesAndASecondMore)
{
    SetAllocationMode(GetAllocationMode(), false); // the library host's C heap
    RecordingErrorSink errors;
    ReferenceBuffer buffer(std::make_unique<CircularBuffer>(640000),
                           std::make_unique<SignalLevelDetector>(SignalLevel::Silence, 0.001f, 100, 5),
                           std::make_unique<BitDepthConverter>(), &errors, kFrames);
    struct Case {
        uint16_t mic, ref, bytes;
        uint32_t rate;
        uint64_t capacity;
    };
    // Ten seconds of capture and one more: 48 kHz stereo reference is 2112000 bytes
    // at 16 bits; four 16 kHz reference channels are 1408000 bytes; one is below
    // the floor.
    const Case cases[] = {{2, 2, 2, 48000, 2112000}, {2, 4, 3, 16000, 1408000}, {2, 1, 2, 16000, 640000},
                          {2, 2, 4, 48000, 2112000}};
    for (const Case& c : cases) {
        tWAVEFORMATEX formats[4] = {PcmFormat(static_cast<uint16_t>(c.mic + c.ref), c.bytes, c.rate),
                                    PcmFormat(c.ref, c.bytes, c.rate), PcmFormat(1, 2, c.rate),
                                    PcmFormat(c.ref, 2, c.rate)};
        // The input size is in capture bytes and is turned into frames before the output is sized.
        // In the last case 7680000 bytes at 16 bytes a frame are 480000 frames; with 48000 more
        // and 4 output bytes a frame this gives 2112000. The wider container therefore changes
        // nothing against the first case.
        buffer.SizeBuffer(uint64_t{10} * formats[0].nAvgBytesPerSec, formats);
        ASSERT_NE(buffer.GetBuffer(), nullptr);
        EXPECT_EQ(buffer.GetBuffer()->GetCapacity(), c.capacity) << c.mic << " + " << c.ref << " at " << c.rate;
    }
    EXPECT_TRUE(errors.Reports().empty());

    // An unchanged size keeps the ring.
    tWAVEFORMATEX formats[4];
    MakeFormats(formats, 1, 1, 2);
    // The loop ended with a ring of 2112000 bytes, and these formats need the floor of 640000, so
    // this call may still replace the ring. Only the second call meets an unchanged size, which is
    // why the pointer is taken between the two.
    buffer.SizeBuffer(10 * formats[0].nAvgBytesPerSec, formats);
    ICircularBuffer* kept = buffer.GetBuffer();
    buffer.SizeBuffer(10 * formats[0].nAvgBytesPerSec, formats);
    EXPECT_EQ(buffer.GetBuffer(), kept);
}

} // namespace
