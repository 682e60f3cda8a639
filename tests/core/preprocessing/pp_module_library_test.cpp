// The preprocessing module over the real engine and the stand-in library,
// request after request: the latency skipped at the start of a stream and
// flushed at its end, streams that hold nothing to flush, a library that lies
// about its residual output or its parameter contexts, a run that throws, and
// a library that hangs inside a chunk while the module is stopped.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/buffers/circular_buffer.h"
#include "core/parameters/parameter_fields.h"
#include "core/parameters/parameter_handler_factory.h"
#include "core/parameters/parameter_handler_registry.h"
#include "core/preprocessing/pp_module.h"
#include "engines/control/gates.h"
#include "engines/control/preprocessing_control.h"
#include "foundation/host_memory.h"
#include "tests/core/preprocessing/preprocessing_fakes.h"
#include "tests/core/reference/fake_ring.h"
#include "tests/fixtures/wake_word_fakes.h"

namespace {

namespace control = engine_control::preprocessing;
using preprocessing_test::Join;
using preprocessing_test::LibraryPath;
using preprocessing_test::Wide;

constexpr GUID kVendor = preprocessing_test::kDefaultVendor;
// Two microphones and one reference channel of 16 bits at 16 kHz in, one
// channel out: 960 capture bytes and 320 output bytes per 10-ms chunk.
constexpr WovFormatDescriptor kDescriptor{2, 1, 16000, 1, 0, 2, 0};
constexpr uint64_t kChunk = 960;
constexpr uint64_t kFrames = 160;
// Ten seconds of the output.
constexpr uint64_t kOutputCapacity = 320000;
constexpr char kGate[] = "pp-module-hang";

// frames capture frames whose microphones read level and 3 × level (their
// average is 2 × level) beside a reference that the output never shows.
std::vector<uint8_t> Capture(uint64_t frames, int level)
{
    std::vector<uint8_t> bytes;
    for (uint64_t frame = 0; frame < frames; ++frame) {
        const std::array<int16_t, 3> samples = {static_cast<int16_t>(level), static_cast<int16_t>(3 * level), 9999};
        const auto* raw = reinterpret_cast<const uint8_t*>(samples.data());
        bytes.insert(bytes.end(), raw, raw + sizeof(samples));
    }
    return bytes;
}

// count output samples of value.
std::vector<int16_t> Level(uint64_t count, int value)
{
    return std::vector<int16_t>(count, static_cast<int16_t>(value));
}

class PpModuleLibraryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetAllocationMode(GetAllocationMode(), false);
        control::Reset();
        engine_control::ResetGates();
    }

    void TearDown() override
    {
        // A test that failed while the library waited must not leave it waiting.
        engine_control::OpenGate(kGate);
    }

    // Builds and initialises the module over the named library with the
    // scripted context; configuration is the library's configuration text.
    NTSTATUS Build(const control::ContextScript& script, const std::string& variant = "",
                   const std::string& configuration = "latency_ms=20\n", uint32_t burstMask = 0,
                   PpEngine::MetadataSource metadata = nullptr, const WovFormatDescriptor& descriptor = kDescriptor)
    {
        control::SetDefaultContextScript(script);
        wrapper_ = std::make_unique<PreProcDllWrapper>(Wide(LibraryPath(variant)).c_str());
        auto engine = std::make_unique<PpEngine>(wrapper_.get(), kVendor, burstMask, metadata);
        auto output = std::make_unique<CircularBuffer>(kOutputCapacity);
        output_ = output.get();
        module_ = std::make_unique<PpModule>(&input_, std::move(output), std::move(engine), &sink_, &handlerFactory_,
                                             &registry_, nullptr);
        module_->AddListener([this](bool last) {
            notices_.push_back(last);
            if (last) {
                finalNoticeAt_ = output_->GetWritePosition();
            }
        });
        const uint64_t size = configuration.size();
        const uint16_t channels = 1;
        const uint8_t bytes = 2;
        const uint32_t chunk = 1;
        uint32_t latency = 0;
        return module_->Initialize(reinterpret_cast<const uint8_t*>(configuration.data()), &size, &descriptor,
                                   &channels, &bytes, &chunk, nullptr, &latency);
    }

    // One request: its capture, if any, and the module's run over it.
    void Request(const std::vector<uint8_t>& capture = {})
    {
        if (!capture.empty()) {
            input_.Append(capture);
        }
        module_->Process();
    }

    // A reset between streams, as the pipeline makes it.
    void StartNewStream()
    {
        ASSERT_TRUE(module_->Reset());
        input_.ResetPosition();
        notices_.clear();
    }

    // The output ring's samples since the last reset.
    std::vector<int16_t> Output()
    {
        const uint64_t end = output_->GetWritePosition();
        if (end == 0) {
            return {};
        }
        std::unique_ptr<uint8_t[]> bytes;
        EXPECT_EQ(output_->CopyOut(0, end, bytes), ICircularBuffer::kOk);
        std::vector<int16_t> samples(end / 2);
        std::memcpy(samples.data(), bytes.get(), samples.size() * 2);
        return samples;
    }

    // The errors reported since the last ClearErrors.
    std::vector<std::string> Errors() { return preprocessing_test::ErrorTexts(sink_, errorBase_, kVendor); }
    void ClearErrors() { errorBase_ = sink_.Errors().size(); }

    NTSTATUS AskStatistics()
    {
        const GetParameterRequest request{0, control::kStandInStatisticsContextId, 0};
        uint8_t reply[4 + 16] = {16};
        uint64_t returned = 0;
        return registry_.GetParameter(reinterpret_cast<const uint8_t*>(&request), sizeof(request), reply,
                                      sizeof(reply), &returned);
    }

    FakeRing input_;
    CircularBuffer* output_ = nullptr;
    wake_word_test::RecordingSink sink_;
    ParameterHandlerFactory handlerFactory_;
    ParameterHandlerRegistry registry_;
    std::unique_ptr<PreProcDllWrapper> wrapper_;
    std::unique_ptr<PpModule> module_;
    std::vector<bool> notices_;
    // The output ring's write position at the latest final notice.
    uint64_t finalNoticeAt_ = 0;
    size_t errorBase_ = 0;
};

