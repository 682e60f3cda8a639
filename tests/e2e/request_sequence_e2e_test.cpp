// Requests in a row over the stand-in engines, without a Reset between them: a
// request as long as the capture ring between short ones or after a leftover,
// a large request after a time-out left capture unread, speech that ends
// inside a frame, and a stream end that fills up its leftover. Each request is
// answered or refused by itself, and the wake-word engine gets the capture
// frame for frame, its reference aligned with its preprocessed stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "engines/control/gates.h"
#include "engines/control/preprocessing_control.h"
#include "engines/control/wake_word_control.h"
#include "engines/wakeword/stand_in_detector_config.h"
#include "platform/registry.h"
#include "quorane/configuration_blobs.h"
#include "quorane/quorane.h"
#include "quorane/verify_status.h"
#include "tests/e2e/capture_stream.h"
#include "tests/e2e/quorane_module.h"
#include "tests/e2e/scripted_module_test.h"
#include "tests/fixtures/config_entry_builder.h"
#include "tests/fixtures/pp_configuration_blob_builder.h"
#include "tests/fixtures/qv_configuration_blob_builder.h"
#include "tests/fixtures/set_armed_record_builder.h"
#include "tests/fixtures/stand_in_configuration.h"
#include "tests/fixtures/verify_input_builder.h"
#include "tests/fixtures/wov_configuration_blob_builder.h"
#include "tools/framework_host/framework_host.h"

namespace {

namespace wake_word = engine_control::wake_word;
namespace preprocessing = engine_control::preprocessing;

using namespace e2e::sequence;

// What the engine must get, frame n of its streams for capture frame n: the
// microphones as preprocessed stream, silence where a stream's end filled up
// its last chunk (the capture frames under it are skipped), and the reference.
class ExpectedStream {
public:
    explicit ExpectedStream(const StreamFormat& format) : format_(format) {}

    void Add(uint64_t frames) { written_ += frames; }
    void End()
    {
        const uint64_t chunk = format_.FramesPer10ms();
        if (written_ % chunk != 0) {
            silent_.emplace_back(written_, (written_ / chunk + 1) * chunk);
        }
    }
    uint64_t Written() const { return written_; }
    bool Silent(uint64_t frame) const
    {
        return std::any_of(silent_.begin(), silent_.end(),
                           [frame](const auto& range) { return frame >= range.first && frame < range.second; });
    }

private:
    StreamFormat format_;
    uint64_t written_ = 0;
    std::vector<std::pair<uint64_t, uint64_t>> silent_;
};

// Every pair the instance got carries the next frames of the expected
// streams, and the pairs reach to the last request but for the library's
// latency and a chunk left over on either side.
void ExpectPairsFollowTheCapture(const wake_word::InstanceRecord& instance, const StreamFormat& format,
                                 const ExpectedStream& expected, MicrophoneSample microphone = CountingMicrophone,
                                 ReferenceSample reference = CountingReference)
{
    ASSERT_EQ(instance.primaryFormat.wBitsPerSample, 16u);
    ASSERT_EQ(instance.referenceFormat.wBitsPerSample, 16u);
    ASSERT_EQ(instance.referenceFormat.nChannels, format.references);
    const uint64_t primaryChannels = instance.primaryFormat.nChannels;
    uint64_t frame = 0;
    for (size_t k = 0; k < instance.chunks.size(); ++k) {
        const wake_word::ChunkPair& pair = instance.chunks[k];
        const uint64_t frames = pair.primary.size() / (primaryChannels * sizeof(int16_t));
        ASSERT_EQ(frames, format.FramesPer10ms()) << "pair " << k;
        std::vector<uint8_t> primaryBytes;
        std::vector<uint8_t> referenceBytes;
        for (uint64_t n = frame; n < frame + frames; ++n) {
            for (uint64_t channel = 0; channel < primaryChannels; ++channel) {
                AppendSample(&primaryBytes, expected.Silent(n) ? int16_t{0} : microphone(n));
            }
            for (uint32_t channel = 0; channel < format.references; ++channel) {
                AppendSample(&referenceBytes, reference(n, channel));
            }
        }
        ASSERT_EQ(pair.primary, primaryBytes) << "pair " << k << ", primary frames from " << frame;
        ASSERT_EQ(pair.reference, referenceBytes) << "pair " << k << ", reference frames from " << frame;
        frame += frames;
    }
    const uint64_t lag = format.Frames(format.latencyMs) + 2 * format.FramesPer10ms();
    EXPECT_GE(frame + lag, expected.Written()) << "the engine got only " << frame << " frames";
}

class RequestSequenceTest : public e2e::ScriptedModuleTest {
protected:
    void SetUp() override
    {
        preprocessing::Reset();
        ScriptedModuleTest::SetUp();
    }
    void TearDown() override
    {
        engine_control::OpenGate(kGate);
        ScriptedModuleTest::TearDown();
        preprocessing::Reset();
    }

