// The speaker-identification module factory over the real stand-in engine,
// found beside a stand-in of the system's module: every failure path, what
// the engine is given, and a detection identified by the engine's own
// identifier.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/buffers/circular_buffer.h"
#include "core/speakerid/speaker_id_module_factory.h"
#include "core/wakeword/wwe_dll_table.h"
#include "engines/control/speaker_id_control.h"
#include "engines/speakerid/stand_in_identifier_config.h"
#include "foundation/host_memory.h"
#include "foundation/module_logger_factory.h"
#include "foundation/text_conversion.h"
#include "host/trace_session.h"
#include "platform/software_tracing.h"
#include "tests/core/speakerid/speaker_id_fakes.h"
#include "tests/fixtures/wake_word_fakes.h"
#include "tests/fixtures/capturing_trace_consumer.h"
#include "tests/fixtures/config_entry_builder.h"

namespace {

namespace control = engine_control::speaker_id;
using speaker_id_test::EngineFolder;

constexpr GUID kPhrase = {0xC0FFEE00, 0x1234, 0x5678, {0x9A, 0xBC, 0xDE, 0xF0, 0x11, 0x22, 0x33, 0x44}};
constexpr GUID kOtherVendor = {0xDEADBEEF, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
// The name under which the control interface counts loads and unloads; it has no file extension,
// unlike the name in the folder.
const char kEngine[] = "SpeakerIdentificationEngine";

class SpeakerIdModuleFactoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetAllocationMode(GetAllocationMode(), false);
        // Drops the engine records and scripts of earlier tests, so that Instance(0) is the first
        // instance made in this test.
        control::Reset();
        GetTraceSession().Start(nullptr, nullptr);
        traces_.Start(kQuoraneTraceControlGuid, TRACE_LEVEL_ERROR, TRACE_FLAG_SYSTEM);
        ASSERT_TRUE(folder_.Loaded());
        factory_ = std::make_unique<SpeakerIdModuleFactory>(&processLogger_, &loggers_, &diagnostics_);
    }
    void TearDown() override
    {
        // The module goes before the factory: releasing its engine instance calls into the DLL,
        // which is unloaded with the factory. Tracing stops after both, so what they trace while
        // going is still taken in.
        module_.reset();
        factory_.reset();
        traces_.Stop();
        GetTraceSession().Stop();
    }

    // Builds a configuration entry for the speaker-identification substage and passes it to the
    // factory. The result lands in module_, so a second call replaces the module of the first.
    NTSTATUS Create(const GUID& vendor, std::vector<uint8_t> data = {1, 2, 3})
    {
        fixtures::ConfigEntryBuilder builder;
        builder.substage = SubstageGuid(Substage::SpeakerId);
        builder.vendor = vendor;
        builder.phrase = kPhrase;
        builder.data = std::move(data);
        // One byte ahead, so the packed entry sits at an odd address.
        entry_ = builder.Build();
        entry_.insert(entry_.begin(), 0);
        // Skips the byte put in front. The entry's bytes stay in a member, so they are valid
        // beyond this call, until the next Create.
        return factory_->Create(*reinterpret_cast<const QvConfigEntry*>(entry_.data() + 1), &sink_, formats_,
                                &module_);
    }

