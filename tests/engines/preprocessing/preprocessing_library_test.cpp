// The stand-in preprocessing library loaded from the output folder: its
// exports and variants, its signal path (channel reduction behind a delay
// line), its scripts and its records.
#include <gtest/gtest.h>

#include <array>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engines/control/preprocessing_control.h"
#include "platform/dll_loading.h"
#include "quorane/preprocessing_library.h"
#include "tests/fixtures/loaded_library.h"

namespace {

namespace control = engine_control::preprocessing;
using namespace PreProcLibrary;

// The order matters: the export test splits this array at index 14, so the last four names, from
// kGetResidualData on, are the ones the WithoutOptional variant lacks. A new name has to go on the
// right side of that border, and it needs a variant library of its own.
const char* const kEntryPoints[] = {
    kApiVersion, kGetVersion,   kGetVersionString, kGetSize,  kInitialize,      kInitializeWithLog,
    kRelease,    kSetConfig,    kGetConfig,        kGetLatency, kProcess,       kBurstProcess,
    kReset,      kGetInt32Value, kGetResidualData, kGetContextCount, kGetContextId, kGetContext,
};

// A 16-bit sample takes 2 bytes, so one channel at 16 kHz makes 32000 bytes per second. Three
// channels give 96000 bytes per second and a block of 6 bytes.
constexpr tWAVEFORMATEX Pcm16(uint16_t channels)
{
    return tWAVEFORMATEX{WAVE_FORMAT_PCM, channels, 16000, 32000u * channels, static_cast<WORD>(2 * channels), 16, 0};
}

// Frames of two 16-bit microphone channels and one reference channel.
std::vector<uint8_t> Capture(const std::vector<std::array<int16_t, 3>>& frames)
{
    // A frame is three 16-bit samples, 6 bytes without padding, so the frames can be copied as one
    // block.
    std::vector<uint8_t> bytes(frames.size() * 6);
    std::memcpy(bytes.data(), frames.data(), bytes.size());
    return bytes;
}

// The division drops an odd trailing byte, so the copy stays inside the source.
std::vector<int16_t> Samples(const std::vector<uint8_t>& bytes)
{
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// Lines the system's log functions received.
std::mutex g_logLock;
// The fixture does not clear these lines, so they carry over from one test to the next. A test
// that counts them has to empty the list first, under the lock.
std::vector<std::string> g_logLines;

// Stores a line as level and text, such as "3:plain text". Text beyond 511 characters is cut.
// Formatting happens before the lock is taken, so the lock covers just the append.
void RecordVLog(void*, int32_t level, const char* format, va_list arguments)
{
    char text[512];
    std::vsnprintf(text, sizeof(text), format, arguments);
    std::lock_guard<std::mutex> hold(g_logLock);
    g_logLines.push_back(std::to_string(level) + ":" + text);
}

// Passes its arguments on to RecordVLog, so both callbacks leave lines of the same form.
void RecordLog(void* context, int32_t level, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    RecordVLog(context, level, format, arguments);
    va_end(arguments);
}

// One context of the library over a capture of two microphone channels and
// one reference channel at 16 kHz, reduced to one output channel.
class PreprocessingLibraryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Scripts and records of earlier tests go first, so that index 0 in the control library
        // means the context this test opens.
        control::Reset();
        ASSERT_TRUE(library_.Loaded());
    }
    void TearDown() override
    {
        // Runs while library_ and memory_ are still alive. A test that releases the context itself
        // must set context_ to null, or it would be released twice here.
        if (context_ != nullptr) {
            library_.Get<ReleaseFunction>(kRelease)(context_);
        }
    }