    void Configure(const StreamFormat& format)
    {
        ASSERT_EQ(ConfigureStream(module_, format), STATUS_SUCCESS);
        if (format.road == Road::WholeBlob) {
            const std::vector<uint8_t> arm = fixtures::SetArmedRecordBuilder{}.Build();
            ASSERT_EQ(module_.SetArmed(arm.data(), arm.size()), STATUS_SUCCESS);
        }
    }

    // A request of the speech, or without input when speech is null.
    NTSTATUS Verify(const std::vector<uint8_t>* speech) { return VerifySpeech(module_, speech); }

    static wake_word::InstanceRecord Latest()
    {
        const auto instances = wake_word::Instances();
        EXPECT_FALSE(instances.empty());
        return instances.empty() ? wake_word::InstanceRecord{} : instances.back();
    }

    static constexpr const char* kGate = "request sequence preprocessing";
};

class RequestSequenceTableTest : public RequestSequenceTest, public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(RequestSequenceTableTest, EveryRequestIsAnsweredAndTheEngineGetsTheCaptureFrameForFrame)
{
    const SequenceCase& sequence = GetParam();
    const StreamFormat& format = sequence.format;
    Configure(format);
    ExpectedStream expected(format);
    for (size_t index = 0; index < sequence.requestsMs.size(); ++index) {
        const uint32_t ms = sequence.requestsMs[index];
        if (ms == 0) {
            ASSERT_EQ(Verify(nullptr), STATUS_SUCCESS) << "request " << index << ", without input";
            expected.End();
            continue;
        }
        const std::vector<uint8_t> speech = Capture(format, expected.Written(), format.Frames(ms));
        ASSERT_EQ(Verify(&speech), STATUS_SUCCESS) << "request " << index << " of " << ms << " ms";
        expected.Add(format.Frames(ms));
    }
    ExpectPairsFollowTheCapture(Latest(), format, expected);
}

std::vector<SequenceCase> FullRingBetweenShortRequests()
{
    std::vector<SequenceCase> cases;
    for (const uint32_t rate : {16000u, 48000u}) {
        for (const uint16_t references : {uint16_t{1}, uint16_t{2}, uint16_t{4}}) {
            for (const uint32_t latency : {0u, 10u, 20u}) {
                cases.push_back({{references, rate, latency}, {1000, 10000, 1000, 1000}});
            }
        }
    }
    return cases;
}

// The reference ring holds the capture ring's stream and the lag of its
// slowest reader.
INSTANTIATE_TEST_SUITE_P(FullRing, RequestSequenceTableTest, ::testing::ValuesIn(FullRingBetweenShortRequests()));

// 15 ms leave half a chunk unread; the capture ring holds the full request
// and that leftover.
INSTANTIATE_TEST_SUITE_P(LeftoverThenFullRing, RequestSequenceTableTest,
                         ::testing::Values(SequenceCase{{1, 16000, 0}, {15, 10000, 1000, 1000}},
                                           SequenceCase{{1, 16000, 20}, {15, 10000, 1000, 1000}}));

// 1005 ms leave half a chunk, which the stream's end fills up with silence:
// the preprocessed stream moves on by the whole chunk, as the reference does.
INSTANTIATE_TEST_SUITE_P(StreamEndWithLeftover, RequestSequenceTableTest,
                         ::testing::Values(SequenceCase{{1, 16000, 0}, {1005, 0, 1000}},
                                           SequenceCase{{1, 16000, 10}, {1005, 0, 1000}},
                                           SequenceCase{{1, 16000, 20}, {1005, 0, 1000}},
                                           SequenceCase{{4, 48000, 10}, {1005, 0, 1000}},
                                           SequenceCase{{1, 16000, 10, Road::Store}, {1005, 0, 1000}}));

// A request that times out while the library holds its first chunk leaves
// the rest of its capture unread. A full-ring request then would overwrite
// it: it is refused, and the next request that fits takes up the stream.
TEST_F(RequestSequenceTest, AfterATimeOutAFullRingRequestIsRefusedAndTheNextOneAnswered)
{
    const StreamFormat format{1, 16000, 0};
    preprocessing::ContextScript script;
    script.processGate = kGate;
    preprocessing::SetDefaultContextScript(script);
    Configure(format);
    ExpectedStream expected(format);

    const std::vector<uint8_t> first = Capture(format, 0, format.Frames(1000));
    EXPECT_EQ(Verify(&first), STATUS_UNSUCCESSFUL) << "the library holds the request past its time-out";
    expected.Add(format.Frames(1000));
    engine_control::OpenGate(kGate);

    const std::vector<uint8_t> full = Capture(format, expected.Written(), format.Frames(10000));
    EXPECT_EQ(Verify(&full), STATUS_UNSUCCESSFUL) << "it would overwrite capture not yet read";
    for (int request = 0; request < 2; ++request) {
        const std::vector<uint8_t> next = Capture(format, expected.Written(), format.Frames(1000));
        ASSERT_EQ(Verify(&next), STATUS_SUCCESS) << "request " << request << " after the refusal";
        expected.Add(format.Frames(1000));
    }
    ExpectPairsFollowTheCapture(Latest(), format, expected);
}

// ---- A wake-word worker behind its rings -------------------------------------

// The worker lags behind the preprocessed and reference rings: a slow engine
// left with seconds of chunk pairs when its request timed out, or one chunk
// pair held on a gate. The request sent at once behind it is refused when it
// would overwrite what the worker has yet to read, and answered when it fits
// beside that; once the backlog has drained the stream goes on frame for frame.
struct LaggingWorkerCase {
    const char* name;
    bool heldChunk;        // a gate holds the second chunk pair, else every pair is slow
    uint64_t firstFrames;  // the request that times out
    uint64_t secondFrames; // sent at once behind it
    bool secondFits;
};

void PrintTo(const LaggingWorkerCase& c, std::ostream* os)
{
    *os << c.name;
}

class LaggingWorkerTest : public RequestSequenceTest, public ::testing::WithParamInterface<LaggingWorkerCase> {
protected:
    void TearDown() override
    {
        engine_control::OpenGate(kWorkerGate);
        RequestSequenceTest::TearDown();
    }

