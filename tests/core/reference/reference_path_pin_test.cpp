// The reference path over its real parts (capture ring, reference ring,
// detector, converter): the bytes each chunk adds to the reference ring, the
// level changes, and the traces of a run, for ordinary and odd formats.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/buffers/circular_buffer.h"
#include "core/reference/bit_depth_converter.h"
#include "core/reference/reference_buffer.h"
#include "core/reference/signal_level_detector.h"
#include "foundation/host_memory.h"
#include "host/trace_session.h"
#include "tests/core/reference/pcm_format.h"
#include "tests/fixtures/capturing_trace_consumer.h"

namespace {

constexpr uint32_t kFrames = 160;

class NoErrors : public IErrorSink {
public:
    void ReportError(const GUID&, const NTSTATUS& status, const std::string& message) override
    {
        ADD_FAILURE() << "reported 0x" << std::hex << status << ": " << message;
    }
};

struct PinCase {
    uint16_t mic;
    uint16_t ref;
    uint16_t containerBytes;
    uint32_t rate;
};

void PrintTo(const PinCase& c, std::ostream* os)
{
    *os << c.mic << " mic + " << c.ref << " ref, " << c.containerBytes * 8 << " bits, " << c.rate << " Hz";
}

// The 16-bit value of a reference sample: loud in chunks 2 to 4 and 7, quiet
// (mean below 33) elsewhere, and different for every frame and channel.
int16_t Value(uint32_t frame, uint32_t channel)
{
    const uint32_t chunk = frame / kFrames;
    const bool loud = (chunk >= 2 && chunk <= 4) || chunk == 7;
    const int32_t sign = (frame + channel) % 2 == 0 ? 1 : -1;
    const int32_t magnitude = loud ? 700 + static_cast<int32_t>((frame * 13 + channel * 97) % 3000)
                                   : static_cast<int32_t>((frame * 3 + channel) % 29);
    return static_cast<int16_t>(sign * magnitude);
}

// One chunk of capture frames; the microphone channels loud, so that only the
// reference channels may decide the level, and filler in the low bytes.
std::vector<uint8_t> CaptureChunk(const PinCase& c, uint32_t chunk)
{
    std::vector<uint8_t> data;
    for (uint32_t frame = chunk * kFrames; frame < (chunk + 1) * kFrames; ++frame) {
        for (uint32_t channel = 0; channel < uint32_t{c.mic} + c.ref; ++channel) {
            const bool reference = channel >= c.mic;
            const uint16_t v = static_cast<uint16_t>(reference ? Value(frame, channel - c.mic) : 20000);
            for (uint16_t b = 2; b < c.containerBytes; ++b) {
                data.push_back(static_cast<uint8_t>(0xC3 ^ (frame + channel * 5 + b)));
            }
            data.push_back(static_cast<uint8_t>(v & 0xFF));
            data.push_back(static_cast<uint8_t>(v >> 8));
        }
    }
    return data;
}

std::vector<uint8_t> ReferenceChunk(const PinCase& c, uint32_t chunk)
{
    std::vector<uint8_t> data;
    for (uint32_t frame = chunk * kFrames; frame < (chunk + 1) * kFrames; ++frame) {
        for (uint32_t channel = 0; channel < c.ref; ++channel) {
            const uint16_t v = static_cast<uint16_t>(Value(frame, channel));
            data.push_back(static_cast<uint8_t>(v & 0xFF));
            data.push_back(static_cast<uint8_t>(v >> 8));
        }
    }
    return data;
}

class ReferencePathPinTest : public ::testing::TestWithParam<PinCase> {
protected:
    void SetUp() override { SetAllocationMode(GetAllocationMode(), false); }
};

// Ten chunks, one Process each, through a capture ring of 2.5 chunks, so that
// chunks wrap at the storage's end; stabilities of 2 loud and 2 quiet chunks.
TEST_P(ReferencePathPinTest, EachChunkAddsItsReferenceSamplesAndTheLevelFollowsThem)
{
    const PinCase c = GetParam();
    const tWAVEFORMATEX capture = PcmFormat(static_cast<uint16_t>(c.mic + c.ref), c.containerBytes, c.rate);
    tWAVEFORMATEX formats[4] = {capture, PcmFormat(c.ref, c.containerBytes, c.rate), PcmFormat(1, 2, c.rate),
                                PcmFormat(c.ref, 2, c.rate)};
    CircularBuffer input(kFrames * capture.nBlockAlign * 5 / 2);
    auto output = std::make_unique<CircularBuffer>(640000);
    CircularBuffer* ring = output.get();
    NoErrors errors;
    ReferenceBuffer buffer(std::move(output),
                           std::make_unique<SignalLevelDetector>(SignalLevel::Silence, 0.001f, 2, 2),
                           std::make_unique<BitDepthConverter>(), &errors, kFrames);
    buffer.Configure(&input, formats);
    std::vector<std::pair<SignalLevel, uint32_t>> changes;
    buffer.AddListener([&changes](SignalLevel level, uint32_t position) { changes.push_back({level, position}); },
                       GUID{1, 0, 0, {}});

    uint64_t written = 0;
    for (uint32_t chunk = 0; chunk < 10; ++chunk) {
        const auto data = CaptureChunk(c, chunk);
        ASSERT_EQ(input.Write(data.data(), data.size()), ICircularBuffer::kOk);
        buffer.Process();
        const auto expected = ReferenceChunk(c, chunk);
        ASSERT_EQ(ring->GetWritePosition(), written + expected.size()) << "chunk " << chunk;
        const uint8_t* pointer = nullptr;
        ASSERT_EQ(ring->GetPointer(written, written + expected.size(), pointer), ICircularBuffer::kOk);
        EXPECT_EQ(std::vector<uint8_t>(pointer, pointer + expected.size()), expected) << "chunk " << chunk;
        written += expected.size();
    }
    // Loud from chunk 2: up in chunk 3; quiet from 5: down in 6; one loud
    // chunk (7) is not enough to rise again.
    const std::vector<std::pair<SignalLevel, uint32_t>> expectedChanges = {{SignalLevel::NonSilence, 3 * kFrames},
                                                                           {SignalLevel::Silence, 6 * kFrames}};
    EXPECT_EQ(changes, expectedChanges);
}

INSTANTIATE_TEST_SUITE_P(Formats, ReferencePathPinTest,
                         ::testing::Values(PinCase{2, 1, 2, 16000}, PinCase{2, 2, 3, 48000}, PinCase{1, 2, 4, 16000},
                                           PinCase{3, 4, 2, 48000}, PinCase{4, 2, 3, 16000}));

// The messages of one run, as a person reads them: three chunks of 16-bit
// capture with one reference channel, two in a first run and one in a second
// that wraps in the capture ring, with the rise in the second chunk.
TEST(ReferencePathTraceTest, ARunTracesItsChunksAndTheLevelChange)
{
    SetAllocationMode(GetAllocationMode(), false);
    GetTraceSession().Start(nullptr, nullptr);
    const PinCase c{1, 1, 2, 16000};
    tWAVEFORMATEX formats[4] = {PcmFormat(2, 2, 16000), PcmFormat(1, 2, 16000), PcmFormat(1, 2, 16000),
                                PcmFormat(1, 2, 16000)};
    CircularBuffer input(1500);
    NoErrors errors;
    ReferenceBuffer buffer(std::make_unique<CircularBuffer>(640000),
                           std::make_unique<SignalLevelDetector>(SignalLevel::Silence, 0.001f, 2, 1),
                           std::make_unique<BitDepthConverter>(), &errors, kFrames);
    buffer.Configure(&input, formats);

    std::vector<std::string> texts;
    {
        fixtures::CapturingTraceConsumer traces(kQuoraneTraceControlGuid, TRACE_LEVEL_VERBOSE, 0xFFFFFFFF);
        for (uint32_t chunk = 1; chunk <= 2; ++chunk) {
            const auto data = CaptureChunk(c, chunk);
            ASSERT_EQ(input.Write(data.data(), data.size()), ICircularBuffer::kOk);
        }
        buffer.Process();
        const auto data = CaptureChunk(c, 3);
        ASSERT_EQ(input.Write(data.data(), data.size()), ICircularBuffer::kOk);
        buffer.Process();
        for (const auto& record : traces.Records()) {
            texts.push_back(record.Text());
        }
    }
    GetTraceSession().Stop();
    const std::vector<std::string> expected = {
        "ReferenceBuffer::Process: read position 0, chunk bytes 640",
        "SignalLevelDetector::Update: loud 0 at position 0",
        "SignalLevelDetector::Update: loud 1 at position 160",
        "SignalLevelDetector::Update: level changed to NonSilence at position 160",
        "ReferenceBuffer::Process: exit, read position 1280",
        "ReferenceBuffer::Process: read position 1280, chunk bytes 640",
        "CircularBuffer::GetPointer: range [1280, 1920) wraps",
        "SignalLevelDetector::Update: loud 1 at position 320",
        "ReferenceBuffer::Process: exit, read position 1920",
    };
    EXPECT_EQ(texts, expected);
}

} // namespace
