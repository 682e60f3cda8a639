/*
 * Checks how ModuleGraphBuilder turns a list of configuration entries into a VerificationPipeline,
 * and that a build which fails or throws leaves no wake-word module alive. The fixture hands the
 * builder fake factories that write what they made into one shared Made record, and keeps raw
 * pointers to the parts it gave away. A test composes entries as byte vectors, passes them to
 * Build, then compares the status, the recorded pointers and the count of live modules. Since the
 * pipeline borrows the builder's parts, it has to be released before the builder.
 */
#include "core/pipeline/module_graph_builder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "core/buffers/circular_buffer_factory.h"
#include "core/config/config_entry_size.h"
#include "core/diagnostics/null_logger.h"
#include "foundation/host_memory.h"
#include "tests/core/pipeline/pipeline_fakes.h"
#include "tests/fixtures/config_entry_builder.h"

using namespace pipeline_test;
using fixtures::ConfigEntryBuilder;
using fixtures::TestGuid;
using testing::_;
using testing::NiceMock;
using testing::Return;

namespace {

// Gives out real timing loggers over a logger that drops every line.
class TimingDiagnostics : public CountingDiagnostics {
public:
    std::shared_ptr<PerformanceLogger> GetPerformanceLogger(const GUID& id) override
    {
        // The logger gets the address of a member, so it must not be used after this object is
        // gone. The fixture declares its diagnostics ahead of the builder and the pipeline, which
        // are therefore destroyed first.
        return std::make_shared<PerformanceLogger>(&logger, id, 0, 10000000);
    }
    NullLogger logger;
};

// What the fake factories made, and which of it still lives.
struct Made {
    // Counts wake-word modules only: up in the CountedWweModule constructor, down in its
    // destructor. Zero after a failed build means that nothing leaked.
    int live = 0;
    // The maps hold borrowed pointers and are not cleared between builds. An entry may be compared
    // or used only while the pipeline that owns its object lives.
    std::map<GUID, IVerifyStatusSink*, GuidByteLess> sinks;
    std::map<GUID, ICircularBuffer*, GuidByteLess> primaryRings;
    std::map<GUID, ICircularBuffer*, GuidByteLess> ppRings;
    std::map<GUID, SidModule*, GuidByteLess> sidModules;
    bool refuseBuffers = false;
    bool refuseArm = false;
    NTSTATUS wweStatus = STATUS_SUCCESS;
    int wweCreates = 0;
    int throwAtCreate = 0; // the wake-word Create that throws, counting from 1
};

class CountedWweModule : public NiceMock<MockWweModule> {
public:
    CountedWweModule(const GUID& id, Made* made) : NiceMock<MockWweModule>(id), made_(made)
    {
        ++made_->live;
        // These actions replace the defaults set by MockWweModule, because gMock prefers the
        // latest ON_CALL. They read the flags in Made at call time, so a test can change an answer
        // between two builds.
        ON_CALL(*this, SetBuffers(_, _)).WillByDefault([this, id](ICircularBuffer*, ICircularBuffer* primary) {
            made_->primaryRings[id] = primary;
            return !made_->refuseBuffers;
        });
        ON_CALL(*this, Arm()).WillByDefault([this] { return made_->refuseArm ? STATUS_UNSUCCESSFUL : 0; });
    }
    ~CountedWweModule() override { --made_->live; }

private:
    Made* made_;
};

class FakeWweFactory : public WweModuleFactory {
public:
    explicit FakeWweFactory(Made* made) : WweModuleFactory(nullptr, nullptr, 200, nullptr), made_(made) {}
    NTSTATUS Create(const QvConfigEntry& entry, IVerifyStatusSink* sink, const tWAVEFORMATEX (&)[4],
                    std::unique_ptr<IWweModule>* module) override
    {
        GUID phrase{};
        // The entry is a view onto plain bytes, so the GUID is copied out by its offset, which
        // asks nothing of its alignment.
        std::memcpy(&phrase, reinterpret_cast<const uint8_t*>(&entry) + offsetof(QvConfigEntry, VaPhraseId),
                    sizeof(phrase));
        made_->sinks[phrase] = sink;
        // The counter is raised before the comparison, so the first Create is number 1 and the
        // default 0 never matches. With throwAtCreate at 2, the first call makes a module and the
        // second throws before making one.
        if (++made_->wweCreates == made_->throwAtCreate) {
            throw std::bad_alloc();
        }
        // Like the real factory, a module whose configuration failed is left behind.
        *module = std::make_unique<CountedWweModule>(phrase, made_);
        // With a failing status the caller receives both a module and an error, and has to destroy
        // the module itself for live to fall back to 0.
        return made_->wweStatus;
    }

private:
    Made* made_;
};

class NullSidInstance : public ISidInstance {
public:
    int32_t UpdateConfiguration(const tWAVEFORMATEX&, const uint8_t*, uint64_t) override { return 0; }
    int32_t Identify(const uint8_t*, uint64_t, uint64_t, uint64_t, _Kalv_QV_Speaker_Identify_Status&) override { return 0; }
    int32_t Reset() override { return 0; }
    const GUID& GetVendorId() override { return GUID_NULL; }
};

// Makes real SidModule objects over an engine that does nothing, so tests can check that a
// phrase's verdicts are routed through the module.
class FakeSidFactory : public SpeakerIdModuleFactory {
public:
    FakeSidFactory(Made* made, IDiagnosticsFactory* diagnostics)
        : SpeakerIdModuleFactory(nullptr, nullptr, diagnostics), made_(made), diagnostics_(diagnostics)
    {
    }
    NTSTATUS Create(const QvConfigEntry& entry, IVerifyStatusSink* sink, const tWAVEFORMATEX (&)[4],
                    std::unique_ptr<SidModule>* module) override
    {
        GUID phrase{};
        std::memcpy(&phrase, reinterpret_cast<const uint8_t*>(&entry) + offsetof(QvConfigEntry, VaPhraseId),
                    sizeof(phrase));
        *module = std::make_unique<SidModule>(phrase, sink, std::make_unique<NullSidInstance>(), diagnostics_);
        // The caller owns the module; Made keeps only its address, for comparison with the sink
        // given to the wake-word factory.
        made_->sidModules[phrase] = module->get();
        return STATUS_SUCCESS;
    }

private:
    Made* made_;
    IDiagnosticsFactory* diagnostics_;
};

// Makes real PpModule objects with their own rings and records each ring by vendor, the key by
// which links refer to preprocessing.
class FakePpFactory : public PpModuleFactory {
public:
    FakePpFactory(Made* made, IDiagnosticsFactory* diagnostics)
        : PpModuleFactory(nullptr, nullptr, nullptr, nullptr, diagnostics), made_(made), diagnostics_(diagnostics)
    {
    }
    NTSTATUS Create(WovCircularBuffer* capture, const tWAVEFORMATEX*, const tWAVEFORMATEX*, const uint8_t* headerBytes,
                    const WovFormatDescriptor*, const QvConfigEntry* entry, IErrorSink* errorSink, const void*,
                    IParameterHandlerRegistry* registry, std::unique_ptr<PpModule>* out) override
    {
        GUID vendor{};
        std::memcpy(&vendor, reinterpret_cast<const uint8_t*>(entry) + offsetof(QvConfigEntry, VaVendorId),
                    sizeof(vendor));
        // Keeps the first header byte, which the builder is expected to fill from BufferSeconds: a
        // configuration of 2 seconds must arrive here as 2.
        bufferSeconds = headerBytes[0];
        // The callback captures this factory and returns a reference to its member, so the factory
        // must outlive every engine it made. It does, as the builder owns the factory and the
        // pipeline goes first.
        auto engine = std::make_unique<PpEngine>(nullptr, vendor, 0, [this]() -> const KalvoSpeechMetadataEx& {
            return metadata_;
        });
        auto ring = std::make_unique<CircularBuffer>(640);
        // The address must be taken before the ring is moved into the module, which leaves the
        // local pointer null.
        made_->ppRings[vendor] = ring.get();
        *out = std::make_unique<PpModule>(capture, std::move(ring), std::move(engine), errorSink, nullptr, registry,
                                          diagnostics_);
        return STATUS_SUCCESS;
    }
    uint8_t bufferSeconds = 0;

private:
    Made* made_;
    IDiagnosticsFactory* diagnostics_;
    KalvoSpeechMetadataEx metadata_{};
};

class StatisticsFactory : public IKpdStatisticsFactory {
public:
    std::unique_ptr<IKpdStatistics> Create() override { return std::make_unique<NiceMock<MockStatistics>>(); }
};

// Entries made here differ only in kind, vendor and phrase. Entry(Substage::LinkMarker, 10, 1),
// for example, ties phrase 1 to the preprocessing of vendor 10.
std::vector<uint8_t> Entry(Substage kind, uint32_t vendor, uint32_t phrase)
{
    return ConfigEntryBuilder::Make(kind, TestGuid(vendor), TestGuid(phrase), {1, 2, 3});
}

// Vendor numbers 10+, phrase numbers 1+.
std::vector<std::vector<uint8_t>> Basic()
{
    // The smallest set that builds: one preprocessing vendor, one wake-word container for phrase
    // 1, and the link that joins them. The failure cases below add to this set or take from it.
    return {Entry(Substage::Preprocessing, 10, 0), Entry(Substage::WakeWordContainer, 20, 1),
            Entry(Substage::LinkMarker, 10, 1)};
}

// Members are destroyed in reverse order of declaration, and the order here relies on that. The
// record, diagnostics and rings come first because modules still reach them while being torn down;
// CountedWweModule, for one, lowers made_.live in its destructor.
class BuilderTest : public testing::Test {
protected:
    void SetUp() override
    {
        SetAllocationMode(GetAllocationMode(), false);
        auto reference = std::make_unique<FakeReferenceBuffer>();
        // Ownership moves into the builder below, so the raw pointers kept here for expectations
        // and checks are good only as long as that builder.
        reference_ = reference.get();
        referenceRing_ = std::make_unique<CircularBuffer>(64);
        reference_->buffer_ = referenceRing_.get();
        auto waiter = std::make_unique<NiceMock<MockWaiter>>();
        waiter_ = waiter.get();
        auto pp = std::make_unique<FakePpFactory>(&made_, &diagnostics_);
        pp_ = pp.get();
        builder_ = std::make_unique<ModuleGraphBuilder>(
            &rings_, std::move(waiter), std::move(reference), std::move(pp), std::make_unique<FakeWweFactory>(&made_),
            std::make_unique<FakeSidFactory>(&made_, &diagnostics_), nullptr,
            std::make_unique<VerifyDataParserFactory>(), std::make_unique<StatisticsFactory>());
    }

