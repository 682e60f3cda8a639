// The library wrapper: loading by the plain load, the order and presence of
// the entry points, forwarding to the real stand-in library, and the answers
// for absent optional entries.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "engines/control/preprocessing_control.h"
#include "tests/core/preprocessing/preprocessing_fakes.h"

namespace {

namespace control = engine_control::preprocessing;
using preprocessing_test::FakeDllLoader;
using preprocessing_test::LibraryPath;
using preprocessing_test::TraceCapture;
using preprocessing_test::Wide;

// Checks how the library wrapper loads, resolves and forwards, first against a fake loader that
// logs its calls and then against real library files. This list drives the loading tests: the
// wrapper must ask for the names in exactly this order. The first fourteen are mandatory and the
// last four, from GetResidualData on, are optional, so the loops below stop at index 14. Moving a
// name across that border changes which tests cover it. Tests that read the control counters reset
// them first, because the counts outlive a single wrapper.
const std::vector<std::string> kResolutionOrder = {
    "KalvoXeqPreProcApiVersion",       "KalvoXeqPreProcGetSize",         "KalvoXeqPreProcInitialize",
    "KalvoXeqPreProcSetConfig",        "KalvoXeqPreProcGetLatency",      "KalvoXeqPreProcProcess",
    "KalvoXeqPreProcReset",            "KalvoXeqPreProcRelease",         "KalvoXeqPreProcGetVersion",
    "KalvoXeqPreProcGetVersionString", "KalvoXeqPreProcInitializeWithLog", "KalvoXeqPreProcGetConfig",
    "KalvoXeqPreProcBurstProcess",     "KalvoXeqPreProcGetInt32Value",   "KalvoXeqPreProcGetResidualData",
    "KalvoXeqPreProcGetContextCount",  "KalvoXeqPreProcGetContextId",    "KalvoXeqPreProcGetContext",
};

// Gives the text of the exception thrown by construction, or an empty string when the wrapper was
// built. The wrapper takes over the loader and dies inside the try block, so callers can inspect
// their log afterwards.
std::string ConstructionFailure(std::unique_ptr<IDllLoader> loader)
{
    try {
        PreProcDllWrapper wrapper(std::move(loader), L"/any/KalvoXEQPreprocStreamer.dll");
    } catch (const std::exception& failure) {
        return failure.what();
    }
    return "";
}

TEST(PreProcDllWrapperLoading, UsesThePlainLoadAndResolvesInItsOrder)
{
    // The log stands outside the inner scope because the loader writes to it through a pointer,
    // and the free is recorded as late as the wrapper's destruction.
    FakeDllLoader::Log log;
    {
        PreProcDllWrapper wrapper(std::make_unique<FakeDllLoader>(&log), L"/any/KalvoXEQPreprocStreamer.dll");
        // The library must stay loaded while the wrapper lives; the single free is expected after
        // the scope closes.
        EXPECT_EQ(log.frees, 0);
    }
    ASSERT_EQ(log.loadFlags.size(), 1u);
    // Zero flags mean the plain load, with no altered search order.
    EXPECT_EQ(log.loadFlags[0], 0u);
    EXPECT_EQ(log.resolved, kResolutionOrder);
    EXPECT_EQ(log.frees, 1);
}

// Resolution stops at the first absent mandatory name. With index 2, KalvoXeqPreProcInitialize is
// missing, so three names were asked for and the error names the third. The one free shows that a
// failed construction still gives the module back.
TEST(PreProcDllWrapperLoading, MissingMandatoryEntryStopsResolutionAndUnloads)
{
    for (size_t index = 0; index < 14; ++index) {
        const std::string& missing = kResolutionOrder[index];
        FakeDllLoader::Log log;
        EXPECT_EQ(ConstructionFailure(std::make_unique<FakeDllLoader>(&log, std::set<std::string>{missing})),
                  "Failed to load mandatory function: " + missing);
        EXPECT_EQ(log.resolved.size(), index + 1) << missing;
        EXPECT_EQ(log.frees, 1) << missing;
    }
}

TEST(PreProcDllWrapperLoading, LoadFailureCarriesThePlatformErrorCode)
{
    FakeDllLoader::Log log;
    // ERROR_MOD_NOT_FOUND is 126, and the message prints it in decimal.
    EXPECT_EQ(ConstructionFailure(std::make_unique<FakeDllLoader>(&log, std::set<std::string>{}, ERROR_MOD_NOT_FOUND)),
              "Failed to load preprocessing DLL! Status = 126");
    // A failed load must end construction before an entry point is looked up on the null module.
    EXPECT_TRUE(log.resolved.empty());

    try {
        // The constructor that takes just a path goes through the platform's own loading, and has
        // to report a missing file with the same text as the fake.
        PreProcDllWrapper wrapper(L"/no/such/folder/KalvoXEQPreprocStreamer.dll");
        ADD_FAILURE() << "loaded a missing file";
    } catch (const std::exception& failure) {
        EXPECT_STREQ(failure.what(), "Failed to load preprocessing DLL! Status = 126");
    }
}

TEST(PreProcDllWrapperLoading, MissingOptionalEntriesAreWarnedAndAnswerFive)
{
    // The capture has to run before the wrapper is built, since the warnings are written during
    // construction.
    TraceCapture traces(TRACE_LEVEL_WARNING, TRACE_FLAG_SYSTEM);
    control::Reset();
    PreProcDllWrapper wrapper(Wide(LibraryPath("WithoutOptional")).c_str());
    for (const char* name : {"KalvoXeqPreProcGetResidualData", "KalvoXeqPreProcGetContextCount",
                             "KalvoXeqPreProcGetContextId", "KalvoXeqPreProcGetContext"}) {
        EXPECT_TRUE(traces.Contains(name)) << name;
    }
    // An arbitrary start value: finding 77 again below proves that the absent entries leave the
    // caller's output alone.
    uint32_t count = 77;
    GUID id{};
    uint32_t size = 4;
    uint8_t buffer[4] = {};
    // The wrapper itself answers 5 for an absent entry, so a null context does no harm here.
    EXPECT_EQ(wrapper.GetResidualData(nullptr, nullptr, &count), 5);
    EXPECT_EQ(wrapper.GetContextCount(nullptr, &count), 5);
    EXPECT_EQ(wrapper.GetContextId(nullptr, 0, &id), 5);
    EXPECT_EQ(wrapper.GetContext(nullptr, id, buffer, &size), 5);
    EXPECT_EQ(count, 77u);
    EXPECT_TRUE(control::Contexts().empty()); // nothing reached the library
}

// The three context entries work as a group. When the one that reads a context is absent, counting
// and identifying contexts answer 5 as well, so a caller never learns of a context it could not
// fetch.
TEST(PreProcDllWrapperLoading, ContextEntriesNeedTheReadingEntry)
{
    PreProcDllWrapper wrapper(Wide(LibraryPath("WithoutGetContext")).c_str());
    uint32_t count = 0;
    GUID id{};
    EXPECT_EQ(wrapper.GetContextCount(nullptr, &count), 5);
    EXPECT_EQ(wrapper.GetContextId(nullptr, 0, &id), 5);
}

TEST(PreProcDllWrapperLoading, EveryMandatoryEntryOfTheRealLibraryIsRequired)
{
    for (size_t index = 0; index < 14; ++index) {
        // Cutting the common prefix gives the variant's name: KalvoXeqPreProcGetSize becomes
        // GetSize, which selects the library variant WithoutGetSize.
        const std::string shortName = kResolutionOrder[index].substr(std::strlen("KalvoXeqPreProc"));
        try {
            PreProcDllWrapper wrapper(Wide(LibraryPath("Without" + shortName)).c_str());
            ADD_FAILURE() << shortName << " loaded";
        } catch (const std::exception& failure) {
            EXPECT_EQ(std::string(failure.what()), "Failed to load mandatory function: " + kResolutionOrder[index]);
        }
    }
}

// The version entries are called during construction just to fill an information trace. Without a
// listener at that level neither is called; with one, each is called once.
TEST(PreProcDllWrapperVersions, AreCalledOnlyForTheInformationTrace)
{
    control::Reset();
    {
        // The scope ends the quiet wrapper before tracing starts, so the counts checked next
        // belong to it alone.
        PreProcDllWrapper quiet(Wide(LibraryPath()).c_str());
    }
    EXPECT_EQ(control::Library("KalvoXEQPreprocStreamer").apiVersionCalls, 0u);
    EXPECT_EQ(control::Library("KalvoXEQPreprocStreamer").versionStringCalls, 0u);

    TraceCapture traces(TRACE_LEVEL_INFORMATION, TRACE_FLAG_SYSTEM);
    PreProcDllWrapper traced(Wide(LibraryPath()).c_str());
    EXPECT_EQ(control::Library("KalvoXEQPreprocStreamer").apiVersionCalls, 1u);
    EXPECT_EQ(control::Library("KalvoXEQPreprocStreamer").versionStringCalls, 1u);
    EXPECT_TRUE(traces.Contains("1.0.0-stand-in"));
    // The trace uses the API version and the version string; the numeric version entry stays
    // untouched by construction.
    EXPECT_EQ(control::Library("KalvoXEQPreprocStreamer").versionCalls, 0u);
}

// Walks one context through its whole life, from size query to release, and then compares what the
// library recorded with what was passed in.
TEST(PreProcDllWrapperForwarding, ReachesTheLibraryWithTheArgumentsUnchanged)
{
    control::Reset();
    PreProcDllWrapper wrapper(Wide(LibraryPath()).c_str());
    // The format fields must agree with each other: 2 channels of 16 bits make 4 bytes a frame,
    // and 16000 frames a second make 64000 bytes. The mono output halves both to 2 and 32000.
    const tWAVEFORMATEX input{WAVE_FORMAT_PCM, 2, 16000, 64000, 4, 16, 0};
    const tWAVEFORMATEX output{WAVE_FORMAT_PCM, 1, 16000, 32000, 2, 16, 0};
    const PreProcConfig config{0, 0, &input, &output, nullptr, 1, 1, 1};
    uint32_t size = 0;
    // The caller owns the context memory: the library states the size, the test allocates it, and
    // initialization then works inside that block. A failure here has to stop the test, because
    // the later calls depend on the size.
    ASSERT_EQ(wrapper.GetSize(&config, &size), 0);
    std::vector<uint8_t> memory(size);
    void* context = memory.data();
    const PreProcLogCallbacks callbacks{0, nullptr, nullptr};
    ASSERT_EQ(wrapper.InitializeWithLog(&context, &config, &callbacks), 0);
    const std::string text = "latency_ms=20\n";
    ASSERT_EQ(wrapper.SetConfig(context, reinterpret_cast<const uint8_t*>(text.data()),
                                static_cast<uint32_t>(text.size())), 0);
    uint32_t latency = 0;
    ASSERT_EQ(wrapper.GetLatency(context, &latency), 0);
    // The 20 comes from the configuration text set above, so this shows that both the bytes and
    // their length arrived.
    EXPECT_EQ(latency, 20u);
    // Ten milliseconds at 16000 Hz are 160 frames: 640 bytes of stereo input and 320 bytes of mono
    // output.
    std::vector<uint8_t> chunk(640, 0);
    std::vector<uint8_t> out(320);
    const PreProcProcessBlock block{0, 0, chunk.data(), 0};
    EXPECT_EQ(wrapper.Process(context, &block, out.data()), 0);
    // The 3 and 4 come back below as the onset and end of the recorded burst, which would reveal
    // swapped fields.
    const PreProcBurstParams params{block, 1, 3, 4, 0};
    EXPECT_EQ(wrapper.BurstProcess(context, &params, out.data()), 0);
    uint32_t count = 0;
    // With a null buffer the call still reports a count.
    EXPECT_EQ(wrapper.GetResidualData(context, nullptr, &count), 0);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(wrapper.GetContextCount(context, &count), 0);
    EXPECT_EQ(count, 1u);
    GUID id{};
    EXPECT_EQ(wrapper.GetContextId(context, 0, &id), 0);
    uint8_t data[16] = {};
    // Eight bytes are deliberately too few, to show that the library's own error code comes
    // through unchanged.
    uint32_t dataSize = 8;
    EXPECT_EQ(wrapper.GetContext(context, id, data, &dataSize), kPreProcResultBufferTooSmall);
    EXPECT_EQ(wrapper.Reset(context), 0);
    // The null arguments are passed on as they are; the call counters at the end prove that these
    // two calls reached the library.
    EXPECT_EQ(wrapper.GetConfig(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(wrapper.GetInt32Value(nullptr, 3, nullptr), 0);
    EXPECT_EQ(wrapper.GetVersion(), 0x00010000u);
    EXPECT_EQ(wrapper.Release(context), 0);

    // The record is kept by the control side and can still be read after the context was released.
    const control::ContextRecord record = control::Context(0);
    EXPECT_EQ(record.memory, memory.data());
    EXPECT_EQ(record.micChannels, 1u);
    EXPECT_EQ(record.reserved[2], 1u);
    EXPECT_FALSE(record.hadCallbacks);
    ASSERT_EQ(record.bursts.size(), 1u);
    EXPECT_EQ(record.bursts[0].onset10ms, 3u);
    EXPECT_EQ(record.bursts[0].end10ms, 4u);
    EXPECT_EQ(record.resetCount, 1u);
    EXPECT_EQ(record.releaseCount, 1u);
    EXPECT_EQ(control::Library("KalvoXEQPreprocStreamer").getConfigCalls, 1u);
    EXPECT_EQ(control::Library("KalvoXEQPreprocStreamer").int32ValueCalls, 1u);
}

TEST(PreProcDllWrapperForwarding, UnloadsTheLibraryAtDestruction)
{
    control::Reset();
    {
        PreProcDllWrapper wrapper(Wide(LibraryPath()).c_str());
        EXPECT_EQ(control::Library("KalvoXEQPreprocStreamer").loads, 1u);
    }
    // The count can be read after the library is gone, because it is not kept in the unloaded
    // module.
    EXPECT_EQ(control::Library("KalvoXEQPreprocStreamer").unloads, 1u);
}

} // namespace