class PpModuleFlushTest : public PpModuleLibraryTest, public ::testing::WithParamInterface<const char*> {};

// The library delays its output by 20 ms: the module drops those first two
// chunks of silence and gets the delayed audio back by the flush that ends
// the stream, with the residual entry or by feeding it silence.
TEST_P(PpModuleFlushTest, EveryStreamComesOutWholeAndInOrderAcrossRequests)
{
    ASSERT_EQ(Build({}, GetParam()), STATUS_SUCCESS);

    // Request 1: three and a half chunks; the half waits for more capture.
    Request(Join({Capture(kFrames, 100), Capture(kFrames, 200), Capture(kFrames, 300), Capture(kFrames / 2, 400)}));
    EXPECT_EQ(notices_, (std::vector<bool>{false, false, true}));
    EXPECT_EQ(Output(), Level(kFrames, 200));
    // Request 2: no new capture ends the stream: the half chunk is padded
    // with silence and the library flushed.
    Request();
    // One final notice for the request, and only once the flushed audio is in the ring.
    EXPECT_EQ(notices_, (std::vector<bool>{false, false, true, false, true}));
    EXPECT_EQ(Output(), Join({Level(kFrames, 200), Level(kFrames, 400), Level(kFrames, 600), Level(kFrames / 2, 800),
                              Level(kFrames / 2, 0)}));
    EXPECT_EQ(finalNoticeAt_, output_->GetWritePosition());

    // The next stream skips and flushes the latency again.
    StartNewStream();
    Request(Join({Capture(kFrames, 500), Capture(kFrames, 600)}));
    Request();
    EXPECT_EQ(notices_, (std::vector<bool>{false, true, true}));
    EXPECT_EQ(Output(), Join({Level(kFrames, 1000), Level(kFrames, 1200)}));

    // A stream that ends right after its reset holds nothing to flush.
    StartNewStream();
    Request();
    EXPECT_EQ(notices_, (std::vector<bool>{true}));
    EXPECT_TRUE(Output().empty());
    EXPECT_TRUE(Errors().empty());
}

INSTANTIATE_TEST_SUITE_P(Flushes, PpModuleFlushTest, ::testing::Values("", "WithoutGetResidualData"),
                         [](const auto& info) {
                             return std::string(info.param[0] == '\0' ? "WithResidualData" : info.param);
                         });