    static constexpr const char* kWorkerGate = "lagging wake-word worker";
};

TEST_P(LaggingWorkerTest, ARequestIsAnsweredOrRefusedByItselfAndTheStreamGoesOnOnceTheBacklogDrains)
{
    const LaggingWorkerCase& c = GetParam();
    const StreamFormat format{1, 16000, 0};
    const uint64_t chunk = format.FramesPer10ms();
    wake_word::InstanceScript script;
    if (c.heldChunk) {
        wake_word::VerifyStep held;
        held.gate = kWorkerGate;
        script.verifySteps = {wake_word::VerifyStep{}, held};
        // Slower than the preprocessing, so that each verdict follows its
        // request's whole preprocessed stream.
        script.verifySpinUs = 1000;
    } else {
        // Faster than real time, slower than the time-out allows for eight seconds.
        script.verifySpinUs = 4000;
    }
    wake_word::SetDefaultInstanceScript(script);
    Configure(format);
    ExpectedStream expected(format);

    const std::vector<uint8_t> first = Capture(format, 0, c.firstFrames);
    EXPECT_EQ(Verify(&first), STATUS_UNSUCCESSFUL) << "the worker was expected to be behind past the time-out";
    expected.Add(c.firstFrames);
    if (c.heldChunk) {
        ASSERT_TRUE(engine_control::WaitForGateWaiters(kWorkerGate, 1, 10000)) << "no chunk pair is held";
    }

    const std::vector<uint8_t> second = Capture(format, expected.Written(), c.secondFrames);
    if (!c.secondFits) {
        EXPECT_EQ(Verify(&second), STATUS_UNSUCCESSFUL) << "it would overwrite what the worker has yet to read";
        engine_control::OpenGate(kWorkerGate);
    } else {
        std::future<NTSTATUS> answer = std::async(std::launch::async, [this, &second] { return Verify(&second); });
        if (c.heldChunk) {
            // The held pair returns once the request is in the preprocessed ring.
            const size_t chunks = (c.firstFrames + c.secondFrames) / chunk;
            EXPECT_TRUE(preprocessing::WaitForCalls(0, preprocessing::Call::Process, chunks, 30000));
            engine_control::OpenGate(kWorkerGate);
        }
        EXPECT_EQ(answer.get(), STATUS_SUCCESS) << "it fits beside the backlog";
        expected.Add(c.secondFrames);
    }
    ASSERT_TRUE(wake_word::WaitForVerifyEntries(0, expected.Written() / chunk, 30000)) << "the backlog did not drain";

    for (int request = 0; request < 2; ++request) {
        const std::vector<uint8_t> next = Capture(format, expected.Written(), format.Frames(1000));
        ASSERT_EQ(Verify(&next), STATUS_SUCCESS) << "request " << request << " after the backlog drained";
        expected.Add(format.Frames(1000));
    }
    ASSERT_TRUE(wake_word::WaitForVerifyEntries(0, expected.Written() / chunk, 30000));
    ExpectPairsFollowTheCapture(Latest(), format, expected);
}

// 8 s leave about three seconds of pairs behind the time-out: 10 s more would
// overwrite them. Behind a held second pair (and half a chunk of
// capture not yet preprocessed), 159920 frames fill the preprocessed ring to
// its last frame, half a chunk more would overwrite the held pair.
INSTANTIATE_TEST_SUITE_P(
    Backlogs, LaggingWorkerTest,
    ::testing::Values(LaggingWorkerCase{"SlowEngineThenFullRing", false, 128000, 160000, false},
                      LaggingWorkerCase{"HeldPairThenFullRingAndHalfAChunk", true, 400, 160080, false},
                      LaggingWorkerCase{"HeldPairThenRingToItsLastFrame", true, 400, 159920, true}),
    [](const ::testing::TestParamInfo<LaggingWorkerCase>& info) { return std::string(info.param.name); });

// The end of a stream writes more than its capture: the leftover filled up
// with silence and what the library still holds (30 ms of latency here). Behind
// a held pair, 1000 frames and then 159800 fill the preprocessed ring to its
// last frame; the request without speech that would end the stream then is
// refused, as it would overwrite the held pair, and the stream goes on.
TEST_F(LaggingWorkerTest, AStreamEndThatWouldOverwriteALaggingWorkerIsRefused)
{
    const StreamFormat format{1, 16000, 30};
    const uint64_t chunk = format.FramesPer10ms();
    wake_word::VerifyStep held;
    held.gate = kWorkerGate;
    wake_word::InstanceScript script;
    script.verifySteps = {wake_word::VerifyStep{}, held};
    wake_word::SetDefaultInstanceScript(script);
    Configure(format);
    ExpectedStream expected(format);

    for (const uint64_t frames : {uint64_t{1000}, uint64_t{159800}}) {
        const std::vector<uint8_t> speech = Capture(format, expected.Written(), frames);
        EXPECT_EQ(Verify(&speech), STATUS_UNSUCCESSFUL) << "the held pair was expected to hold the verdict";
        expected.Add(frames);
        ASSERT_TRUE(engine_control::WaitForGateWaiters(kWorkerGate, 1, 10000)) << "no chunk pair is held";
    }
    EXPECT_EQ(Verify(nullptr), STATUS_UNSUCCESSFUL) << "the stream's end would overwrite the held pair";

    engine_control::OpenGate(kWorkerGate);
    const uint64_t lag = format.Frames(format.latencyMs) + chunk;
    ASSERT_TRUE(wake_word::WaitForVerifyEntries(0, (expected.Written() - lag) / chunk, 30000))
        << "the backlog did not drain";
    for (int request = 0; request < 2; ++request) {
        const std::vector<uint8_t> next = Capture(format, expected.Written(), format.Frames(1000));
        ASSERT_EQ(Verify(&next), STATUS_SUCCESS) << "request " << request << " after the backlog drained";
        expected.Add(format.Frames(1000));
    }
    ASSERT_TRUE(wake_word::WaitForVerifyEntries(0, (expected.Written() - lag) / chunk, 30000));
    ExpectPairsFollowTheCapture(Latest(), format, expected);
}

// ---- Speech that ends inside a frame ------------------------------------------

int16_t ConstantMicrophone(uint64_t)
{
    return 0x1111;
}
int16_t ConstantReference(uint64_t, uint32_t)
{
    return 0x2222;
}

// The two hosts a client reaches the system through.
class Channel {
public:
    virtual ~Channel() = default;
    virtual NTSTATUS Configure(const std::vector<uint8_t>& configuration, const std::vector<uint8_t>& arm) = 0;
    virtual NTSTATUS Verify(const std::vector<uint8_t>& input) = 0;
};

class ExportsChannel : public Channel {
public:
    NTSTATUS Configure(const std::vector<uint8_t>& configuration, const std::vector<uint8_t>& arm) override
    {
        if (!module_.Loaded()) {
            return STATUS_UNSUCCESSFUL;
        }
        module_.Initialize();
        const NTSTATUS status = module_.UpdateQvConfiguration(configuration.data(), configuration.size());
        return NT_SUCCESS(status) ? module_.SetArmed(arm.data(), arm.size()) : status;
    }
    NTSTATUS Verify(const std::vector<uint8_t>& input) override
    {
        uint8_t output[sizeof(VerifyStatusRecord)] = {};
        uint64_t bytes = 0;
        return module_.Verify(input.data(), input.size(), output, sizeof(output), &bytes);
    }
    ~ExportsChannel() override
    {
        if (module_.Loaded()) {
            module_.Cleanup();
        }
    }

private:
    e2e::QuoraneModule module_;
};

class IoControlChannel : public Channel {
public:
    IoControlChannel() { platform::ResetRegistry(); }
    ~IoControlChannel() override
    {
        host_.UnloadDriver();
        platform::ResetRegistry();
    }
    NTSTATUS Configure(const std::vector<uint8_t>& configuration, const std::vector<uint8_t>& arm) override
    {
        NTSTATUS status = host_.LoadDriverModule(e2e::ModulePath());
        if (NT_SUCCESS(status)) {
            status = host_.AddDevice();
        }
        if (NT_SUCCESS(status)) {
            status = Send(IOCTL_QV_UPDATE_QV_CONFIGURATION, configuration);
        }
        return NT_SUCCESS(status) ? Send(IOCTL_QV_SET_ARMED, arm) : status;
    }
    NTSTATUS Verify(const std::vector<uint8_t>& input) override
    {
        return Send(IOCTL_QV_VERIFY, input, sizeof(VerifyStatusRecord));
    }

private:
    NTSTATUS Send(uint32_t code, const std::vector<uint8_t>& input, size_t outputSize = 0)
    {
        std::vector<uint8_t> output(outputSize);
        return host_.DeviceIoControl(code, input.data(), input.size(), output.empty() ? nullptr : output.data(),
                                     output.size())
            .status;
    }

