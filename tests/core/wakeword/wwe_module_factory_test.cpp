// The wake-word module factory over the real DLL table and the stand-in
// engine: every failure path, what the engine is given, and one stream
// verified end to end by the engine's own detector.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/buffers/circular_buffer.h"
#include "core/wakeword/wwe_dll_table.h"
#include "core/wakeword/wwe_module_factory.h"
#include "engines/control/wake_word_control.h"
#include "engines/wakeword/stand_in_detector_config.h"
#include "foundation/default_settings_provider.h"
#include "foundation/host_memory.h"
#include "foundation/module_logger_factory.h"
#include "foundation/text_conversion.h"
#include "host/trace_session.h"
#include "platform/software_tracing.h"
#include "tests/core/wakeword/engine_folder.h"
#include "tests/fixtures/wake_word_fakes.h"
#include "tests/fixtures/capturing_trace_consumer.h"
#include "tests/fixtures/config_entry_builder.h"

namespace {

// Packed fields are read by value, never bound to a reference.
template <typename T>
T Value(T value)
{
    return value;
}

namespace control = engine_control::wake_word;
using wake_word_test::EngineFolder;
using wake_word_test::RecordingDiagnostics;
using wake_word_test::RecordingSink;

constexpr GUID kPhrase = {0xC0FFEE00, 0x1234, 0x5678, {0x9A, 0xBC, 0xDE, 0xF0, 0x11, 0x22, 0x33, 0x44}};
// The unknown-vendor test searches the traces for this GUID's printed form, so the two must change
// together.
constexpr GUID kUnknownVendor = {0xDEADBEEF, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};

constexpr tWAVEFORMATEX Mono16k()
{
    // 16000 samples of 2 bytes make the 32000 bytes per second; rate, width and block size have to
    // stay in step.
    return tWAVEFORMATEX{WAVE_FORMAT_PCM, 1, 16000, 32000, 2, 16, 0};
}

// Each test gets a new factory and DLL table, but the engine's scripts and records sit behind the
// free functions of control and outlast a fixture, hence the reset in SetUp.
class WweModuleFactoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetAllocationMode(GetAllocationMode(), false);
        control::Reset();
        GetTraceSession().Start(nullptr, nullptr);
        traces_.Start(kQuoraneTraceControlGuid, TRACE_LEVEL_ERROR, TRACE_FLAG_SYSTEM);
        ASSERT_TRUE(folder_.Loaded());
        // The factory owns the table, while the loggers and diagnostics are plain pointers to
        // members of this fixture. The 200 comes back in the first test as 20 units of 10 ms.
        factory_ = std::make_unique<WweModuleFactory>(std::make_unique<WweDllTable>(&settings_, &tableLogger_),
                                                      &loggers_, 200, &diagnostics_);
    }
    void TearDown() override
    {
        // The module goes first, so its engine instance is released while the factory and the
        // table it owns still exist.
        module_.reset();
        factory_.reset();
        traces_.Stop();
        GetTraceSession().Stop();
    }

    // Packs vendor, phrase and data into one entry and returns the factory's status; the module
    // itself arrives in module_. Tests check both, because a failed status can come with a module
    // or without one.
    NTSTATUS Create(const GUID& vendor, std::vector<uint8_t> data = {1, 2, 3})
    {
        fixtures::ConfigEntryBuilder builder;
        builder.vendor = vendor;
        builder.phrase = kPhrase;
        builder.data = std::move(data);
        // Kept in a member, the bytes outlive this call; the cast on the next line only views
        // them.
        entry_ = builder.Build();
        return factory_->Create(*reinterpret_cast<const QvConfigEntry*>(entry_.data()), &sink_, formats_, &module_);
    }

    // Searches every record since SetUp, so a text traced by an earlier step of the same test also
    // counts.
    bool Traced(const std::string& part)
    {
        for (const auto& record : traces_.Records()) {
            if (record.Text().find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    // Members are destroyed in reverse order, so module_ and factory_, declared last, go before
    // the sink, loggers and diagnostics they were given pointers to.
    EngineFolder folder_{true};
    fixtures::CapturingTraceConsumer traces_;
    DefaultSettingsProvider settings_;
    wake_word_test::LineLogger tableLogger_;
    wake_word_test::LineLogger processLogger_;
    SharedSrc::ModuleLoggerFactory loggers_{&processLogger_};
    RecordingDiagnostics diagnostics_;
    RecordingSink sink_;
    // The block sizes 6, 2, 2 and 4 tell the first test what reached the engine: 2 for the primary
    // stream and 4 for the reference.
    tWAVEFORMATEX formats_[4] = {
        {WAVE_FORMAT_PCM, 3, 16000, 96000, 6, 16, 0},
        {WAVE_FORMAT_PCM, 1, 16000, 32000, 2, 16, 0},
        Mono16k(),
        {WAVE_FORMAT_PCM, 1, 16000, 64000, 4, 32, 0},
    };
    std::vector<uint8_t> entry_;
    std::unique_ptr<WweModuleFactory> factory_;
    std::unique_ptr<IWweModule> module_;
};

TEST_F(WweModuleFactoryTest, BuildsAConfiguredModuleOverTheVendorsEngine)
{
    control::InstanceScript script;
    script.logText = "engine says hello";
    // Has to precede Create, which makes the engine instance that follows this script.
    control::SetDefaultInstanceScript(script);
    ASSERT_EQ(Create(kDefaultEngineVendorId), STATUS_SUCCESS);
    ASSERT_NE(module_, nullptr);
    EXPECT_EQ(module_->GetModuleId(), kPhrase);
    EXPECT_EQ(module_->GetVendorId(), kDefaultEngineVendorId);

    const control::InstanceRecord record = control::Instance(0);
    EXPECT_EQ(record.selfTriggerTimeout10ms, 20u); // 200 ms
    EXPECT_EQ(record.configVersion, 1u);
    EXPECT_EQ(record.updateCount, 1u);
    EXPECT_EQ(record.configuration, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(Value(record.primaryFormat.nBlockAlign), 2); // formats[2]
    EXPECT_EQ(Value(record.referenceFormat.nBlockAlign), 4); // formats[3]

    // Every slot the engine logged through carried the phrase GUID.
    const std::string prefix = WStringToUtf8(GuidToWString(kPhrase)) + " engine says hello";
    const auto lines = processLogger_.Lines();
    ASSERT_EQ(lines.size(), 4u);
    for (const std::string& line : lines) {
        // With a start of 0, rfind can match only at the beginning of the line, so 0 means the
        // line starts with the prefix.
        EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
    }

    // A second module replaces the first, whose engine instance is released.
    ASSERT_EQ(Create(kDefaultEngineVendorId), STATUS_SUCCESS);
    // Create put the new module into the same pointer, which destroyed the old one: instance 0 is
    // released once and instance 1 is still in use.
    EXPECT_EQ(control::Instance(0).releaseCount, 1u);
    EXPECT_EQ(control::Instance(1).releaseCount, 0u);
    // Both modules share a single load of the engine.
    EXPECT_EQ(control::Engine("WakeWordEngine").loads, 1u);
}

TEST_F(WweModuleFactoryTest, AnUnknownVendorInTheLibraryHostMakesNoModule)
{
    EXPECT_EQ(Create(kUnknownVendor), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(module_, nullptr);
    // The refusal comes before any engine instance is made.
    EXPECT_TRUE(control::Instances().empty());
    EXPECT_TRUE(Traced("{DEADBEEF-0000-0000-0000-000000000001}"));
}

TEST_F(WweModuleFactoryTest, EngineInstanceFailuresMakeNoModuleAndReleaseNothing)
{
    struct Case {
        int32_t result;
        bool withoutHandle;
        const char* text;
    };
    // The two texts differ on purpose: traces pile up over both rounds, so a shared text from the
    // first would satisfy the second.
    for (const Case item : {Case{static_cast<int32_t>(0x80004005u), false, "Could not create wwe instance, result: 0x80004005"},
                            Case{0, true, "Wwe instance is null."}}) {
        // Clears the records as well, so that Instance(0) below is the one of this round.
        control::Reset();
        control::InstanceScript script;
        script.createResult = item.result;
        // A result of 0 with no handle must still be refused; the result alone does not prove
        // there is an instance.
        script.createWithoutHandle = item.withoutHandle;
        control::SetDefaultInstanceScript(script);
        EXPECT_EQ(Create(kDefaultEngineVendorId), STATUS_UNSUCCESSFUL) << item.text;
        EXPECT_EQ(module_, nullptr);
        EXPECT_TRUE(Traced(item.text)) << item.text;
        EXPECT_EQ(control::Instance(0).releaseCount, 0u);
    }
}

TEST_F(WweModuleFactoryTest, AFailedConfigurationLeavesTheModuleForTheCaller)
{
    // Round 0 has the engine refuse the configuration; round 1 has it accept, but ask for chunks
    // of no length.
    for (int failure = 0; failure < 2; ++failure) {
        control::Reset();
        control::InstanceScript script;
        control::EngineScript engine;
        if (failure == 0) {
            script.updateResult = E_FAIL;
        } else {
            engine.chunkSizeIn10Ms = 0;
        }
        control::SetDefaultInstanceScript(script);
        control::SetEngineScript("WakeWordEngine", engine);
        module_.reset();
        EXPECT_EQ(Create(kDefaultEngineVendorId), STATUS_UNSUCCESSFUL) << failure;
        // Unlike a failed instance, a failed configuration hands the module out along with the
        // error. It is unconfigured, so Arm refuses it, and the caller has to drop it.
        ASSERT_NE(module_, nullptr);
        EXPECT_EQ(module_->Arm(), STATUS_UNSUCCESSFUL);
        module_.reset();
        EXPECT_EQ(control::Instance(0).releaseCount, 1u);
    }
}

TEST_F(WweModuleFactoryTest, TheEnginesDetectorFindsALoudSegmentInTheStream)
{
    // Five frames in a row at 4000 or above count as the phrase, scored 0.8.
    StandInDetectorConfig detector{kStandInDetectorMagic, 4000, 5, 0.8f};
    std::vector<uint8_t> data(sizeof(detector));
    std::memcpy(data.data(), &detector, sizeof(detector));
    ASSERT_EQ(Create(kDefaultEngineVendorId, data), STATUS_SUCCESS);
    // Each ring holds 100 frames of 10 ms (320 and 640 bytes), so the 30 frames below never wrap.
    CircularBuffer primary(32000);
    CircularBuffer reference(64000);
    // The reference ring comes first. Both arguments have the same type, so a swap would compile.
    ASSERT_TRUE(module_->SetBuffers(&reference, &primary));
    ASSERT_EQ(module_->Arm(), STATUS_SUCCESS);

    // 30 frames of 10 ms: quiet, then frames 10 to 16 loud, then quiet.
    for (int frame = 0; frame < 30; ++frame) {
        // 160 samples are 10 ms at 16000 Hz. Seven frames are loud, two more than the detector
        // needs.
        std::vector<int16_t> samples(160, frame >= 10 && frame < 17 ? 9000 : 10);
        const uint64_t size = samples.size() * sizeof(int16_t);
        ASSERT_EQ(primary.Write(reinterpret_cast<const uint8_t*>(samples.data()), size), 0);
        std::vector<uint8_t> referenceFrame(640, 0);
        const uint64_t referenceSize = referenceFrame.size();
        ASSERT_EQ(reference.Write(referenceFrame.data(), referenceSize), 0);
        // Given after both rings are written, so the notice finds a complete pair; the one for
        // frame 29 also ends the stream.
        module_->NotifyDataAvailable(frame == 29);
    }
    // One report for the detection and one for the end of the stream.
    ASSERT_TRUE(sink_.WaitForReports(2));
    const auto reports = sink_.Reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(Value(reports[0].VerifyStatus.Status), 7u);
    EXPECT_EQ(Value(reports[0].VerifyStatus.KeyphraseStart), 10u);
    // Start 10 plus the five frames needed gives 15, although the loud part lasts through frame
    // 16.
    EXPECT_EQ(Value(reports[0].VerifyStatus.KeyphraseEnd), 15u);
    EXPECT_FLOAT_EQ(Value(reports[0].VerifyStatus.KpScoreResult), 0.8f);
    EXPECT_EQ(Value(reports[0].DetectedVaId), kDefaultEngineVendorId);
    EXPECT_EQ(Value(reports[0].DetetedVaPhraseId), kPhrase);
    EXPECT_EQ(Value(reports[1].VerifyStatus.Status), 5u);
    // All 30 frames reach the engine, so a detection does not stop the feeding.
    EXPECT_EQ(control::Instance(0).chunks.size(), 30u);
    EXPECT_EQ(control::Instance(0).overlaps, 0u);
}

} // namespace
