/*
 * Drives QvControl through its public calls, with fakes for the parser, the store, the graph
 * builder and the hub, and real pipelines over mock modules. Configurations arrive on two roads:
 * one blob that goes through the parser, or separate blobs that go to the store and are assembled
 * from there. The tests tell a rebuild from a reset by counting builds, buffer resets and hub
 * sessions. QvControl owns the parser, store and builder, so the fixture watches them through raw
 * pointers and a shared record that outlives the builder.
 */
#include "core/control/qv_control.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <new>

#include "core/control/md5_calc.h"
#include "core/diagnostics/null_logger.h"
#include "foundation/host_memory.h"
#include "tests/core/pipeline/pipeline_fakes.h"
#include "tests/fixtures/config_entry_builder.h"
#include "tests/fixtures/get_parameter_request_builder.h"
#include "tests/fixtures/mic_array_geometry_builder.h"

using namespace pipeline_test;
using testing::NiceMock;
using testing::Return;

namespace {

// One configuration as a parser or the store would hand it out.
struct ConfigurationScript {
    uint32_t tag = 1;
    uint8_t flags = 0;
    std::vector<std::vector<uint8_t>> entries;

    // The entries handed out point into this script's own byte vectors, so they hold only until
    // the script is changed or destroyed. The list is cleared first, so filling the same object
    // twice does not add up entries.
    void FillInto(QvConfiguration* out) const
    {
        out->ConfigurationTag = tag;
        out->Flags = flags;
        out->BufferSeconds = 2;
        out->Entries.clear();
        for (const auto& entry : entries) {
            out->Entries.push_back(reinterpret_cast<const QvConfigEntry*>(entry.data()));
        }
    }
};

// The two arguments change one thing each: OneEntry(2) differs from the default in the tag alone,
// OneEntry(1, 9) in the first data byte alone, giving {9, 2, 3}.
ConfigurationScript OneEntry(uint32_t tag = 1, uint8_t dataByte = 1)
{
    ConfigurationScript script;
    script.tag = tag;
    script.entries.push_back(fixtures::ConfigEntryBuilder::Make(Substage::WovEntryKind1, fixtures::TestGuid(1),
                                                                fixtures::TestGuid(2), {dataByte, 2, 3}));
    return script;
}

// Ignores the blob and answers from its script, so a test changes the configuration by changing
// the script and not the bytes it sends.
class FakeParser : public IWovConfigurationParser {
public:
    NTSTATUS Parse(const uint8_t*, const uint64_t*, const void* micGeometry, QvConfiguration* out) override
    {
        // The geometry is recorded before the status is looked at, so failed parses are listed
        // too. A missing geometry becomes an empty vector. The copy takes a fixed 18 + 12 * 2 = 42
        // bytes, which fits two microphones; a test that passes a smaller geometry would make this
        // read past its end.
        geometries.push_back(micGeometry == nullptr ? std::vector<uint8_t>{}
                                                    : std::vector<uint8_t>(static_cast<const uint8_t*>(micGeometry),
                                                                           static_cast<const uint8_t*>(micGeometry) +
                                                                               18 + 12 * 2));
        if (!NT_SUCCESS(status)) {
            return status;
        }
        script.FillInto(out);
        return STATUS_SUCCESS;
    }
    NTSTATUS status = STATUS_SUCCESS;
    ConfigurationScript script = OneEntry();
    std::vector<std::vector<uint8_t>> geometries;
};

// Gives each of the three update calls its own status, and counts how often a configuration is
// assembled and how often the store is cleared. It supplies no microphone geometry.
class FakeStore : public IWovConfigurationStore {
public:
    NTSTATUS UpdatePPConfiguration(const uint8_t*, uint64_t) override { return ppStatus; }
    NTSTATUS UpdateWovConfiguration(const uint8_t*, uint64_t) override { return wovStatus; }
    NTSTATUS UpdateReferenceWovConfiguration(const uint8_t*, uint64_t) override { return referenceStatus; }
    NTSTATUS GetConfiguration(QvConfiguration* out, const void** micGeometry) override
    {
        ++assemblies;
        script.FillInto(out);
        *micGeometry = nullptr;
        return STATUS_SUCCESS;
    }
    void Clear() override { ++clears; }

