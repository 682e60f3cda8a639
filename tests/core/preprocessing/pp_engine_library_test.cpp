// The preprocessing engine over the real stand-in library: what a stream of
// capture chunks becomes, flushed with and without the residual entry, and
// the library's log lines in the trace.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/preprocessing/pp_engine.h"
#include "engines/control/preprocessing_control.h"
#include "foundation/host_memory.h"
#include "tests/core/preprocessing/preprocessing_fakes.h"

namespace {

namespace control = engine_control::preprocessing;
using preprocessing_test::LibraryPath;
using preprocessing_test::TraceCapture;
using preprocessing_test::Wide;

constexpr GUID kVendor = preprocessing_test::kDefaultVendor;
// Two microphones and one reference channel in, one channel out.
constexpr tWAVEFORMATEX kInput{WAVE_FORMAT_PCM, 3, 16000, 96000, 6, 16, 0};
constexpr tWAVEFORMATEX kOutput{WAVE_FORMAT_PCM, 1, 16000, 32000, 2, 16, 0};

// Chunk n holds microphone values 100n and 300n: the average is 200n.
std::vector<uint8_t> Capture(int chunks)
{
    std::vector<uint8_t> bytes;
    for (int chunk = 1; chunk <= chunks; ++chunk) {
        for (int frame = 0; frame < 160; ++frame) {
            const std::array<int16_t, 3> samples = {static_cast<int16_t>(100 * chunk),
                                                    static_cast<int16_t>(300 * chunk), 9999};
            const auto* raw = reinterpret_cast<const uint8_t*>(samples.data());
            bytes.insert(bytes.end(), raw, raw + 6);
        }
    }
    return bytes;
}

std::vector<int16_t> Samples(const std::vector<uint8_t>& bytes)
{
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

std::vector<int16_t> Levels(std::initializer_list<int> perChunk)
{
    std::vector<int16_t> samples;
    for (const int level : perChunk) {
        samples.insert(samples.end(), 160, static_cast<int16_t>(level));
    }
    return samples;
}

class PpEngineLibraryTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        SetAllocationMode(GetAllocationMode(), false);
        control::Reset();
    }

    // Runs a whole stream: every chunk, then the flush; answers the output.
    std::vector<int16_t> RunStream(PpEngine& engine, int chunks)
    {
        const std::vector<uint8_t> capture = Capture(chunks);
        std::vector<uint8_t> stream;
        const uint8_t* data = capture.data();
        uint64_t size = capture.size();
        while (size >= 960) {
            std::vector<uint8_t> out;
            uint64_t consumed = 0;
            EXPECT_EQ(engine.Process(data, &size, &out, &consumed), 0);
            EXPECT_EQ(consumed, 960u);
            stream.insert(stream.end(), out.begin(), out.end());
            data += consumed;
            size -= consumed;
        }
        std::vector<uint8_t> out;
        uint64_t consumed = 0;
        const uint64_t none = 0;
        EXPECT_EQ(engine.Process(nullptr, &none, &out, &consumed), 0);
        stream.insert(stream.end(), out.begin(), out.end());
        return Samples(stream);
    }
};

TEST_P(PpEngineLibraryTest, TheStreamComesOutWholeAndInOrder)
{
    PreProcDllWrapper wrapper(Wide(LibraryPath(GetParam())).c_str());
    PpEngine engine(&wrapper, kVendor, 0, nullptr);
    const PreProcConfig config{0, 0, &kInput, &kOutput, nullptr, 2, 1, 1};
    const std::string text = "latency_ms=20\n";
    const uint32_t size = static_cast<uint32_t>(text.size());
    ASSERT_EQ(engine.Initialize(&config, reinterpret_cast<const uint8_t*>(text.data()), &size), 0);
    uint32_t latency = 0;
    ASSERT_EQ(engine.GetLatency(&latency), 0);
    EXPECT_EQ(latency, 20u);

    // The latency is skipped at the start and flushed at the end.
    EXPECT_EQ(RunStream(engine, 4), Levels({200, 400, 600, 800}));
    ASSERT_EQ(engine.Reset(), 0);
    EXPECT_EQ(RunStream(engine, 3), Levels({200, 400, 600}));

    const control::ContextRecord record = control::Context(0);
    EXPECT_EQ(record.configuration, std::vector<uint8_t>(text.begin(), text.end()));
    EXPECT_EQ(record.resetCount, 1u);
}