    // Takes a context through the order GetSize, Initialize, SetConfig and returns the first
    // result that is not 0. If just SetConfig fails, context_ stays set, because the context is
    // initialised by then and TearDown has to release it.
    int32_t Open(const std::string& configuration = "latency_ms=10\n", bool withLog = true)
    {
        // The configuration points at the fixture's own formats, so a test can alter input_ before
        // it calls Open.
        config_ = PreProcConfig{0, 0, &input_, &output_, nullptr, 2, 1, 1};
        uint32_t size = 0;
        int32_t result = library_.Get<GetSizeFunction>(kGetSize)(&config_, &size);
        if (result != 0) {
            return result;
        }
        // The caller owns the context's memory, and the library says how large it must be. The
        // block must not be resized while the context lives, since context_ points into it.
        memory_.assign(size, 0);
        context_ = memory_.data();
        const PreProcLogCallbacks callbacks{0, RecordLog, RecordVLog};
        result = withLog ? library_.Get<InitializeWithLogFunction>(kInitializeWithLog)(&context_, &config_, &callbacks)
                         : library_.Get<InitializeFunction>(kInitialize)(&context_, &config_);
        if (result != 0) {
            // Without this, TearDown would release a context that was not initialised.
            context_ = nullptr;
            return result;
        }
        return library_.Get<SetConfigFunction>(kSetConfig)(
            context_, reinterpret_cast<const uint8_t*>(configuration.data()), static_cast<uint32_t>(configuration.size()));
    }

    // One 10-ms chunk whose frames all hold these three samples.
    std::vector<uint8_t> Chunk(int16_t first, int16_t second, int16_t reference)
    {
        // 10 ms at 16 kHz are 160 frames, which makes 960 bytes of input.
        return Capture(std::vector<std::array<int16_t, 3>>(160, {first, second, reference}));
    }

    std::vector<int16_t> Process(const std::vector<uint8_t>& chunk, int32_t* result = nullptr)
    {
        // One chunk of output is 160 mono samples, 320 bytes. The 0xEE filling reads as -4370 per
        // sample, so output the library left untouched cannot pass for silence.
        std::vector<uint8_t> out(320, 0xEE);
        const PreProcProcessBlock block{0, 0, chunk.data(), 0};
        const int32_t answer = library_.Get<ProcessFunction>(kProcess)(context_, &block, out.data());
        if (result != nullptr) {
            *result = answer;
        }
        return Samples(out);
    }

    // Declared first and therefore destroyed last, after the memory the context lived in.
    LoadedLibrary library_{"KalvoXEQPreprocStreamer.dll"};
    tWAVEFORMATEX input_ = Pcm16(3);
    tWAVEFORMATEX output_ = Pcm16(1);
    PreProcConfig config_{};
    std::vector<uint8_t> memory_;
    void* context_ = nullptr;
};

// Each variant is named after the export it lacks, so the test can derive the file from the entry
// point and check that nothing else is gone.
TEST_F(PreprocessingLibraryTest, ExportsEveryEntryPointAndEachVariantLacksItsOwn)
{
    for (const char* name : kEntryPoints) {
        EXPECT_TRUE(library_.Has(name)) << name;
    }
    for (const char* missing : kEntryPoints) {
        // Cuts off the common 15-character prefix; what remains completes the variant's file name.
        const std::string shortName = std::string(missing).substr(std::strlen("KalvoXeqPreProc"));
        LoadedLibrary variant("variants/KalvoXEQPreprocStreamerWithout" + shortName + ".dll");
        ASSERT_TRUE(variant.Loaded()) << shortName;
        for (const char* name : kEntryPoints) {
            EXPECT_EQ(variant.Has(name), std::strcmp(name, missing) != 0) << shortName << " " << name;
        }
    }
    LoadedLibrary withoutOptional("variants/KalvoXEQPreprocStreamerWithoutOptional.dll");
    ASSERT_TRUE(withoutOptional.Loaded());
    for (size_t index = 0; index < std::size(kEntryPoints); ++index) {
        // Indexes 0 to 13 must be present and 14 to 17 absent.
        EXPECT_EQ(withoutOptional.Has(kEntryPoints[index]), index < 14) << kEntryPoints[index];
    }
}

