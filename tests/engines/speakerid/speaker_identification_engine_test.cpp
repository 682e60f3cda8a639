// The stand-in speaker-identification engine loaded from the output folder:
// its exports, its variants, its built-in identifier, its scripts and its
// records.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engines/control/speaker_id_control.h"
#include "engines/speakerid/stand_in_identifier_config.h"
#include "platform/dll_loading.h"
#include "quorane/speaker_identification_engine.h"
#include "tests/fixtures/wake_word_fakes.h"
#include "tests/fixtures/loaded_library.h"

namespace {

namespace control = engine_control::speaker_id;

constexpr GUID kDefaultVendor = {0x70FC3A9A, 0xD1BE, 0x43F6, {0x97, 0x2C, 0x62, 0xC9, 0x06, 0x2E, 0x26, 0x07}};
// Differs from the default vendor, so a scripted answer cannot be mistaken for the built-in one.
constexpr GUID kOtherVendor = {0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};

// Each name is also the ending of a variant's file name, so an entry added here needs a variant
// library without it.
const char* const kEntryPoints[] = {
    SidEngine::kCreateEngineInstance, SidEngine::kReleaseEngineInstance, SidEngine::kUpdateConfiguration,
    SidEngine::kIdentify,             SidEngine::kReset,                 SidEngine::kGetVendorId,
    SidEngine::kGetApiVersion,        SidEngine::kGetBuildVersion,
};

class Config : public ISidEngineBaseConfig {
public:
    // The engine's record has to show this version as configVersion.
    uint32_t GetVersion() const override { return 1; }
    OZLLogger::ILogger* GetLogger() const override { return logger; }
    // Borrowed, not owned: the fixture points it at its own logger, which has to outlive the
    // engine instance.
    OZLLogger::ILogger* logger = nullptr;
};

constexpr tWAVEFORMATEX Mono16k()
{
    return tWAVEFORMATEX{WAVE_FORMAT_PCM, 1, 16000, 32000, 2, 16, 0};
}

// Lays the structure out as the raw bytes the engine receives. The magic at the front makes the
// engine take the speaker and threshold from the data instead of its defaults.
std::vector<uint8_t> ConfigData(uint32_t speaker, uint32_t threshold)
{
    const StandInIdentifierConfig config{kStandInIdentifierMagic, speaker, threshold};
    std::vector<uint8_t> data(sizeof(config));
    std::memcpy(data.data(), &config, sizeof(config));
    return data;
}

// 16-bit mono samples: quiet, with the samples [loudBegin, loudEnd) at amplitude.
std::vector<uint8_t> Audio(size_t samples, size_t loudBegin, size_t loudEnd, int16_t amplitude)
{
    // Quiet samples are 20 rather than 0, so a quiet range scores 20 / 32768 and can be told from
    // an empty range, which scores 0.
    std::vector<int16_t> values(samples, 20);
    // A loudEnd beyond the buffer is cut at its end.
    for (size_t i = loudBegin; i < loudEnd && i < samples; ++i) {
        // The sign alternates, so the peak has to be judged by magnitude. An amplitude of 16384
        // scores 16384 / 32768 = 0.5.
        values[i] = (i % 2 == 0) ? amplitude : static_cast<int16_t>(-amplitude);
    }
    std::vector<uint8_t> bytes(samples * sizeof(int16_t));
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

class SpeakerIdentificationEngineTest : public ::testing::Test {
protected:
    // Clears the control library, then fetches the entry points once for all calls of the test.
    // The logger is attached here because Create passes config_ to the engine.
    void SetUp() override
    {
        control::Reset();
        ASSERT_TRUE(engine_.Loaded());
        create_ = engine_.Get<SidEngine::CreateEngineInstanceFunction>(SidEngine::kCreateEngineInstance);
        release_ = engine_.Get<SidEngine::ReleaseEngineInstanceFunction>(SidEngine::kReleaseEngineInstance);
        update_ = engine_.Get<SidEngine::UpdateConfigurationFunction>(SidEngine::kUpdateConfiguration);
        identify_ = engine_.Get<SidEngine::IdentifyFunction>(SidEngine::kIdentify);
        reset_ = engine_.Get<SidEngine::ResetFunction>(SidEngine::kReset);
        config_.logger = &logger_;
    }

    // The caller owns the handle and has to pass it to release_. The checks are EXPECT because
    // ASSERT cannot be used in a function that returns a value, so after a failure the test goes
    // on with whatever handle it got.
    void* Create()
    {
        void* handle = nullptr;
        EXPECT_EQ(create_(config_, handle), 0);
        EXPECT_NE(handle, nullptr);
        return handle;
    }

    // Declared first and destroyed last, so the function pointers below stay valid as long as the
    // fixture's other members.
    LoadedLibrary engine_{"SpeakerIdentificationEngine.dll"};
    SidEngine::CreateEngineInstanceFunction create_ = nullptr;
    SidEngine::ReleaseEngineInstanceFunction release_ = nullptr;
    SidEngine::UpdateConfigurationFunction update_ = nullptr;
    SidEngine::IdentifyFunction identify_ = nullptr;
    SidEngine::ResetFunction reset_ = nullptr;
    wake_word_test::LineLogger logger_;
    Config config_;
};

// An entry must be missing from its own variant and present in the others.
TEST(SpeakerIdentificationEngineExportsTest, TheEngineHasEveryEntryAndEachVariantLacksExactlyItsOwn)
{
    LoadedLibrary engine("SpeakerIdentificationEngine.dll");
    ASSERT_TRUE(engine.Loaded());
    for (const char* name : kEntryPoints) {
        EXPECT_TRUE(engine.Has(name)) << name;
    }
    for (const char* missing : kEntryPoints) {
        LoadedLibrary variant(std::string("variants/SpeakerIdentificationEngineWithout") + missing + ".dll");
        ASSERT_TRUE(variant.Loaded()) << missing;
        for (const char* name : kEntryPoints) {
            EXPECT_EQ(variant.Has(name), std::strcmp(name, missing) != 0) << missing << " variant, " << name;
        }
    }
}

// The two scopes matter: the first engine has to be unloaded before the second load, or the
// library would merely gain a reference and keep the vendor it had.
TEST(SpeakerIdentificationEngineExportsTest, VendorComesFromTheScriptAtLoadAndLoadsAreCounted)
{
    control::Reset();
    {
        LoadedLibrary engine("SpeakerIdentificationEngine.dll");
        ASSERT_TRUE(engine.Loaded());
        EXPECT_EQ(engine.Get<SidEngine::GetVendorIdFunction>(SidEngine::kGetVendorId)(), kDefaultVendor);
        uint32_t first = 0;
        // Starts at 7 so that the 0 read back shows the engine wrote it.
        uint32_t second = 7;
        engine.Get<SidEngine::GetApiVersionFunction>(SidEngine::kGetApiVersion)(first, second);
        EXPECT_EQ(first, 1u);
        EXPECT_EQ(second, 0u);
        EXPECT_STREQ(engine.Get<SidEngine::GetBuildVersionFunction>(SidEngine::kGetBuildVersion)(), "1.0.0-stand-in");
    }
    control::EngineScript script;
    script.vendorId = kOtherVendor;
    // Set before the load, under the library's name without its extension.
    control::SetEngineScript("SpeakerIdentificationEngine", script);
    {
        LoadedLibrary engine("SpeakerIdentificationEngine.dll");
        EXPECT_EQ(engine.Get<SidEngine::GetVendorIdFunction>(SidEngine::kGetVendorId)(), kOtherVendor);
    }
    // The record outlives both loads. The version functions were called in the first scope alone,
    // hence one call each.
    const control::EngineRecord record = control::Engine("SpeakerIdentificationEngine");
    EXPECT_EQ(record.loads, 2u);
    EXPECT_EQ(record.unloads, 2u);
    EXPECT_EQ(record.apiVersionCalls, 1u);
    EXPECT_EQ(record.buildVersionCalls, 1u);
}

TEST_F(SpeakerIdentificationEngineTest, BuiltInIdentifierJudgesThePeakOfTheKeyPhraseOnly)
{
    void* handle = Create();
    // The threshold of 5000 lies between the quiet level of 20 and the loud 16384.
    const std::vector<uint8_t> data = ConfigData(7, 5000);
    const tWAVEFORMATEX format = Mono16k();
    ASSERT_EQ(update_(handle, format, data.data(), data.size()), 0);
    // Samples 1000 to 1999 are loud: bytes [2000, 4000).
    const std::vector<uint8_t> audio = Audio(4000, 1000, 2000, 16384);

    struct Case {
        uint64_t begin;
        uint64_t end;
        uint8_t identified;
        float score;
    };
    // Ranges are in bytes with an exclusive end: 0-2000 stops just before the loud part and
    // 4000-8000 starts just after it. 3999-4001 begins in the middle of sample 1999, which still
    // counts as a whole. An end of 1000000 is cut at the 8000 bytes of audio, and a begin past the
    // end is an empty range with score 0.
    for (const Case item : {Case{1500, 4500, 1, 0.5f}, Case{4000, 8000, 0, 20 / 32768.0f},
                            Case{0, 2000, 0, 20 / 32768.0f}, Case{3999, 4001, 1, 0.5f},
                            Case{6000, 1000000, 0, 20 / 32768.0f}, Case{5000, 4000, 0, 0.0f}}) {
        _Kalv_QV_Speaker_Identify_Status speaker{};
        ASSERT_EQ(identify_(handle, audio.data(), audio.size(), item.begin, item.end, speaker), 0);
        EXPECT_EQ(speaker.Identified, item.identified) << item.begin << "-" << item.end;
        // The configured speaker is reported even when nobody was identified.
        EXPECT_EQ(uint32_t{speaker.Id}, 7u);
        EXPECT_FLOAT_EQ(float{speaker.Score}, item.score) << item.begin << "-" << item.end;
    }
    release_(handle);
}

TEST_F(SpeakerIdentificationEngineTest, DataWithoutTheMagicGivesDefaultsAndAnUnreadableFormatFindsNobody)
{
    void* handle = Create();
    // Being equal to the threshold is enough, so the comparison is inclusive.
    const std::vector<uint8_t> audio = Audio(1000, 0, 1000, 3000); // exactly the default threshold
    const std::vector<uint8_t> junk = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const tWAVEFORMATEX format = Mono16k();
    ASSERT_EQ(update_(handle, format, junk.data(), junk.size()), 0);
    _Kalv_QV_Speaker_Identify_Status speaker{};
    ASSERT_EQ(identify_(handle, audio.data(), audio.size(), 0, audio.size(), speaker), 0);
    EXPECT_EQ(speaker.Identified, 1);
    EXPECT_EQ(uint32_t{speaker.Id}, kStandInIdentifierDefaults.SpeakerId);

    tWAVEFORMATEX broken = Mono16k();
    // The update accepts the format and returns 0; the effect shows in Identify. The same audio
    // was identified a moment ago and speaker still holds that 1, so the 0 shows that the engine
    // overwrote it.
    broken.nBlockAlign = 0;
    ASSERT_EQ(update_(handle, broken, nullptr, 0), 0);
    ASSERT_EQ(identify_(handle, audio.data(), audio.size(), 0, audio.size(), speaker), 0);
    EXPECT_EQ(speaker.Identified, 0);
    release_(handle);
}

TEST_F(SpeakerIdentificationEngineTest, ScriptsAnswerAndRecordsKeepWhatTheEngineWasGiven)
{
    control::InstanceScript script;
    script.updateResult = 3;
    script.resetResult = static_cast<int32_t>(0x80004005u);
    script.logText = "sid says hello";
    script.recordAudio = true;
    control::IdentifyStep written;
    // 258 does not fit in one byte, so an Id cut to 8 bits would come back as 2.
    written.speaker = {1, 258, 0.75f};
    control::IdentifyStep failed;
    // This step fails without touching the caller's structure, unlike the one before it.
    failed.writeResult = false;
    failed.result = static_cast<int32_t>(0x80070057u);
    // Steps are used in order, one for each Identify call.
    script.identifySteps = {written, failed};
    control::SetDefaultInstanceScript(script);

    void* handle = Create();
    const std::vector<uint8_t> data = {9, 8, 7};
    const tWAVEFORMATEX format = Mono16k();
    // The scripted 3 is returned, yet the configuration and format must still be recorded.
    EXPECT_EQ(update_(handle, format, data.data(), data.size()), 3);
    const std::vector<uint8_t> audio = Audio(10, 0, 0, 0);
    _Kalv_QV_Speaker_Identify_Status speaker{};
    EXPECT_EQ(identify_(handle, audio.data(), audio.size(), 2, 6, speaker), 0);
    EXPECT_EQ(uint32_t{speaker.Id}, 258u);
    // Known values, so that a write by the failing step would be noticed.
    speaker = {5, 5, 5.0f};
    EXPECT_EQ(identify_(handle, audio.data(), audio.size(), 4, 8, speaker), static_cast<int32_t>(0x80070057u));
    EXPECT_EQ(uint32_t{speaker.Id}, 5u); // left alone
    EXPECT_EQ(reset_(handle), static_cast<int32_t>(0x80004005u));
    // Released before the record is read, because the release count and the last log line depend
    // on it.
    release_(handle);

    const control::InstanceRecord record = control::Instance(0);
    EXPECT_TRUE(record.created);
    EXPECT_EQ(record.handle, handle);
    EXPECT_EQ(record.releasedHandle, handle);
    EXPECT_EQ(record.releaseCount, 1u);
    EXPECT_EQ(record.configVersion, 1u);
    EXPECT_TRUE(record.hadLogger);
    EXPECT_EQ(record.updateCount, 1u);
    EXPECT_EQ(record.configuration, data);
    EXPECT_EQ(uint32_t{record.format.nAvgBytesPerSec}, 32000u);
    ASSERT_EQ(record.identifies.size(), 2u);
    // The same pointer shows that the engine was handed the caller's own buffer. The bytes
    // compared further down were kept because recordAudio was set.
    EXPECT_EQ(record.identifies[0].data, audio.data());
    EXPECT_EQ(record.identifies[0].size, audio.size());
    EXPECT_EQ(record.identifies[0].keyphraseBegin, 2u);
    EXPECT_EQ(record.identifies[0].keyphraseEnd, 6u);
    EXPECT_EQ(record.identifies[0].bytes, audio);
    EXPECT_EQ(record.identifies[1].result, static_cast<int32_t>(0x80070057u));
    EXPECT_EQ(record.resetCount, 1u);
    EXPECT_EQ(record.overlaps, 0u);
    // The scripted text is logged at creation and at release, with the call's name added; update,
    // identify and reset add no line.
    EXPECT_EQ(logger_.Lines(), (std::vector<std::string>{"sid says hello (create)", "sid says hello (release)"}));
}

// Creation can fail in two ways: with an error code, or with result 0 and no handle. A caller
// therefore has to check both. The test calls create_ directly because Create expects success.
TEST_F(SpeakerIdentificationEngineTest, FailedCreationsHandOutNoHandle)
{
    struct Case {
        int32_t result;
        bool withoutHandle;
    };
    for (const Case item : {Case{static_cast<int32_t>(0x80004001u), false}, Case{0, true}}) {
        // Starts the records afresh, so that Instance(0) belongs to this round and not to the
        // previous one.
        control::Reset();
        control::InstanceScript script;
        script.createResult = item.result;
        script.createWithoutHandle = item.withoutHandle;
        control::SetDefaultInstanceScript(script);
        void* handle = nullptr;
        EXPECT_EQ(create_(config_, handle), item.result);
        EXPECT_EQ(handle, nullptr);
        EXPECT_FALSE(control::Instance(0).created);
    }
}

} // namespace