    NTSTATUS ppStatus = STATUS_SUCCESS;
    NTSTATUS wovStatus = STATUS_SUCCESS;
    NTSTATUS referenceStatus = STATUS_SUCCESS;
    ConfigurationScript script = OneEntry();
    int assemblies = 0;
    int clears = 0;
};

// Builds real pipelines over fake modules. Like the real builder, it owns the
// reference buffer and the waiter that every pipeline borrows, so a pipeline
// that outlived its builder would touch freed memory.
class FakeBuilder : public IModuleGraphBuilder {
public:
    // Lives in the fixture, so the counts can still be read after QvControl has destroyed the
    // builder. The pointers are weaker: the reference buffer dies with the builder, and the module
    // with the pipeline that owns it.
    struct Shared {
        int builds = 0;
        NTSTATUS status = STATUS_SUCCESS;
        int throwKind = 0; // 1 std::bad_alloc, 2 a failure status, 3 a success status
        uint32_t lastTag = 0;
        ParameterHandlerRegistry* registry = nullptr;
        FakeReferenceBuffer* reference = nullptr;
        MockWweModule* module = nullptr;
    };
    explicit FakeBuilder(Shared* shared) : shared_(shared) { shared_->reference = &reference_; }

    NTSTATUS Build(const QvConfiguration& configuration, const void*, ParameterHandlerRegistry* registry,
                   IDiagnosticsFactory* diagnostics, std::unique_ptr<VerificationPipeline>* pipeline) override
    {
        // Counted before any throw or failure, so the number means attempts and not finished
        // pipelines.
        ++shared_->builds;
        shared_->lastTag = configuration.ConfigurationTag;
        shared_->registry = registry;
        switch (shared_->throwKind) {
        case 1:
            throw std::bad_alloc();
        case 2:
            // Handlers match a thrown object by its type without integer conversions, so the cast
            // makes sure an NTSTATUS is thrown.
            throw static_cast<NTSTATUS>(STATUS_NO_MEMORY);
        case 3:
            throw static_cast<NTSTATUS>(STATUS_SUCCESS);
        default:
            break;
        }
        if (!NT_SUCCESS(shared_->status)) {
            return shared_->status;
        }
        std::vector<std::unique_ptr<IWweModule>> modules;
        auto module = std::make_unique<NiceMock<MockWweModule>>(PhraseGuid(1));
        // The raw pointer has to be taken before the move, which leaves the local pointer empty.
        shared_->module = module.get();
        modules.push_back(std::move(module));
        // By default a wait succeeds at once with a zeroed record, so a test can run Verify
        // without setting up the waiter.
        ON_CALL(waiter_, Wait(testing::_))
            .WillByDefault(testing::DoAll(testing::SetArgPointee<0>(VerifyStatusRecord{}), Return(STATUS_SUCCESS)));
        tWAVEFORMATEX format{};
        *pipeline = std::make_unique<VerificationPipeline>(
            &reference_, &waiter_, diagnostics, std::make_unique<WovCircularBuffer>(640),
            std::make_unique<NiceMock<MockStatistics>>(), std::vector<std::unique_ptr<IBufferProcessingModule>>{},
            std::move(modules), std::vector<std::unique_ptr<SidModule>>{}, &format, &parsers_);
        return STATUS_SUCCESS;
    }

private:
    Shared* shared_;
    FakeReferenceBuffer reference_;
    NiceMock<MockWaiter> waiter_;
    VerifyDataParserFactory parsers_;
};

class FakeHub : public IDiagnosticsHub {
public:
    class Factory : public CountingDiagnostics {
    public:
        // Notes each identifier asked for and returns a real logger that writes to the null
        // logger, so callers get a usable object.
        std::shared_ptr<PerformanceLogger> GetPerformanceLogger(const GUID& id) override
        {
            requested.push_back(id);
            return std::make_shared<PerformanceLogger>(&logger, id, 0, 10000000);
        }
        std::vector<GUID> requested;
        NullLogger logger;
    };
    IDiagnosticsFactory* GetFactory() override { return &factory; }
    void OnVerifyDone() override { ++verifiesDone; }
    void NewSession() override { ++sessions; }
    void SetFlags(uint8_t value) override { flags.push_back(value); }