// The reference channel must not leak into the output. The chunks average to (1000 + 3000) / 2 =
// 2000 and (-400 - 800) / 2 = -600, and each average comes out one chunk later because of the 10
// ms delay.
TEST_F(PreprocessingLibraryTest, AveragesTheMicrophonesBehindItsLatency)
{
    ASSERT_EQ(Open("latency_ms=10\n"), 0);
    int32_t result = -1;
    // The first chunk comes out as the 10 ms of silence of the delay line.
    EXPECT_EQ(Process(Chunk(1000, 3000, 5000), &result), std::vector<int16_t>(160, 0));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Process(Chunk(-400, -800, 7000)), std::vector<int16_t>(160, 2000));
    EXPECT_EQ(Process(Chunk(0, 0, 0)), std::vector<int16_t>(160, -600));

    uint32_t latency = 0;
    EXPECT_EQ(library_.Get<GetLatencyFunction>(kGetLatency)(context_, &latency), 0);
    EXPECT_EQ(latency, 10u);
    const control::ContextRecord record = control::Context(0);
    EXPECT_TRUE(record.initialized);
    EXPECT_TRUE(record.withLog);
    EXPECT_TRUE(record.hadCallbacks);
    EXPECT_EQ(record.micChannels, 2u);
    // The input format counts the reference channel as well, unlike micChannels.
    EXPECT_EQ(record.inputFormat.nChannels, 3);
    EXPECT_EQ(record.processCalls, 3u);
    // A chunk is 160 frames of 6 bytes on the way in and 160 samples of 2 bytes on the way out.
    EXPECT_EQ(record.inputBytes, 3u * 960);
    EXPECT_EQ(record.outputBytes, 3u * 320);
    EXPECT_EQ(std::string(record.configuration.begin(), record.configuration.end()), "latency_ms=10\n");
}

// The average would be (1234 - 3000) / 2 = -883, so 1234 proves that the first microphone was
// taken. The configuration also mixes both line endings, and with no latency the samples appear in
// the same call.
TEST_F(PreprocessingLibraryTest, TakesTheFirstMicrophoneWhenConfiguredSoWithoutDelay)
{
    ASSERT_EQ(Open("reduction=first\r\nlatency_ms=0\n"), 0);
    EXPECT_EQ(Process(Chunk(1234, -3000, 5000)), std::vector<int16_t>(160, 1234));
}

// A 20 ms delay line holds two chunks. After one call, one chunk of the initial silence remains,
// followed by the new average (100 + 300) / 2 = 200.
TEST_F(PreprocessingLibraryTest, ResidualDataIsTheDelayLineAndResetRefillsIt)
{
    ASSERT_EQ(Open("latency_ms=20\n"), 0);
    const auto getResidual = library_.Get<GetResidualDataFunction>(kGetResidualData);
    Process(Chunk(100, 300, 0));
    uint32_t count = 0;
    // A null buffer asks for the count alone and leaves the delay line as it is; the count is in
    // chunks of 10 ms, here 2 * 320 = 640 bytes. The later call with a buffer drains the line,
    // which is why the count then falls to 0.
    ASSERT_EQ(getResidual(context_, nullptr, &count), 0);
    ASSERT_EQ(count, 2u);
    std::vector<uint8_t> residual(640);
    ASSERT_EQ(getResidual(context_, residual.data(), &count), 0);
    const std::vector<int16_t> samples = Samples(residual);
    EXPECT_EQ(std::vector<int16_t>(samples.begin(), samples.begin() + 160), std::vector<int16_t>(160, 0));
    EXPECT_EQ(std::vector<int16_t>(samples.begin() + 160, samples.end()), std::vector<int16_t>(160, 200));
    ASSERT_EQ(getResidual(context_, nullptr, &count), 0);
    EXPECT_EQ(count, 0u);

    // The line is empty at this point, so a count of 2 afterwards can only come from the refill.
    ASSERT_EQ(library_.Get<ResetFunction>(kReset)(context_), 0);
    ASSERT_EQ(getResidual(context_, nullptr, &count), 0);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(control::Context(0).resetCount, 1u);
}

