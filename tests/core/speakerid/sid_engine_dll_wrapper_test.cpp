// The DLL wrapper over the real stand-in engine and its variants: loading,
// refusing a DLL that lacks an entry point, and forwarding every slot.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/speakerid/sid_engine_dll_wrapper.h"
#include "engines/control/speaker_id_control.h"
#include "tests/core/speakerid/speaker_id_fakes.h"
#include "tests/fixtures/wake_word_fakes.h"

namespace {

namespace control = engine_control::speaker_id;
using speaker_id_test::OutputPath;

constexpr GUID kDefaultVendor = {0x70FC3A9A, 0xD1BE, 0x43F6, {0x97, 0x2C, 0x62, 0xC9, 0x06, 0x2E, 0x26, 0x07}};

// The least that CreateEngineInstance can be given: a version and no logger.
class Config : public ISidEngineBaseConfig {
public:
    uint32_t GetVersion() const override { return 1; }
    OZLLogger::ILogger* GetLogger() const override { return nullptr; }
};

// The parameter is the name of an entry point. It selects the DLL variant and is also the text
// that the exception message must contain.
class SidEngineDllWrapperVariantTest : public ::testing::TestWithParam<const char*> {};

// Each variant DLL is named after the one export it leaves out. The wrapper's destructor does not
// run when its constructor throws, so the constructor itself has to release the DLL it has already
// loaded; one load and one unload show that it does.
TEST_P(SidEngineDllWrapperVariantTest, ADllLackingOneEntryPointIsRefusedAndUnloaded)
{
    // The load counts below are exact, so records left by earlier tests have to go first.
    control::Reset();
    const std::string variant = std::string("SpeakerIdentificationEngineWithout") + GetParam();
    wake_word_test::LineLogger logger;
    try {
        SidEngineDllWrapper wrapper(OutputPath("variants/" + variant + ".dll").wstring(), &logger);
        // Reached only if the constructor did not throw. It records a failure without throwing, so
        // the checks after the try block still run.
        ADD_FAILURE() << "loaded " << variant;
    } catch (const std::exception& failure) {
        EXPECT_NE(std::string(failure.what()).find(GetParam()), std::string::npos) << failure.what();
    }
    const control::EngineRecord record = control::Engine(variant);
    EXPECT_EQ(record.loads, 1u);
    EXPECT_EQ(record.unloads, 1u);
}

// The names come from the SidEngine constants, not from literals. A new required entry point needs
// both a row here and a variant DLL without it.
INSTANTIATE_TEST_SUITE_P(EveryEntryPoint, SidEngineDllWrapperVariantTest,
                         ::testing::Values(SidEngine::kCreateEngineInstance, SidEngine::kReleaseEngineInstance,
                                           SidEngine::kUpdateConfiguration, SidEngine::kIdentify, SidEngine::kReset,
                                           SidEngine::kGetVendorId, SidEngine::kGetApiVersion,
                                           SidEngine::kGetBuildVersion));

TEST(SidEngineDllWrapperTest, AMissingDllIsRefused)
{
    wake_word_test::LineLogger logger;
    EXPECT_THROW(SidEngineDllWrapper(OutputPath("variants/NoSuchEngine.dll").wstring(), &logger), std::exception);
}

// The scripted results 4, 3 and 6 all differ, so a call forwarded to the wrong entry point returns
// a number that gives it away.
TEST(SidEngineDllWrapperTest, EverySlotReachesItsEntryPoint)
{
    control::Reset();
    control::InstanceScript script;
    script.updateResult = 4;
    script.resetResult = 6;
    control::IdentifyStep step;
    step.speaker = {1, 42, 0.5f};
    step.result = 3;
    script.identifySteps = {step};
    // Set as the default before an instance exists, since the handle is only created further down.
    control::SetDefaultInstanceScript(script);
    wake_word_test::LineLogger logger;
    {
        auto wrapper =
            std::make_unique<SidEngineDllWrapper>(OutputPath("SpeakerIdentificationEngine.dll").wstring(), &logger);
        ISidEngineDllWrapper& engine = *wrapper;
        EXPECT_EQ(engine.GetVendorId(), kDefaultVendor);
        uint32_t first = 0;
        // Starts at 9 because the expected value is 0, and an output that was not written would
        // otherwise pass.
        uint32_t second = 9;
        engine.GetApiVersion(first, second);
        EXPECT_EQ(first, 1u);
        EXPECT_EQ(second, 0u);
        EXPECT_STREQ(engine.GetBuildVersion(), "1.0.0-stand-in");

        Config config;
        void* handle = nullptr;
        ASSERT_EQ(engine.CreateEngineInstance(config, handle), 0);
        ASSERT_NE(handle, nullptr);
        // Consistent PCM values: 16000 mono samples of 2 bytes each make 32000 bytes per second.
        const tWAVEFORMATEX format{WAVE_FORMAT_PCM, 1, 16000, 32000, 2, 16, 0};
        const std::vector<uint8_t> data = {1, 2, 3};
        EXPECT_EQ(engine.UpdateConfiguration(handle, format, data.data(), data.size()), 4);
        const std::vector<uint8_t> audio(100, 0);
        _Kalv_QV_Speaker_Identify_Status speaker{};
        // The positions 10 and 90 differ so that swapped arguments would show up in the recorded
        // call.
        EXPECT_EQ(engine.Identify(handle, audio.data(), audio.size(), 10, 90, speaker), 3);
        EXPECT_EQ(uint32_t{speaker.Id}, 42u);
        EXPECT_EQ(engine.Reset(handle), 6);
        engine.ReleaseEngineInstance(handle);

        // Read after the release, so that it includes the released handle.
        const control::InstanceRecord record = control::Instance(0);
        EXPECT_EQ(record.configuration, data);
        ASSERT_EQ(record.identifies.size(), 1u);
        EXPECT_EQ(record.identifies[0].keyphraseBegin, 10u);
        EXPECT_EQ(record.identifies[0].keyphraseEnd, 90u);
        EXPECT_EQ(record.resetCount, 1u);
        EXPECT_EQ(record.releasedHandle, handle);
        // Destroyed through the interface: the DLL goes too.
        std::unique_ptr<ISidEngineDllWrapper> owner = std::move(wrapper);
        // Deleting through the interface pointer needs a virtual destructor to reach the unloading
        // code. From here on the engine reference dangles and must not be used.
        owner.reset();
        EXPECT_EQ(control::Engine("SpeakerIdentificationEngine").unloads, 1u);
    }
}

} // namespace