// A library that delays nothing, and one whose latency is too long to count
// in bytes (the engine takes it as none), hold nothing to flush: every stream
// ends with its final notice and no error.
TEST_F(PpModuleLibraryTest, StreamsOfALibraryWithoutUsableLatencyEndWithoutAnError)
{
    struct Case {
        const char* name;
        uint32_t latencyMs;
        WovFormatDescriptor descriptor;
    };
    // 16383 microphones of 4 bytes at 8 kHz: 5242560 capture bytes per 10 ms,
    // so 5 s of latency is beyond 2^31 bytes; the output is 160 bytes per 10 ms.
    const std::vector<Case> cases = {
        {"no latency", 0, kDescriptor},
        {"latency beyond the byte counts", 5000, WovFormatDescriptor{16383, 0, 8000, 1, 0, 4, 0}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        SetUp();
        control::ContextScript script;
        script.latencyMs = test.latencyMs;
        ASSERT_EQ(Build(script, "", "\n", 0, nullptr, test.descriptor), STATUS_SUCCESS);
        const uint64_t chunk = static_cast<uint64_t>(test.descriptor.MicChannels + test.descriptor.RefChannels) *
                               test.descriptor.ContainerSize * test.descriptor.SamplesPerSec / 100;
        for (int stream = 0; stream < 2; ++stream) {
            SCOPED_TRACE(stream);
            Request(std::vector<uint8_t>(chunk, 1));
            Request();
            EXPECT_EQ(notices_, (std::vector<bool>{true, true}));
            StartNewStream();
        }
        EXPECT_TRUE(Errors().empty());
        ClearErrors();
        module_.reset();
        input_.ResetPosition();
    }
}

// The residual count sizes the flush: a count whose output the output ring
// cannot hold is refused as a failed flush, never allocated; the module stays
// usable for the next stream.
TEST_F(PpModuleLibraryTest, AResidualCountBeyondTheOutputRingIsAFailedFlush)
{
    struct Case {
        uint32_t count;
        bool refused;
    };
    // 320 output bytes per frame: 1000 frames fill the ring exactly.
    for (const Case test : {Case{1000, false}, Case{1001, true}, Case{0xFFFFFFFF, true}}) {
        SCOPED_TRACE(test.count);
        SetUp();
        control::ContextScript script;
        script.residualCount = test.count;
        ASSERT_EQ(Build(script), STATUS_SUCCESS);
        for (int stream = 0; stream < 2; ++stream) {
            SCOPED_TRACE(stream);
            Request(Join({Capture(kFrames, 100), Capture(kFrames, 200), Capture(kFrames, 300)}));
            Request();
            if (test.refused) {
                EXPECT_EQ(Errors(), (std::vector<std::string>{"Preprocessing failed. Error code: 3"}));
                EXPECT_EQ(notices_, (std::vector<bool>{false, false, true}));
                // What came out before the flush stays.
                EXPECT_EQ(Output(), Level(kFrames, 200));
            } else {
                EXPECT_TRUE(Errors().empty());
                EXPECT_EQ(notices_, (std::vector<bool>{false, false, true, true}));
                EXPECT_EQ(output_->GetWritePosition(), 320u + kOutputCapacity);
            }
            StartNewStream();
            ClearErrors();
        }
        module_.reset();
        input_.ResetPosition();
    }
}

// An exception inside a run (here from the capture metadata that a burst
// decision reads) is reported to the waiting verify, and the run still ends:
// the module resets and the next request is processed.
TEST_F(PpModuleLibraryTest, AnExceptionInARunIsReportedAndTheModuleStaysUsable)
{
    int reads = 0;
    const KalvoSpeechMetadataEx metadata{};
    const auto source = [&]() -> const KalvoSpeechMetadataEx& {
        if (reads++ == 0) {
            throw std::runtime_error("metadata unavailable");
        }
        return metadata;
    };
    ASSERT_EQ(Build({}, "", "latency_ms=20\n", 2, source), STATUS_SUCCESS);

    Request(Join({Capture(kFrames, 100), Capture(kFrames, 200), Capture(kFrames, 300)}));
    EXPECT_EQ(Errors(), (std::vector<std::string>{"Pp module processing failed: metadata unavailable"}));
    EXPECT_TRUE(notices_.empty());

    StartNewStream();
    ClearErrors();
    Request(Join({Capture(kFrames, 100), Capture(kFrames, 200), Capture(kFrames, 300)}));
    Request();
    EXPECT_EQ(notices_, (std::vector<bool>{false, false, true, true}));
    EXPECT_EQ(Output(), Join({Level(kFrames, 200), Level(kFrames, 400), Level(kFrames, 600)}));
    EXPECT_TRUE(Errors().empty());
}

// A library that hangs inside a chunk does not hold the stop: Stop returns
// while the library still waits, the run ends after that chunk once the
// library returns, and the next request goes on where the run stopped.
TEST_F(PpModuleLibraryTest, AHungLibraryDoesNotHoldStop)
{
    control::ContextScript script;
    script.processGate = kGate;
    ASSERT_EQ(Build(script), STATUS_SUCCESS);
    input_.Append(Join({Capture(kFrames, 100), Capture(kFrames, 200), Capture(kFrames, 300)}));

    std::thread run([this] { module_->Process(); });
    ASSERT_TRUE(engine_control::WaitForGateWaiters(kGate, 1, 20000));
    module_->Stop();
    // Still inside the library: a Stop that waited for the chunk would have
    // returned only after the library gave up waiting.
    EXPECT_EQ(engine_control::GateWaiters(kGate), 1u);
    engine_control::OpenGate(kGate);
    run.join();
    EXPECT_EQ(control::Context(0).processCalls, 1u);
    EXPECT_EQ(notices_, (std::vector<bool>{false}));

    // The next request takes up the two chunks left, then ends the stream.
    Request(Capture(kFrames, 400));
    Request();
    EXPECT_EQ(notices_, (std::vector<bool>{false, false, false, true, true}));
    EXPECT_EQ(Output(), Join({Level(kFrames, 200), Level(kFrames, 400), Level(kFrames, 600), Level(kFrames, 800)}));
    EXPECT_TRUE(module_->Reset());
    EXPECT_TRUE(Errors().empty());
}

// A library that reports an absurd number of parameter contexts gets no
// handler and is asked for no id; the module still initialises and works.
TEST_F(PpModuleLibraryTest, AnAbsurdContextCountGivesNoHandlers)
{
    struct Case {
        std::optional<uint32_t> count;
        NTSTATUS answer;
    };
    for (const Case test : {Case{std::nullopt, STATUS_SUCCESS}, Case{100000, STATUS_NOT_SUPPORTED}}) {
        SCOPED_TRACE(test.count.value_or(0));
        SetUp();
        control::ContextScript script;
        script.contextCount = test.count;
        ASSERT_EQ(Build(script), STATUS_SUCCESS);
        EXPECT_EQ(AskStatistics(), test.answer);
        size_t idReads = 0;
        for (const control::CallRecord& call : control::Context(0).calls) {
            idReads += call.call == control::Call::GetContextId ? 1 : 0;
        }
        EXPECT_EQ(idReads, test.count.has_value() ? 0u : 1u);

        Request(Join({Capture(kFrames, 100), Capture(kFrames, 200), Capture(kFrames, 300)}));
        EXPECT_EQ(Output(), Level(kFrames, 200));
        EXPECT_TRUE(Errors().empty());
        module_.reset();
        input_.ResetPosition();
    }
}

} // namespace