    // Looks through what was traced since the last Clear(). A test that creates twice has to clear
    // in between, or the text of the first attempt could satisfy the check for the second.
    bool Traced(const std::string& part)
    {
        for (const auto& record : traces_.Records()) {
            if (record.Text().find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    EngineFolder folder_;
    fixtures::CapturingTraceConsumer traces_;
    wake_word_test::LineLogger processLogger_;
    SharedSrc::ModuleLoggerFactory loggers_{&processLogger_};
    wake_word_test::RecordingDiagnostics diagnostics_;
    wake_word_test::RecordingSink sink_;
    // Block sizes 6 and 4 in the first and last entry differ from the 2 of the middle ones, so a
    // module configured with either of the outer formats shows up in the engine's record.
    tWAVEFORMATEX formats_[4] = {
        {WAVE_FORMAT_PCM, 3, 16000, 96000, 6, 16, 0},
        {WAVE_FORMAT_PCM, 1, 16000, 32000, 2, 16, 0},
        {WAVE_FORMAT_PCM, 1, 16000, 32000, 2, 16, 0},
        {WAVE_FORMAT_PCM, 1, 16000, 64000, 4, 32, 0},
    };
    std::vector<uint8_t> entry_;
    std::unique_ptr<SpeakerIdModuleFactory> factory_;
    // Declared after the sink, the diagnostics and the loggers it works with, and so destroyed
    // before them.
    std::unique_ptr<SidModule> module_;
};

TEST_F(SpeakerIdModuleFactoryTest, BuildsAConfiguredModuleOverTheEngineLoadedOnce)
{
    folder_.AddEngine();
    control::InstanceScript script;
    script.logText = "sid engine says hello";
    // Must be set before Create, since the engine logs already while its instance is made.
    control::SetDefaultInstanceScript(script);
    ASSERT_EQ(Create(kDefaultEngineVendorId), STATUS_SUCCESS);
    ASSERT_NE(module_, nullptr);
    EXPECT_EQ(module_->GetModuleId(), kPhrase);
    EXPECT_EQ(module_->GetVendorId(), kDefaultEngineVendorId);

    const control::InstanceRecord record = control::Instance(0);
    EXPECT_EQ(record.configVersion, 1u);
    EXPECT_TRUE(record.hadLogger);
    EXPECT_EQ(record.updateCount, 1u);
    // The entry's data reaches the engine byte for byte, without the entry's header.
    EXPECT_EQ(record.configuration, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(uint32_t{record.format.nBlockAlign}, 2u); // formats[2]
    EXPECT_EQ(uint32_t{record.format.nChannels}, 1u);

    // A second module replaces the first, whose engine instance is released;
    // the DLL stays loaded once.
    ASSERT_EQ(Create(kDefaultEngineVendorId), STATUS_SUCCESS);
    // Instances are numbered in the order of their creation: 0 is the replaced one, 1 the one
    // module_ holds now.
    EXPECT_EQ(control::Instance(0).releaseCount, 1u);
    EXPECT_EQ(control::Instance(1).releaseCount, 0u);
    // Released here and not left to TearDown, because the DLL is unloaded with the factory and the
    // count is checked next. TearDown then finds both pointers empty.
    module_.reset();
    factory_.reset();
    EXPECT_EQ(control::Engine(kEngine).loads, 1u);
    EXPECT_EQ(control::Engine(kEngine).unloads, 1u);

    // The engine logged at creation and at release, each line with the phrase.
    const std::string prefix = WStringToUtf8(GuidToWString(kPhrase)) + " sid engine says hello";
    const auto lines = processLogger_.Lines();
    // Two instances with one line each at creation and at release make four.
    ASSERT_EQ(lines.size(), 4u);
    for (const std::string& line : lines) {
        // rfind with position 0 looks at the start of the line alone, so this asks whether the
        // line begins with the prefix.
        EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
    }
}

TEST_F(SpeakerIdModuleFactoryTest, AnotherVendorLoadsAndMakesNothing)
{
    folder_.AddEngine();
    // The engine is in the folder, so the refusal comes from the vendor alone, and it comes before
    // the DLL is loaded.
    EXPECT_EQ(Create(kOtherVendor), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(module_, nullptr);
    EXPECT_EQ(control::Engine(kEngine).loads, 0u);
    EXPECT_TRUE(control::Instances().empty());
    EXPECT_TRUE(Traced("{DEADBEEF-0000-0000-0000-000000000001}"));
}

TEST_F(SpeakerIdModuleFactoryTest, AMissingOrIncompleteDllFailsAndTheNextCreateTriesAgain)
{
    // No engine was added yet. The trace names the file that was looked for, which is what tells
    // this failure from the next one with the same status.
    EXPECT_EQ(Create(kDefaultEngineVendorId), STATUS_DLL_INIT_FAILED);
    EXPECT_EQ(module_, nullptr);
    EXPECT_TRUE(Traced("SpeakerIdentificationEngine.dll"));

    folder_.AddEngine("variants/SpeakerIdentificationEngineWithoutIdentify.dll");
    // Removes the messages of the first attempt, so that the text found below stems from the
    // second.
    traces_.Clear();
    EXPECT_EQ(Create(kDefaultEngineVendorId), STATUS_DLL_INIT_FAILED);
    EXPECT_TRUE(Traced("Identify"));
    // A DLL that loads but lacks a needed function is unloaded at once and not kept for the next
    // attempt.
    EXPECT_EQ(control::Engine("SpeakerIdentificationEngineWithoutIdentify").unloads, 1u);
}

// The same factory is used twice: a failed load is not remembered, so the engine is found without
// a new factory. The failed attempt does not count as a load.
TEST_F(SpeakerIdModuleFactoryTest, TheEngineBesideTheSystemIsLoadedOnceItArrives)
{
    EXPECT_EQ(Create(kDefaultEngineVendorId), STATUS_DLL_INIT_FAILED);
    folder_.AddEngine();
    EXPECT_EQ(Create(kDefaultEngineVendorId), STATUS_SUCCESS);
    EXPECT_NE(module_, nullptr);
    EXPECT_EQ(control::Engine(kEngine).loads, 1u);
}

TEST_F(SpeakerIdModuleFactoryTest, EngineInstanceFailuresMakeNoModuleAndReleaseNothing)
{
    folder_.AddEngine();
    struct Case {
        int32_t result;
        bool withoutHandle;
        const char* text;
    };
    // Two ways to get no instance: a failing result, and result 0 without a handle. In both the
    // exception of the instance's constructor ends in the factory as STATUS_UNSUCCESSFUL, with its
    // text in the trace.
    for (const Case item : {Case{static_cast<int32_t>(0x80004001u), false,
                                 "Could not create sid instance, result: 0x80004001"},
                            Case{0, true, "Sid instance is null."}}) {
        // Starts the numbering again, so that Instance(0) below is the attempt of this case.
        control::Reset();
        control::InstanceScript script;
        script.createResult = item.result;
        script.createWithoutHandle = item.withoutHandle;
        control::SetDefaultInstanceScript(script);
        EXPECT_EQ(Create(kDefaultEngineVendorId), STATUS_UNSUCCESSFUL) << item.text;
        EXPECT_EQ(module_, nullptr);
        EXPECT_TRUE(Traced(item.text)) << item.text;
        // Without a handle there is nothing to release, and the engine must not be called with
        // null.
        EXPECT_EQ(control::Instance(0).releaseCount, 0u);
    }
}

TEST_F(SpeakerIdModuleFactoryTest, AFailedConfigurationLeavesTheUnconfiguredModuleForTheCaller)
{
    folder_.AddEngine();
    control::InstanceScript script;
    script.updateResult = static_cast<int32_t>(0x80070057u);
    control::SetDefaultInstanceScript(script);
    EXPECT_EQ(Create(kDefaultEngineVendorId), STATUS_UNSUCCESSFUL);
    // The status is a failure although a module is handed out. A caller has to go by the status,
    // since a non-null pointer does not mean that the module is configured.
    ASSERT_NE(module_, nullptr);
    CircularBuffer ring(32000);
    // With the ring linked, the missing configuration is the only reason left for the refusal
    // below.
    ASSERT_TRUE(module_->SetBuffers(nullptr, &ring));
    module_->OnVerifyStatus(DefaultVerifyStatusRecord());
    ASSERT_EQ(sink_.Errors().size(), 1u);
    EXPECT_NE(sink_.Errors()[0].message.find("configured : 0"), std::string::npos);
    module_.reset();
    // The engine did make an instance here, so it is released once with the module despite the
    // failed configuration.
    EXPECT_EQ(control::Instance(0).releaseCount, 1u);
}

TEST_F(SpeakerIdModuleFactoryTest, TheEnginesIdentifierJudgesTheKeyPhraseOfTheStream)
{
    folder_.AddEngine();
    // 6000 lies between the loud samples of 8000 and the quiet ones of 10, so the two parts of the
    // stream get different verdicts.
    const StandInIdentifierConfig config{kStandInIdentifierMagic, 0x105, 6000};
    std::vector<uint8_t> data(sizeof(config));
    std::memcpy(data.data(), &config, sizeof(config));
    ASSERT_EQ(Create(kDefaultEngineVendorId, data), STATUS_SUCCESS);
    CircularBuffer ring(320000);
    ASSERT_TRUE(module_->SetBuffers(nullptr, &ring));
    // 40 frames of 10 ms: loud (8000) from frame 10 to 19, quiet otherwise.
    for (int frame = 0; frame < 40; ++frame) {
        // 160 samples of two bytes are 320 bytes, or 10 ms at 32000 bytes per second, so a frame
        // number times 320 is its byte offset. All 40 frames take 12800 bytes and fit the ring
        // without loss.
        std::vector<int16_t> samples(160, frame >= 10 && frame < 20 ? 8000 : 10);
        ASSERT_EQ(ring.Write(reinterpret_cast<const uint8_t*>(samples.data()), samples.size() * 2), 0);
    }
    auto detection = [](uint32_t start, uint32_t end) {
        VerifyStatusRecord record = DefaultVerifyStatusRecord();
        record.VerifyStatus.Status = kVerifyStatusDetected;
        record.VerifyStatus.KeyphraseStart = start;
        record.VerifyStatus.KeyphraseEnd = end;
        return record;
    };
    // Frames 8 to 22 enclose the loud part, while 25 to 35 below are quiet throughout. The reset
    // between them is needed, as the second detection would otherwise be dropped.
    module_->OnVerifyStatus(detection(8, 22));
    ASSERT_EQ(module_->Reset(), STATUS_SUCCESS);
    module_->OnVerifyStatus(detection(25, 35));

    const auto reports = sink_.Reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(uint32_t{reports[0].VerifyStatus.Status}, 7u);
    EXPECT_EQ(reports[0].VerifyStatus.SpeakerId, 5); // the low byte of 0x105
    // The score is the loud level on a scale of 32768, about 0.244. It is no average over the key
    // phrase, whose quiet frames would pull it lower.
    EXPECT_FLOAT_EQ(float{reports[0].VerifyStatus.SvScoreResult}, 8000 / 32768.0f);
    EXPECT_EQ(uint32_t{reports[1].VerifyStatus.Status}, 6u);
    const control::InstanceRecord record = control::Instance(0);
    ASSERT_EQ(record.identifies.size(), 2u);
    // The engine gets the whole stream of 12800 bytes in both cases; the key phrase is marked by
    // the offsets, here 2560 and 7040.
    EXPECT_EQ(record.identifies[0].size, 40u * 320u);
    EXPECT_EQ(record.identifies[0].keyphraseBegin, 8u * 320u);
    EXPECT_EQ(record.identifies[0].keyphraseEnd, 22u * 320u);
    EXPECT_EQ(record.resetCount, 1u);
    EXPECT_EQ(record.overlaps, 0u);
}

TEST(SpeakerIdModuleFactoryWithoutSystemModuleTest, NoOwnModuleMeansNoEngine)
{
    SetAllocationMode(GetAllocationMode(), false);
    control::Reset();
    wake_word_test::LineLogger logger;
    SharedSrc::ModuleLoggerFactory loggers{&logger};
    wake_word_test::RecordingDiagnostics diagnostics;
    wake_word_test::RecordingSink sink;
    SpeakerIdModuleFactory factory(&logger, &loggers, &diagnostics);
    const std::vector<uint8_t> entry =
        fixtures::ConfigEntryBuilder::Make(Substage::SpeakerId, kDefaultEngineVendorId, kPhrase, {1});
    // Zeroed formats are enough, because creation ends before an engine exists that could be given
    // one.
    const tWAVEFORMATEX formats[4] = {};
    std::unique_ptr<SidModule> module;
    EXPECT_EQ(factory.Create(*reinterpret_cast<const QvConfigEntry*>(entry.data()), &sink, formats, &module),
              STATUS_DLL_INIT_FAILED);
    EXPECT_EQ(module, nullptr);
    EXPECT_EQ(control::Engine(kEngine).loads, 0u);
}

} // namespace