    framework_host::FrameworkHost host_;
};

enum class Host : uint8_t { Exports, IoControl };
enum class InputForm : uint8_t { Header, Raw };

struct PartialFrameCase {
    Host host;
    InputForm form;
};

void PrintTo(const PartialFrameCase& c, std::ostream* os)
{
    *os << (c.host == Host::Exports ? "exports" : "I/O control") << ", "
        << (c.form == InputForm::Header ? "header form" : "raw form");
}

class PartialFrameTest : public ::testing::TestWithParam<PartialFrameCase> {
protected:
    void SetUp() override { wake_word::Reset(); }
    void TearDown() override
    {
        channel_.reset();
        wake_word::Reset();
    }

    std::vector<uint8_t> Input(const std::vector<uint8_t>& speech) const
    {
        if (GetParam().form == InputForm::Raw) {
            return fixtures::VerifyInputBuilder::Raw(speech);
        }
        fixtures::VerifyInputBuilder input;
        input.speech = speech;
        return input.Build();
    }

    std::unique_ptr<Channel> channel_;
};

// Two bytes past the last whole frame would shift every later frame by one
// sample: the request is refused before its speech reaches the capture ring,
// and the next one is read frame for frame.
TEST_P(PartialFrameTest, SpeechEndingInsideAFrameIsRefusedAndTheNextRequestKeepsItsChannels)
{
    const StreamFormat format{1, 16000, 0};
    if (GetParam().host == Host::Exports) {
        channel_ = std::make_unique<ExportsChannel>();
    } else {
        channel_ = std::make_unique<IoControlChannel>();
    }
    ASSERT_EQ(channel_->Configure(WholeConfiguration(format), fixtures::SetArmedRecordBuilder{}.Build()),
              STATUS_SUCCESS);

    std::vector<uint8_t> ragged = Capture(format, 0, format.Frames(1000), ConstantMicrophone, ConstantReference);
    ragged.push_back(0x11);
    ragged.push_back(0x11);
    EXPECT_EQ(channel_->Verify(Input(ragged)), STATUS_INVALID_PARAMETER);

    const std::vector<uint8_t> whole =
        Capture(format, 0, format.Frames(1000), ConstantMicrophone, ConstantReference);
    ASSERT_EQ(channel_->Verify(Input(whole)), STATUS_SUCCESS);
    ExpectedStream expected(format);
    expected.Add(format.Frames(1000));
    const auto instances = wake_word::Instances();
    ASSERT_EQ(instances.size(), 1u);
    ASSERT_EQ(instances[0].chunks.size(), 100u);
    ExpectPairsFollowTheCapture(instances[0], format, expected, ConstantMicrophone, ConstantReference);
}

INSTANTIATE_TEST_SUITE_P(HostsAndForms, PartialFrameTest,
                         ::testing::Values(PartialFrameCase{Host::Exports, InputForm::Header},
                                           PartialFrameCase{Host::Exports, InputForm::Raw},
                                           PartialFrameCase{Host::IoControl, InputForm::Header},
                                           PartialFrameCase{Host::IoControl, InputForm::Raw}));

} // namespace