    Factory factory;
    int verifiesDone = 0;
    int sessions = 0;
    std::vector<uint8_t> flags;
};

// Fails without writing a digest, which leaves QvControl nothing to compare configurations by.
class FailingMD5 : public IMD5Calc {
public:
    NTSTATUS GetMD5(const uint8_t*, const uint64_t*, std::vector<uint8_t>*) override { return STATUS_UNSUCCESSFUL; }
};

class QvControlTest : public testing::Test {
protected:
    void SetUp() override
    {
        SetAllocationMode(GetAllocationMode(), false);
        Make(&md5_);
    }

    // Can be called again to swap the MD5 object. The old control is destroyed first, and the raw
    // pointers are taken before ownership moves into the new one. The hub and the build record are
    // not cleared, so their counts carry on.
    void Make(IMD5Calc* md5)
    {
        control_.reset();
        auto parser = std::make_unique<FakeParser>();
        parser_ = parser.get();
        auto store = std::make_unique<FakeStore>();
        store_ = store.get();
        control_ = std::make_unique<QvControl>(std::move(parser), std::make_unique<FakeBuilder>(&built_),
                                               std::move(store), std::make_unique<ParameterHandlerRegistry>(), md5,
                                               &hub_);
    }

    // Sends the same eight zero bytes each time; what QvControl receives as a configuration is
    // decided by the parser's script.
    NTSTATUS SendBlob()
    {
        const uint8_t blob[8] = {};
        return control_->UpdateQvConfiguration(blob, sizeof(blob));
    }

    // The byte count starts at 0xDEAD so that a later check for 0 proves that the call wrote it,
    // even when it failed. On success the tests expect 58, the full size of the output buffer.
    NTSTATUS Verify(uint64_t* bytes)
    {
        std::vector<uint8_t> input(16, 1);
        std::vector<uint8_t> output(58);
        *bytes = 0xDEAD;
        return control_->Verify(input.data(), input.size(), output.data(), output.size(), bytes);
    }