namespace {

// With the burst mask 1 the first run of every stream hands the library all
// whole 10-ms frames at once: the stream still comes out whole and in order
// after the latency skip and the flush, and a reset arms the next burst.
TEST_F(PpModuleLibraryTest, EveryStreamBurstsOnceAndComesOutWhole)
{
    ASSERT_EQ(Build({}, "", "latency_ms=20\n", 1), STATUS_SUCCESS);
    for (int stream = 0; stream < 2; ++stream) {
        SCOPED_TRACE(stream);
        Request(Join({Capture(kFrames, 100), Capture(kFrames, 200), Capture(kFrames, 300), Capture(kFrames / 2, 400)}));
        Request(Capture(kFrames, 500));
        Request();
        EXPECT_EQ(Output(), Join({Level(kFrames, 200), Level(kFrames, 400), Level(kFrames, 600),
                                  Level(kFrames / 2, 800), Level(kFrames, 1000), Level(kFrames / 2, 0)}));
        EXPECT_EQ(notices_.back(), true);
        EXPECT_TRUE(Errors().empty());
        StartNewStream();
    }
    const std::vector<control::ContextRecord> contexts = control::Contexts();
    ASSERT_FALSE(contexts.empty());
    const std::vector<control::BurstRecord>& bursts = contexts.back().bursts;
    ASSERT_EQ(bursts.size(), 2u) << "one burst per stream";
    for (const control::BurstRecord& burst : bursts) {
        EXPECT_EQ(burst.frames, 3u) << "the whole 10-ms frames of the first run";
        EXPECT_EQ(burst.onset10ms, 0xFFFFFFFFu);
        EXPECT_EQ(burst.end10ms, 0xFFFFFFFFu);
    }
}

} // namespace