// Two chunks go through in one call and come out in order, averaged to 20 and 60. Zero latency
// lets the output be compared directly.
TEST_F(PreprocessingLibraryTest, BurstProcessesEveryFrameAndRecordsItsParameters)
{
    ASSERT_EQ(Open("latency_ms=0\n"), 0);
    std::vector<uint8_t> capture = Chunk(10, 30, 0);
    const std::vector<uint8_t> second = Chunk(50, 70, 0);
    capture.insert(capture.end(), second.begin(), second.end());
    std::vector<uint8_t> out(640);
    // The burst has 2 frames of 10 ms, with its onset at 55 and its end at 70; the record must
    // show the same three numbers.
    const PreProcBurstParams params{{0, 0, capture.data(), 0}, 2, 55, 70, 0};
    ASSERT_EQ(library_.Get<BurstProcessFunction>(kBurstProcess)(context_, &params, out.data()), 0);
    std::vector<int16_t> expected(160, 20);
    expected.insert(expected.end(), 160, 60);
    EXPECT_EQ(Samples(out), expected);
    const control::ContextRecord record = control::Context(0);
    ASSERT_EQ(record.bursts.size(), 1u);
    EXPECT_EQ(record.bursts[0].frames, 2u);
    EXPECT_EQ(record.bursts[0].onset10ms, 55u);
    EXPECT_EQ(record.bursts[0].end10ms, 70u);
    EXPECT_EQ(record.inputBytes, 1920u);
}

TEST_F(PreprocessingLibraryTest, OffersItsStatisticsAsAParameterContext)
{
    ASSERT_EQ(Open("latency_ms=30\n"), 0);
    Process(Chunk(1, 1, 1));
    uint32_t count = 0;
    ASSERT_EQ(library_.Get<GetContextCountFunction>(kGetContextCount)(context_, &count), 0);
    ASSERT_EQ(count, 1u);
    GUID id{};
    ASSERT_EQ(library_.Get<GetContextIdFunction>(kGetContextId)(context_, 0, &id), 0);
    EXPECT_EQ(id, control::kStandInStatisticsContextId);
    // With one context offered, index 0 is the last valid one.
    EXPECT_NE(library_.Get<GetContextIdFunction>(kGetContextId)(context_, 1, &id), 0);

    const auto getContext = library_.Get<GetContextFunction>(kGetContext);
    uint8_t small[8] = {};
    // The size goes in as the buffer's capacity and comes back as the bytes written. Eight bytes
    // cannot hold the 16 of the statistics.
    uint32_t size = sizeof(small);
    EXPECT_EQ(getContext(context_, id, small, &size), kPreProcResultBufferTooSmall);
    uint8_t data[32] = {};
    size = sizeof(data);
    ASSERT_EQ(getContext(context_, id, data, &size), 0);
    ASSERT_EQ(size, 16u);
    uint32_t latency = 0;
    uint32_t microphones = 0;
    uint64_t frames = 0;
    // The layout is latency at offset 0, microphone count at 4 and a 64-bit frame counter at 8.
    // One processed chunk counts as one frame.
    std::memcpy(&latency, data, 4);
    std::memcpy(&microphones, data + 4, 4);
    std::memcpy(&frames, data + 8, 8);
    EXPECT_EQ(latency, 30u);
    EXPECT_EQ(microphones, 2u);
    EXPECT_EQ(frames, 1u);
}

TEST_F(PreprocessingLibraryTest, ScriptedResultsAndLogMessages)
{
    control::ContextScript script;
    script.latencyMs = 40;
    // Results are used up one per call: the first Process answers 9, and the second falls back to
    // 0.
    script.processResults = {9};
    script.logMessages = {{3, "plain text", false}, {2, "listed text", true}};
    // The script has to be in place before Open, which creates context 0.
    control::SetContextScript(0, script);
    {
        // The lock is confined to this block. RecordVLog takes the same mutex, so holding it
        // across Open would block the first log line.
        std::lock_guard<std::mutex> hold(g_logLock);
        g_logLines.clear();
    }
    ASSERT_EQ(Open("latency_ms=10\n"), 0);
    uint32_t latency = 0;
    library_.Get<GetLatencyFunction>(kGetLatency)(context_, &latency);
    EXPECT_EQ(latency, 40u); // the script outranks the configuration data
    int32_t result = 0;
    Process(Chunk(1, 1, 1), &result);
    EXPECT_EQ(result, 9);
    Process(Chunk(1, 1, 1), &result);
    EXPECT_EQ(result, 0);
    std::lock_guard<std::mutex> hold(g_logLock);
    // The two scripted messages come after one other line, whose text is not checked.
    ASSERT_EQ(g_logLines.size(), 3u);
    EXPECT_EQ(g_logLines[1], "3:plain text");
    EXPECT_EQ(g_logLines[2], "2:listed text");
}