    // Members are destroyed in reverse order. The control comes last here, so it goes first, while
    // the hub, the build record, the MD5 object and the logger it was given pointers to still
    // exist. Keep new dependencies above it.
    NullLogger logger_;
    MD5Calc md5_{&logger_};
    FakeHub hub_;
    FakeBuilder::Shared built_;
    FakeParser* parser_ = nullptr;
    FakeStore* store_ = nullptr;
    std::unique_ptr<QvControl> control_;
};

TEST_F(QvControlTest, AsksForTheControllersPerformanceLogger)
{
    // The request comes from the constructor: SetUp has made the control and no configuration has
    // been sent yet.
    ASSERT_FALSE(hub_.factory.requested.empty());
    EXPECT_EQ(hub_.factory.requested.back(), QvControl::kModuleId);
}

TEST_F(QvControlTest, AnUnchangedConfigurationOnlyResetsThePipeline)
{
    ASSERT_EQ(SendBlob(), STATUS_SUCCESS);
    EXPECT_EQ(built_.builds, 1);
    ASSERT_NE(built_.registry, nullptr);
    const int sessions = hub_.sessions;

    built_.reference->resetAnswer = false; // the pipeline's reset answers 0xC0000001
    // The second blob does not reach the builder, and the failed reset becomes the result of the
    // whole update. That makes the reset visible to the caller as well as in the counts.
    EXPECT_EQ(SendBlob(), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(built_.builds, 1);
    EXPECT_EQ(built_.reference->resets, 1);
    EXPECT_EQ(hub_.sessions, sessions + 2) << "one for the blob, one for the reset";
}

// The name becomes the suffix of the generated test, and the second configuration is sent after
// the default one.
struct ChangeCase {
    const char* name;
    ConfigurationScript second;
};

class QvControlChangeTest : public QvControlTest, public testing::WithParamInterface<ChangeCase> {};

TEST_P(QvControlChangeTest, AnyChangeRebuilds)
{
    ASSERT_EQ(SendBlob(), STATUS_SUCCESS);
    parser_->script = GetParam().second;
    // The blob bytes equal those of the first call, so the rebuild shows that the parsed
    // configuration is compared and not just the raw blob.
    ASSERT_EQ(SendBlob(), STATUS_SUCCESS);
    EXPECT_EQ(built_.builds, 2);
    // The old pipeline is released, which stops its modules. Realigning the
    // reference buffer that every graph shares is the builder's part.
    EXPECT_EQ(built_.reference->stops, 1);
}

// The extra entry is a copy of the first, so the number of entries is the only difference. A
// comparison that merely looked up each new entry among the old ones would miss it.
ConfigurationScript TwoEntries()
{
    ConfigurationScript script = OneEntry();
    script.entries.push_back(script.entries.front());
    return script;
}

ConfigurationScript WithFlags()
{
    ConfigurationScript script = OneEntry();
    script.flags = 4;
    return script;
}

INSTANTIATE_TEST_SUITE_P(Changes, QvControlChangeTest,
                         testing::Values(ChangeCase{"Tag", OneEntry(2)}, ChangeCase{"EntryData", OneEntry(1, 9)},
                                         ChangeCase{"ExtraEntry", TwoEntries()}, ChangeCase{"Flags", WithFlags()}),
                         [](const testing::TestParamInfo<ChangeCase>& info) { return info.param.name; });

TEST_F(QvControlTest, ANewGeometryRebuildsAndAWrongOneIsRefused)
{
    fixtures::MicArrayGeometryBuilder geometry;
    geometry.microphones = 2;
    std::vector<uint8_t> first = geometry.Build();
    ASSERT_EQ(control_->UpdateMicGeoConfiguration(first.data(), first.size()), STATUS_SUCCESS);
    ASSERT_EQ(SendBlob(), STATUS_SUCCESS);

    // Changing the version alters the bytes but not the size, and the parser's script stays the
    // same. The second build can therefore come only from the geometry.
    geometry.version = 0x0200;
    std::vector<uint8_t> second = geometry.Build();
    ASSERT_EQ(control_->UpdateMicGeoConfiguration(second.data(), second.size()), STATUS_SUCCESS);
    ASSERT_EQ(SendBlob(), STATUS_SUCCESS);
    EXPECT_EQ(built_.builds, 2);

    // A size that does not match the count keeps the geometry before it.
    geometry.version = 0x0300;
    std::vector<uint8_t> wrong = geometry.Build();
    // One byte short of what two microphones need. The blob after it must find nothing changed:
    // the build count stays at 2 and the parser is handed the second geometry again.
    EXPECT_EQ(control_->UpdateMicGeoConfiguration(wrong.data(), wrong.size() - 1), STATUS_INVALID_PARAMETER_2);
    ASSERT_EQ(SendBlob(), STATUS_SUCCESS);
    EXPECT_EQ(built_.builds, 2);
    EXPECT_EQ(parser_->geometries.back(), second);
}

TEST_F(QvControlTest, AFailedBuildLeavesNoPipelineAndIsBuiltAgain)
{
    const NTSTATUS failure = STATUS_ENTRYPOINT_NOT_FOUND;
    built_.status = failure;
    EXPECT_EQ(SendBlob(), failure);
    // The same configuration again, and the builder is asked a second time. If a failed build were
    // remembered as current, this call would only reset and the count would stay at 1.
    EXPECT_EQ(SendBlob(), failure);
    EXPECT_EQ(built_.builds, 2);

    uint64_t bytes = 0;
    const int done = hub_.verifiesDone;
    // Without a pipeline Verify fails and reports zero bytes, yet the hub is still told that a
    // verification ended.
    EXPECT_EQ(Verify(&bytes), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(hub_.verifiesDone, done + 1);
}

TEST_F(QvControlTest, AFailedParseKeepsTheCurrentPipeline)
{
    ASSERT_EQ(SendBlob(), STATUS_SUCCESS);
    parser_->status = STATUS_INVALID_PARAMETER;
    EXPECT_EQ(SendBlob(), STATUS_INVALID_PARAMETER);
    uint64_t bytes = 0;
    // All 58 bytes come back, so the pipeline from the first blob is still in use after the
    // parser's failure.
    EXPECT_EQ(Verify(&bytes), STATUS_SUCCESS);
    EXPECT_EQ(bytes, 58u);

    // The digests of the pipeline's configuration are kept as well.
    parser_->status = STATUS_SUCCESS;
    ASSERT_EQ(SendBlob(), STATUS_SUCCESS);
    EXPECT_EQ(built_.builds, 1);
}

TEST_F(QvControlTest, WithoutAPipeline)
{
    SetArmedRecord record{};
    EXPECT_EQ(control_->Arm(&record), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(control_->Disarm(&record), STATUS_UNSUCCESSFUL);
    // Reset differs from Arm and Disarm here: having nothing to reset counts as success, and no
    // new session is started.
    EXPECT_EQ(control_->Reset(), STATUS_SUCCESS);
    EXPECT_EQ(hub_.sessions, 0);

    // Parameters are asked for whether or not a graph exists.
    fixtures::GetParameterRequestBuilder request;
    std::vector<uint8_t> bytes = request.Build();
    std::vector<uint8_t> reply(16);
    // Starts at 9 so that the zero below must have been written by the refused call.
    uint64_t returned = 9;
    EXPECT_EQ(control_->GetParameter(bytes.data(), bytes.size(), reply.data(), reply.size(), &returned),
              STATUS_NOT_SUPPORTED);
    EXPECT_EQ(returned, 0u);
    // Three bytes are too short for a request, which is reported as a bad parameter rather than as
    // an unsupported one.
    EXPECT_EQ(control_->GetParameter(bytes.data(), 3, reply.data(), reply.size(), &returned),
              STATUS_INVALID_PARAMETER);
}

TEST_F(QvControlTest, ArmReadsThePhraseFromAnUnalignedRecord)
{
    ASSERT_EQ(SendBlob(), STATUS_SUCCESS);
    // One extra byte at the front lets the record start at an odd address. The identifier is
    // written with memcpy because a plain assignment there would need alignment.
    std::vector<uint8_t> buffer(1 + sizeof(SetArmedRecord));
    // This is the identifier the fake builder gives to its single module, so Arm finds it.
    // PhraseGuid(5) further down belongs to no module and gives STATUS_NOT_FOUND.
    const GUID phrase = PhraseGuid(1);
    std::memcpy(buffer.data() + 1, &phrase, sizeof(phrase));
    const auto* record = reinterpret_cast<const SetArmedRecord*>(buffer.data() + 1);
    EXPECT_CALL(*built_.module, Arm()).WillOnce(Return(STATUS_SUCCESS));
    EXPECT_EQ(control_->Arm(record), STATUS_SUCCESS);
    EXPECT_CALL(*built_.module, Disarm());
    EXPECT_EQ(control_->Disarm(record), STATUS_SUCCESS);

    const GUID other = PhraseGuid(5);
    // Overwrites the bytes that the record pointer already refers to, so the same pointer now
    // names another phrase.
    std::memcpy(buffer.data() + 1, &other, sizeof(other));
    EXPECT_EQ(control_->Arm(record), STATUS_NOT_FOUND);
}

TEST_F(QvControlTest, StoreRoadReloadsOnlyAfterPreprocessing)
{
    const uint8_t blob[8] = {};
    ASSERT_EQ(control_->UpdateWovConfiguration(blob, sizeof(blob)), STATUS_SUCCESS);
    EXPECT_EQ(store_->clears, 1);
    EXPECT_EQ(hub_.sessions, 1);
    // The value is not negative, so NT_SUCCESS accepts it. As it differs from STATUS_SUCCESS, the
    // test can tell whether the store's own status or that of a reload is returned.
    store_->referenceStatus = static_cast<NTSTATUS>(0x00000103); // a success status of the store
    EXPECT_EQ(control_->UpdateReferenceWovConfiguration(blob, sizeof(blob)), store_->referenceStatus);
    EXPECT_EQ(store_->assemblies, 0);

    store_->script.flags = 5;
    // The preprocessing blob triggers the first assembly and build, and the flags of the assembled
    // configuration, 5, are passed on to the hub.
    ASSERT_EQ(control_->UpdatePPConfiguration(blob, sizeof(blob)), STATUS_SUCCESS);
    EXPECT_EQ(built_.builds, 1);
    ASSERT_FALSE(hub_.flags.empty());
    EXPECT_EQ(hub_.flags.back(), 5);

    // A failed preprocessing blob keeps the flag: the next reference blob reloads.
    store_->ppStatus = STATUS_INVALID_PARAMETER;
    EXPECT_EQ(control_->UpdatePPConfiguration(blob, sizeof(blob)), STATUS_INVALID_PARAMETER);
    store_->script.tag = 7;
    // The store still answers 0x103, but the call returns STATUS_SUCCESS: once a reload runs, its
    // result replaces the store's status. The new tag 7 makes the reload build instead of reset.
    EXPECT_EQ(control_->UpdateReferenceWovConfiguration(blob, sizeof(blob)), STATUS_SUCCESS);
    EXPECT_EQ(built_.builds, 2);
    EXPECT_EQ(built_.lastTag, 7u);

    // A new wake-on-voice blob stores without touching the pipeline.
    ASSERT_EQ(control_->UpdateWovConfiguration(blob, sizeof(blob)), STATUS_SUCCESS);
    EXPECT_EQ(built_.builds, 2);
    uint64_t bytes = 0;
    EXPECT_EQ(Verify(&bytes), STATUS_SUCCESS);
    // The wake-on-voice blob has ended the state in which reference blobs reload, so the store's
    // status comes back again and the count stays at 2.
    EXPECT_EQ(control_->UpdateReferenceWovConfiguration(blob, sizeof(blob)), store_->referenceStatus);
    EXPECT_EQ(built_.builds, 2);
}

struct ThrowCase {
    int kind;
    NTSTATUS status;
};

class QvControlThrowTest : public QvControlTest, public testing::WithParamInterface<ThrowCase> {};

TEST_P(QvControlThrowTest, ABuildThatThrowsLeavesNoPipeline)
{
    ASSERT_EQ(SendBlob(), STATUS_SUCCESS);
    // The tag has to change, otherwise the second blob would only reset the pipeline and the
    // throwing builder would not be called.
    parser_->script = OneEntry(3);
    built_.throwKind = GetParam().kind;
    EXPECT_EQ(SendBlob(), GetParam().status);
    uint64_t bytes = 0;
    EXPECT_EQ(Verify(&bytes), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(bytes, 0u);

    // The same configuration again is built, not merely reset.
    built_.throwKind = 0;
    EXPECT_EQ(SendBlob(), STATUS_SUCCESS);
    // One build for the first blob, one attempt that threw and one for the repeat make 3.
    EXPECT_EQ(built_.builds, 3);
}

// A thrown failure status reaches the caller unchanged. A bad_alloc and a thrown success status
// both become STATUS_UNSUCCESSFUL, so a throw cannot be mistaken for success.
INSTANTIATE_TEST_SUITE_P(Throws, QvControlThrowTest,
                         testing::Values(ThrowCase{1, STATUS_UNSUCCESSFUL}, ThrowCase{2, STATUS_NO_MEMORY},
                                         ThrowCase{3, STATUS_UNSUCCESSFUL}));

TEST_F(QvControlTest, WithoutDigestsEveryConfigurationIsBuilt)
{
    FailingMD5 md5;
    Make(&md5);
    ASSERT_EQ(SendBlob(), STATUS_SUCCESS);
    ASSERT_EQ(SendBlob(), STATUS_SUCCESS);
    EXPECT_EQ(built_.builds, 2);
    // The fixture's control would outlive the local MD5 object it points to, so it is destroyed
    // here first.
    control_.reset();
}

TEST_F(QvControlTest, VerifyRunsOnThePipelineAndTellsTheHub)
{
    ASSERT_EQ(SendBlob(), STATUS_SUCCESS);
    uint64_t bytes = 0;
    EXPECT_EQ(Verify(&bytes), STATUS_SUCCESS);
    EXPECT_EQ(bytes, 58u);
    EXPECT_EQ(hub_.verifiesDone, 1);
    ASSERT_TRUE(built_.reference->WaitProcessed(1));
    EXPECT_EQ(control_->Reset(), STATUS_SUCCESS);
    EXPECT_EQ(built_.reference->resets, 1);
}

} // namespace