    NTSTATUS Build(std::vector<std::vector<uint8_t>> entries, bool armAfterBuild = false)
    {
        // The configuration stores raw pointers into these vectors. Keeping them in a member
        // leaves the bytes valid after Build returns, until the next Build replaces them.
        entries_ = std::move(entries);
        QvConfiguration configuration;
        tWAVEFORMATEX capture{};
        // The derived fields must agree with the basic ones: 2 channels of 16 bits make a block of
        // 4 bytes, and 16000 blocks a second make 64000 bytes.
        capture.nChannels = 2;
        capture.nSamplesPerSec = 16000;
        capture.wBitsPerSample = 16;
        capture.nBlockAlign = 4;
        capture.nAvgBytesPerSec = 64000;
        configuration.Formats[kCaptureFormat] = capture;
        configuration.BufferSeconds = 2;
        configuration.ArmAfterBuild = armAfterBuild;
        for (const auto& entry : entries_) {
            configuration.Entries.push_back(reinterpret_cast<const QvConfigEntry*>(entry.data()));
        }
        return builder_->Build(configuration, nullptr, &registry_, &diagnostics_, &pipeline_);
    }

    Made made_;
    TimingDiagnostics diagnostics_;
    CircularBufferFactory rings_;
    std::unique_ptr<CircularBuffer> referenceRing_;
    ParameterHandlerRegistry registry_;
    FakeReferenceBuffer* reference_ = nullptr;
    MockWaiter* waiter_ = nullptr;
    FakePpFactory* pp_ = nullptr;
    std::vector<std::vector<uint8_t>> entries_;
    std::unique_ptr<ModuleGraphBuilder> builder_;
    // Released before the builder whose parts it borrows.
    std::unique_ptr<VerificationPipeline> pipeline_;
};

// A verdict of the old graph that no Wait read is dropped before the new
// graph can report, and the tracker's cycle starts over.
TEST_F(BuilderTest, EveryBuildStartsWithAResetWaiter)
{
    {
        // The sequence makes the order part of the test: a Reset that came after AddKeyPhrase
        // would fail it. It covers only the expectations set inside this scope.
        testing::InSequence order;
        EXPECT_CALL(*waiter_, Reset());
        EXPECT_CALL(*waiter_, AddKeyPhrase(TestGuid(1)));
    }
    ASSERT_EQ(Build(Basic(), true), STATUS_SUCCESS);
    testing::Mock::VerifyAndClearExpectations(waiter_);

    // The first graph is released before the second build. Even an empty configuration, which is
    // rejected, must reset the waiter.
    pipeline_.reset();
    EXPECT_CALL(*waiter_, Reset());
    EXPECT_EQ(Build({}), STATUS_INVALID_PARAMETER);
}

TEST_F(BuilderTest, BuildsAPhraseFedByItsPreprocessingRing)
{
    ASSERT_EQ(Build(Basic()), STATUS_SUCCESS);
    ASSERT_NE(pipeline_, nullptr);
    EXPECT_EQ(made_.live, 1);
    // Without a speaker entry the wake-word module reports straight to the waiter.
    EXPECT_EQ(made_.sinks.at(TestGuid(1)), waiter_);
    // Pointer equality shows that the phrase reads the very ring made for vendor 10, not another
    // ring of the same size.
    EXPECT_EQ(made_.primaryRings.at(TestGuid(1)), made_.ppRings.at(TestGuid(10)));
    EXPECT_NE(reference_->configuredInput, nullptr);
    EXPECT_EQ(pp_->bufferSeconds, 2);
    EXPECT_TRUE(made_.sidModules.empty());
    // The pipeline registered the phrase's level listener with the reference buffer.
    EXPECT_EQ(reference_->listeners.count(TestGuid(1)), 1u);

    pipeline_.reset();
    EXPECT_EQ(made_.live, 0);
}

// The name becomes the suffix of the generated test's name, so it must be unique and hold only
// letters, digits or underscores.
struct FailureCase {
    const char* name;
    std::vector<std::vector<uint8_t>> entries;
    NTSTATUS status;
};

class BuilderFailureTest : public BuilderTest, public testing::WithParamInterface<FailureCase> {};

// Besides the status, checks that no pipeline was handed out, that every wake-word module was
// destroyed and that no level listener stayed registered with the reference buffer.
TEST_P(BuilderFailureTest, FailsAndLeavesNoModuleBehind)
{
    EXPECT_EQ(Build(GetParam().entries), GetParam().status);
    EXPECT_EQ(pipeline_, nullptr);
    EXPECT_EQ(made_.live, 0);
    EXPECT_TRUE(reference_->listeners.empty());
}

// Takes the list by value, so calls can be nested to add several entries without changing the
// original.
std::vector<std::vector<uint8_t>> With(std::vector<std::vector<uint8_t>> entries, std::vector<uint8_t> extra)
{
    entries.push_back(std::move(extra));
    return entries;
}

std::vector<std::vector<uint8_t>> Without(Substage kind)
{
    std::vector<std::vector<uint8_t>> entries;
    for (auto& entry : Basic()) {
        if (ReadQvConfigEntrySubstage(entry.data()) != SubstageGuid(kind)) {
            entries.push_back(entry);
        }
    }
    return entries;
}

// A kind that is wholly absent gives STATUS_ENTRYPOINT_NOT_FOUND, a link or container without its
// counterpart STATUS_UNSUCCESSFUL, and a duplicate or an empty list STATUS_INVALID_PARAMETER. In
// LinkWithoutVendor, for example, the link names vendor 11 while only vendor 10 has a
// preprocessing entry.
INSTANTIATE_TEST_SUITE_P(
    Configurations, BuilderFailureTest,
    testing::Values(
        FailureCase{"NoEntries", {}, STATUS_INVALID_PARAMETER},
        FailureCase{"NoPreprocessing", Without(Substage::Preprocessing), STATUS_ENTRYPOINT_NOT_FOUND},
        FailureCase{"NoContainer", Without(Substage::WakeWordContainer), STATUS_ENTRYPOINT_NOT_FOUND},
        FailureCase{"NoLink", Without(Substage::LinkMarker), STATUS_ENTRYPOINT_NOT_FOUND},
        FailureCase{"LinkWithoutContainer", With(Basic(), Entry(Substage::LinkMarker, 10, 2)), STATUS_UNSUCCESSFUL},
        FailureCase{"LinkWithoutVendor",
                    {Entry(Substage::Preprocessing, 10, 0), Entry(Substage::WakeWordContainer, 20, 1),
                     Entry(Substage::LinkMarker, 11, 1)},
                    STATUS_UNSUCCESSFUL},
        FailureCase{"PhraseLinkedTwice", With(Basic(), Entry(Substage::LinkMarker, 10, 1)),
                    STATUS_INVALID_PARAMETER},
        FailureCase{"TwoContainersOfAPhrase", With(Basic(), Entry(Substage::WakeWordContainer, 21, 1)),
                    STATUS_INVALID_PARAMETER},
        FailureCase{"TwoEntriesOfAVendor", With(Basic(), Entry(Substage::Preprocessing, 10, 0)),
                    STATUS_INVALID_PARAMETER},
        FailureCase{"UnlinkedContainer", With(Basic(), Entry(Substage::WakeWordContainer, 20, 2)),
                    STATUS_UNSUCCESSFUL},
        FailureCase{"TwoSpeakerEntriesOfAPhrase",
                    With(With(Basic(), Entry(Substage::SpeakerId, 30, 1)), Entry(Substage::SpeakerId, 30, 1)),
                    STATUS_INVALID_PARAMETER}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// Refused buffers turn into STATUS_UNSUCCESSFUL, whereas a status from the factory is passed on
// unchanged. Both paths must destroy the module that was already made.
TEST_F(BuilderTest, ModulesThatRefuseOrFailAreNotKept)
{
    made_.refuseBuffers = true;
    EXPECT_EQ(Build(Basic()), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(made_.live, 0);

    made_.refuseBuffers = false;
    made_.wweStatus = STATUS_DLL_INIT_FAILED;
    EXPECT_EQ(Build(Basic()), STATUS_DLL_INIT_FAILED);
    EXPECT_EQ(made_.live, 0);
    EXPECT_EQ(pipeline_, nullptr);
}

TEST_F(BuilderTest, APhraseWithSpeakerIdentificationReportsThroughIt)
{
    ASSERT_EQ(Build(With(Basic(), Entry(Substage::SpeakerId, 30, 1))), STATUS_SUCCESS);
    SidModule* sid = made_.sidModules.at(TestGuid(1));
    // The cast matters: the sink may be a base at a different address within the module, so the
    // pointers are compared as the same type.
    EXPECT_EQ(made_.sinks.at(TestGuid(1)), static_cast<IVerifyStatusSink*>(sid));
}

// All three containers share vendor 20, so only the links can decide the ring. Phrases 1 and 3
// share that of vendor 11, and phrase 2 gets that of vendor 10.
TEST_F(BuilderTest, EachLinkChoosesTheRingOfItsPhrase)
{
    ASSERT_EQ(Build({Entry(Substage::Preprocessing, 10, 0), Entry(Substage::Preprocessing, 11, 0),
                     Entry(Substage::WakeWordContainer, 20, 1), Entry(Substage::WakeWordContainer, 20, 2),
                     Entry(Substage::WakeWordContainer, 20, 3), Entry(Substage::LinkMarker, 11, 1),
                     Entry(Substage::LinkMarker, 10, 2), Entry(Substage::LinkMarker, 11, 3)}),
              STATUS_SUCCESS);
    EXPECT_EQ(made_.live, 3);
    EXPECT_EQ(made_.primaryRings.at(TestGuid(1)), made_.ppRings.at(TestGuid(11)));
    EXPECT_EQ(made_.primaryRings.at(TestGuid(2)), made_.ppRings.at(TestGuid(10)));
    EXPECT_EQ(made_.primaryRings.at(TestGuid(3)), made_.ppRings.at(TestGuid(11)));
}

// A phrase that refuses to arm does not fail the build, but it must not be added to the waiter
// either. Once arming works, the same entries add phrase 1.
TEST_F(BuilderTest, ArmingAfterTheBuildDoesNotDecideIt)
{
    made_.refuseArm = true;
    EXPECT_CALL(*waiter_, AddKeyPhrase(_)).Times(0);
    EXPECT_EQ(Build(Basic(), true), STATUS_SUCCESS);
    EXPECT_NE(pipeline_, nullptr);
    // Drops the Times(0) expectation, which would otherwise still stand during the second build.
    testing::Mock::VerifyAndClearExpectations(waiter_);

    made_.refuseArm = false;
    pipeline_.reset();
    EXPECT_CALL(*waiter_, AddKeyPhrase(TestGuid(1)));
    EXPECT_EQ(Build(Basic(), true), STATUS_SUCCESS);
}

TEST_F(BuilderTest, AnExceptionPassesThroughAndLeavesNoModuleBehind)
{
    // The first wake-word Create leaves a live module and the second throws, so unwinding has to
    // destroy the first. The later build makes Create number 3, which no longer matches.
    made_.throwAtCreate = 2;
    EXPECT_THROW(Build(With(Basic(), Entry(Substage::WakeWordContainer, 20, 2))), std::bad_alloc);
    EXPECT_EQ(made_.live, 0);
    EXPECT_EQ(pipeline_, nullptr);

    // The next build starts from nothing.
    ASSERT_EQ(Build(Basic()), STATUS_SUCCESS);
    EXPECT_EQ(made_.live, 1);
}

TEST_F(BuilderTest, WithoutASpeakerFactoryEveryBuildFails)
{
    // Replacing the builder destroys the parts that reference_, waiter_ and pp_ point to, so this
    // test must not use them. The basic entries ask for no speaker identification, yet the build
    // must fail.
    builder_ = std::make_unique<ModuleGraphBuilder>(
        &rings_, std::make_unique<NiceMock<MockWaiter>>(), std::make_unique<FakeReferenceBuffer>(),
        std::make_unique<FakePpFactory>(&made_, &diagnostics_), std::make_unique<FakeWweFactory>(&made_), nullptr,
        nullptr, std::make_unique<VerifyDataParserFactory>(), std::make_unique<StatisticsFactory>());
    EXPECT_EQ(Build(Basic()), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(made_.live, 0);
}

} // namespace