// Makes the calls itself instead of using Open, which would stop at the failed InitializeWithLog.
// The retry uses the same memory, and the control library must still know just one context, marked
// as opened without log.
TEST_F(PreprocessingLibraryTest, FailedInitialisationWithLogLeavesThePlainOneToTheSameContext)
{
    control::ContextScript script;
    script.initializeWithLogResult = 8;
    control::SetDefaultContextScript(script);
    config_ = PreProcConfig{0, 0, &input_, &output_, nullptr, 2, 1, 1};
    uint32_t size = 0;
    ASSERT_EQ(library_.Get<GetSizeFunction>(kGetSize)(&config_, &size), 0);
    memory_.assign(size, 0);
    void* context = memory_.data();
    const PreProcLogCallbacks callbacks{0, RecordLog, RecordVLog};
    EXPECT_EQ(library_.Get<InitializeWithLogFunction>(kInitializeWithLog)(&context, &config_, &callbacks), 8);
    ASSERT_EQ(library_.Get<InitializeFunction>(kInitialize)(&context, &config_), 0);
    // Handed to the fixture only now that it is initialised, so TearDown releases it.
    context_ = context;
    ASSERT_EQ(control::Contexts().size(), 1u);
    EXPECT_TRUE(control::Context(0).initialized);
    EXPECT_FALSE(control::Context(0).withLog);
}

TEST_F(PreprocessingLibraryTest, RefusesAFormatItCannotReduceAndAForeignContext)
{
    // Three 16-bit channels need a block of 6 bytes.
    input_.nBlockAlign = 5; // not whole samples per channel
    EXPECT_NE(Open(), 0);
    // Memory that was not initialised by the library must be refused with an error, as must a null
    // context.
    uint8_t foreign[64] = {};
    uint32_t latency = 0;
    EXPECT_NE(library_.Get<GetLatencyFunction>(kGetLatency)(foreign, &latency), 0);
    EXPECT_NE(library_.Get<ReleaseFunction>(kRelease)(nullptr), 0);
}

// memory_ still holds the released block, so the last call reads valid memory and the refusal is
// the library's own.
TEST_F(PreprocessingLibraryTest, ReleaseIsRecordedAndTheContextIsUnusableAfterwards)
{
    ASSERT_EQ(Open(), 0);
    void* context = context_;
    ASSERT_EQ(library_.Get<ReleaseFunction>(kRelease)(context), 0);
    context_ = nullptr;
    EXPECT_EQ(control::Context(0).releaseCount, 1u);
    uint32_t latency = 0;
    EXPECT_NE(library_.Get<GetLatencyFunction>(kGetLatency)(context, &latency), 0);
}

TEST_F(PreprocessingLibraryTest, ParameterReadsMayRunBesideProcessing)
{
    // Nothing in the system keeps GetContext apart from Process on one context.
    ASSERT_EQ(Open(), 0);
    const auto getContext = library_.Get<GetContextFunction>(kGetContext);
    std::thread reader([&] {
        for (int read = 0; read < 200; ++read) {
            uint8_t data[16] = {};
            uint32_t size = sizeof(data);
            EXPECT_EQ(getContext(context_, control::kStandInStatisticsContextId, data, &size), 0);
        }
    });
    const std::vector<uint8_t> chunk = Chunk(5, 5, 5);
    for (int processed = 0; processed < 200; ++processed) {
        int32_t result = -1;
        Process(chunk, &result);
        EXPECT_EQ(result, 0);
    }
    // Joined before the record is read and before TearDown can release the context under the
    // reader.
    reader.join();
    EXPECT_EQ(control::Context(0).processCalls, 200u);
}

// Does without the fixture, whose own library_ would keep the DLL loaded and hide the unload. The
// inner scope ends the load, and the counts outlive it in the control library.
TEST(PreprocessingLibraryLoads, AreCountedInTheControlLibrary)
{
    control::Reset();
    {
        LoadedLibrary library("KalvoXEQPreprocStreamer.dll");
        ASSERT_TRUE(library.Loaded());
        EXPECT_EQ(control::Library("KalvoXEQPreprocStreamer").loads, 1u);
    }
    EXPECT_EQ(control::Library("KalvoXEQPreprocStreamer").unloads, 1u);
}

} // namespace