INSTANTIATE_TEST_SUITE_P(Flushes, PpEngineLibraryTest, ::testing::Values("", "WithoutGetResidualData"),
                         [](const auto& info) {
                             return std::string(info.param[0] == '\0' ? "WithResidualData" : info.param);
                         });

TEST(PpEngineLibraryLog, TheLibraryLogsThroughTheTrace)
{
    SetAllocationMode(GetAllocationMode(), false);
    control::Reset();
    control::ContextScript script;
    script.logMessages = {{2, "echo canceller ready", false}, {5, "listed line", true}};
    control::SetDefaultContextScript(script);
    PreProcDllWrapper wrapper(Wide(LibraryPath()).c_str());
    TraceCapture traces(0, TRACE_FLAG_PREPROC_LOG);
    PpEngine engine(&wrapper, kVendor, 0, nullptr);
    const PreProcConfig config{0, 0, &kInput, &kOutput, nullptr, 2, 1, 1};
    const uint8_t data[1] = {'\n'};
    const uint32_t size = 1;
    ASSERT_EQ(engine.Initialize(&config, data, &size), 0);
    EXPECT_TRUE(traces.Contains("[TuqLoggerLogLevel 2] echo canceller ready"));
    EXPECT_TRUE(traces.Contains("[TuqLoggerLogLevel 5] listed line"));
    EXPECT_TRUE(traces.Contains("[TuqLoggerLogLevel 4] Stand-in preprocessing context 0"));
}

// An engine that outlives the test: released only when the process exits,
// as the manager's engines are at unload.
struct ExitTimeEngine {
    ExitTimeEngine() : wrapper(Wide(LibraryPath()).c_str()), engine(&wrapper, kVendor, 0, nullptr) {}
    PreProcDllWrapper wrapper;
    PpEngine engine;
};

// Initialises an engine that the process releases as it exits, with a
// library that logs while it is released; exits with 0.
[[noreturn]] void ExitWithALateEngine()
{
    SetAllocationMode(GetAllocationMode(), false);
    control::Reset();
    control::ContextScript script;
    script.releaseLogMessages = {{4, "released at exit", false}, {4, "listed at exit", true}};
    control::SetDefaultContextScript(script);
    // Made before any library message, so destroyed after anything that the
    // first message makes.
    static ExitTimeEngine late;
    const PreProcConfig config{0, 0, &kInput, &kOutput, nullptr, 2, 1, 1};
    const uint8_t data[1] = {'\n'};
    const uint32_t size = 1;
    if (late.engine.Initialize(&config, data, &size) != 0) {
        std::_Exit(3);
    }
    std::exit(0);
}

// The last library context is released at unload, by a destructor that runs
// at process exit, and a library may log from its release. However late the
// first library message made the log buffer, the buffer is still there then.
// (A freed buffer shows under the address sanitizer, which aborts the exit.)
TEST(PpEngineLibraryLogDeathTest, ALibraryMayLogWhileReleasedAtProcessExit)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ExitWithALateEngine(), ::testing::ExitedWithCode(0), "");
}

TEST(PpEngineLibraryContext, LivesInATaggedBlockOfTheAskedSize)
{
    SetAllocationMode(GetAllocationMode(), false);
    control::Reset();
    control::ContextScript script;
    script.contextSize = 200;
    control::SetDefaultContextScript(script);
    PreProcDllWrapper wrapper(Wide(LibraryPath()).c_str());
    {
        PpEngine engine(&wrapper, kVendor, 0, nullptr);
        const PreProcConfig config{0, 0, &kInput, &kOutput, nullptr, 2, 1, 1};
        const uint8_t data[1] = {'\n'};
        const uint32_t size = 1;
        ASSERT_EQ(engine.Initialize(&config, data, &size), 0);
        const control::ContextRecord record = control::Context(0);
        EXPECT_TRUE(record.withLog);
        EXPECT_NE(record.memory, nullptr);
        EXPECT_EQ(record.memorySize, 200u);
        EXPECT_EQ(record.reserved[0], 0u);
        EXPECT_EQ(record.reserved[2], 1u);
    }
    EXPECT_EQ(control::Context(0).releaseCount, 1u);
}

} // namespace
