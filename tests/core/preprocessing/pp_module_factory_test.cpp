// The preprocessing-module factory over the real stand-in library: where the
// library configuration comes from, the failures of each step, and a module
// that preprocesses the capture and answers GetParameter for its context.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/buffers/circular_buffer_factory.h"
#include "core/parameters/parameter_handler_registry.h"
#include "core/preprocessing/pp_module_factory.h"
#include "core/preprocessing/preprocessing_wrapper_factory.h"
#include "engines/control/preprocessing_control.h"
#include "foundation/default_settings_provider.h"
#include "foundation/host_memory.h"
#include "foundation/pool_tags.h"
#include "tests/core/preprocessing/preprocessing_fakes.h"
#include "tests/fixtures/wake_word_fakes.h"
#include "tests/fixtures/config_entry_builder.h"

namespace {

namespace control = engine_control::preprocessing;
using preprocessing_test::LibraryPath;
using preprocessing_test::Wide;

// Two microphones and one reference channel of 16 bits at 16 kHz.
constexpr WovFormatDescriptor kDescriptor{2, 1, 16000, 1, 0, 2, 0};
// The derived fields must agree: 3 channels of 2 bytes make a frame of 6, and 16000 frames a
// second make 96000 bytes.
constexpr tWAVEFORMATEX kCaptureFormat{WAVE_FORMAT_PCM, 3, 16000, 96000, 6, 16, 0};
constexpr tWAVEFORMATEX kOutputFormat{WAVE_FORMAT_PCM, 1, 16000, 32000, 2, 16, 0};
// BufferSeconds, ChunkSize10ms, Flags, HavePp, ArmAfterBuild.
constexpr uint8_t kHeaderBytes[5] = {10, 1, 0, 1, 0};

// The stand-in library for the default vendor, and topology files made of
// a text the stand-in reads.
class RecordingWrappers : public IPreprocessingWrapperFactory {
public:
    RecordingWrappers() : wrapper_(Wide(LibraryPath()).c_str()) {}

    // The wrapper is lent, not given: it lives in this object, which the factory owns, so modules
    // must be released before the factory.
    NTSTATUS GetWrapper(const GUID& vendor, PreProcDllWrapper** out) override
    {
        if (!(vendor == kDefaultPreprocessingVendorId)) {
            return STATUS_NOT_SUPPORTED;
        }
        *out = &wrapper_;
        return STATUS_SUCCESS;
    }
    NTSTATUS GetTopology(const GUID&, const uint16_t* micChannels, const uint8_t* aec,
                         std::unique_ptr<MemoryBlock>* out) override
    {
        // Counted and recorded before the scripted failure, so a test sees the request even when
        // it is refused.
        ++topologyReads;
        channels = *micChannels;
        aecChoice = *aec;
        if (topologyStatus < 0) {
            return topologyStatus;
        }
        *out = std::make_unique<MemoryBlock>(kPoolTypePaged, kPoolTagTopologyFile, topology.size());
        std::memcpy((*out)->Data(), topology.data(), topology.size());
        return STATUS_SUCCESS;
    }

    int topologyReads = 0;
    uint16_t channels = 0;
    uint8_t aecChoice = 0;
    NTSTATUS topologyStatus = STATUS_SUCCESS;
    std::string topology = "latency_ms=20\n";

private:
    PreProcDllWrapper wrapper_;
};

// Refuses every kind of ring, so that creating a module fails at its output ring although vendor
// and configuration are good.
class FailingRings : public ICircularBufferFactory {
public:
    NTSTATUS CreateRingBuffer(const uint64_t&, const tWAVEFORMATEX*, std::unique_ptr<ICircularBuffer>*) override
    {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    NTSTATUS CreateWovCircularBuffer(const uint64_t&, const tWAVEFORMATEX*, const uint64_t&,
                                     std::unique_ptr<WovCircularBuffer>*) override
    {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    NTSTATUS CreateRingBufferWithRoom(const uint64_t&, const tWAVEFORMATEX*, const uint64_t&,
                                      std::unique_ptr<ICircularBuffer>*) override
    {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
};

class BurstSettings : public DefaultSettingsProvider {
public:
    uint32_t GetBurstProcessingMask() override
    {
        // Counting the reads shows whether the mask is fetched for each module or only once.
        ++reads;
        return mask;
    }
    uint32_t mask = 0;
    int reads = 0;
};

class PpModuleFactoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetAllocationMode(GetAllocationMode(), false);
        // The library's records live outside the fixture; cleared here, Context(0) is the first
        // context of the current test.
        control::Reset();
        ASSERT_EQ(rings_.CreateWovCircularBuffer(10, &kCaptureFormat, 0, &capture_), STATUS_SUCCESS);
        MakeFactory(&rings_);
    }

    void MakeFactory(ICircularBufferFactory* rings)
    {
        auto wrappers = std::make_unique<RecordingWrappers>();
        // The factory takes ownership in the next statement, so the plain pointer is taken first.
        // It is valid until the next MakeFactory, which destroys the old wrappers and starts with
        // fresh counters and statuses.
        wrappers_ = wrappers.get();
        factory_ = std::make_unique<PpModuleFactory>(std::move(wrappers), std::make_unique<ParameterHandlerFactory>(),
                                                     rings, &settings_, &diagnostics_);
    }

    NTSTATUS Create(const std::vector<uint8_t>& entry, std::unique_ptr<PpModule>* out)
    {
        // The entry is read in place through the cast, so its bytes must last for the call; a
        // temporary passed by a test does.
        return factory_->Create(capture_.get(), &kCaptureFormat, &kOutputFormat, kHeaderBytes, &kDescriptor,
                                reinterpret_cast<const QvConfigEntry*>(entry.data()), &sink_, nullptr, &registry_,
                                out);
    }

    static std::vector<uint8_t> Entry(const GUID& vendor, const std::string& data)
    {
        // Empty data is a valid entry: it is the case in which the factory turns to GetTopology.
        return fixtures::ConfigEntryBuilder::Make(Substage::Preprocessing, vendor, GUID_NULL,
                                                  std::vector<uint8_t>(data.begin(), data.end()));
    }

    // Frames of microphone values 100 and 300 and a reference value.
    static std::vector<uint8_t> Capture(size_t frames)
    {
        std::vector<uint8_t> bytes;
        for (size_t i = 0; i < frames; ++i) {
            // The mean of the two microphones is 200, while the reference is far enough off that
            // mixing it in would show in the output.
            const int16_t samples[3] = {100, 300, 9999};
            const auto* raw = reinterpret_cast<const uint8_t*>(samples);
            bytes.insert(bytes.end(), raw, raw + sizeof(samples));
        }
        return bytes;
    }

    CircularBufferFactory rings_;
    std::unique_ptr<WovCircularBuffer> capture_;
    RecordingWrappers* wrappers_ = nullptr;
    BurstSettings settings_;
    wake_word_test::RecordingDiagnostics diagnostics_;
    wake_word_test::RecordingSink sink_;
    ParameterHandlerRegistry registry_;
    // Declared last, so destroyed first, while the rings, settings and diagnostics it points to
    // still exist.
    std::unique_ptr<PpModuleFactory> factory_;
};

TEST_F(PpModuleFactoryTest, AnEntryWithDataConfiguresTheLibraryWithIt)
{
    std::unique_ptr<PpModule> module;
    ASSERT_EQ(Create(Entry(kDefaultPreprocessingVendorId, "latency_ms=30\n"), &module), STATUS_SUCCESS);
    ASSERT_NE(module, nullptr);

    EXPECT_EQ(wrappers_->topologyReads, 0);
    const control::ContextRecord context = control::Context(0);
    EXPECT_EQ(std::string(context.configuration.begin(), context.configuration.end()), "latency_ms=30\n");
    EXPECT_EQ(context.latencyMs, 30u);
    EXPECT_EQ(context.micChannels, 2u);
    EXPECT_EQ(context.chunkSize10ms, 1u);
    EXPECT_EQ(context.inputFormat.nChannels, 3);
    EXPECT_EQ(context.outputFormat.nChannels, 1);
    EXPECT_EQ(module->GetModuleId(), kDefaultPreprocessingVendorId);
    // Ten seconds of the output format and room for one chunk more.
    EXPECT_EQ(module->GetBuffer()->GetCapacity(), 320000u + 320u);
}

TEST_F(PpModuleFactoryTest, AnEntryWithoutDataConfiguresTheLibraryWithTheTopology)
{
    std::unique_ptr<PpModule> module;
    ASSERT_EQ(Create(Entry(kDefaultPreprocessingVendorId, ""), &module), STATUS_SUCCESS);

    EXPECT_EQ(wrappers_->topologyReads, 1);
    // The topology goes by the 2 microphones, not by the 3 channels of the capture.
    EXPECT_EQ(wrappers_->channels, 2);
    EXPECT_EQ(wrappers_->aecChoice, 1);
    const control::ContextRecord context = control::Context(0);
    EXPECT_EQ(std::string(context.configuration.begin(), context.configuration.end()), "latency_ms=20\n");
}

TEST_F(PpModuleFactoryTest, AFailedStepIsAnsweredAndLeavesNoModule)
{
    const std::vector<uint8_t> unknownVendor = Entry(fixtures::TestGuid(5), "x");
    const std::vector<uint8_t> noData = Entry(kDefaultPreprocessingVendorId, "");
    const std::vector<uint8_t> withData = Entry(kDefaultPreprocessingVendorId, "x");
    FailingRings failingRings;

    // A vendor without library.
    std::unique_ptr<PpModule> held;
    // Starting from a filled pointer shows that a failure leaves the caller's module alone, which
    // a null pointer could not show.
    ASSERT_EQ(Create(withData, &held), STATUS_SUCCESS);
    PpModule* const before = held.get();
    EXPECT_EQ(Create(unknownVendor, &held), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(held.get(), before);

    // No topology file.
    wrappers_->topologyStatus = STATUS_OBJECT_NAME_NOT_FOUND;
    std::unique_ptr<PpModule> module;
    EXPECT_EQ(Create(noData, &module), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(module, nullptr);

    // No output ring. A module never outlives the factory that made it.
    held.reset();
    MakeFactory(&failingRings);
    EXPECT_EQ(Create(withData, &module), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(module, nullptr);
    // Only the first, successful Create reached the library: had one of the three failures made a
    // context, there would be more than one. The record stays although its module is gone.
    EXPECT_EQ(control::Contexts().size(), 1u);
}

TEST_F(PpModuleFactoryTest, AModuleThatFailsToInitialiseIsLeftForTheCaller)
{
    control::ContextScript script;
    // The library's own code does not come through: 9 is answered as STATUS_UNSUCCESSFUL. The
    // script has to be set before Create, which makes the context.
    script.setConfigResult = 9;
    control::SetDefaultContextScript(script);
    std::unique_ptr<PpModule> module;

    EXPECT_EQ(Create(Entry(kDefaultPreprocessingVendorId, "x"), &module), STATUS_UNSUCCESSFUL);
    // Unlike a missing vendor, topology or ring, this failure hands out a module; it can be run
    // and then reports one error to the sink instead of processing.
    ASSERT_NE(module, nullptr);
    module->Process();
    ASSERT_EQ(sink_.Errors().size(), 1u);
    EXPECT_EQ(sink_.Errors()[0].message, "Pp module is not initialized.");
}

TEST_F(PpModuleFactoryTest, ReadsTheBurstMaskForEveryModule)
{
    settings_.mask = 1;
    std::unique_ptr<PpModule> first;
    std::unique_ptr<PpModule> second;
    ASSERT_EQ(Create(Entry(kDefaultPreprocessingVendorId, "latency_ms=0\n"), &first), STATUS_SUCCESS);
    // Both contexts offer the stand-in's one parameter context: the second
    // module cannot register its handler and stays uninitialised.
    ASSERT_EQ(Create(Entry(kDefaultPreprocessingVendorId, "latency_ms=0\n"), &second), STATUS_UNSUCCESSFUL);
    // One read for each Create, the failed one included.
    EXPECT_EQ(settings_.reads, 2);

    // The first run of a stream goes to the library in one burst.
    const std::vector<uint8_t> capture = Capture(480);
    // 480 frames are three chunks of 10 ms, yet they reach the library as a single burst.
    capture_->Write(capture.data(), capture.size());
    first->Process();
    EXPECT_EQ(control::Context(0).bursts.size(), 1u);
}

TEST_F(PpModuleFactoryTest, PreprocessesTheCaptureAndAnswersForItsParameterContext)
{
    std::unique_ptr<PpModule> module;
    ASSERT_EQ(Create(Entry(kDefaultPreprocessingVendorId, "latency_ms=10\n"), &module), STATUS_SUCCESS);
    std::vector<bool> notices;
    module->AddListener([&](bool last) { notices.push_back(last); });

    const std::vector<uint8_t> capture = Capture(480);
    capture_->Write(capture.data(), capture.size());
    module->Process();
    // One notice for each of the three chunks, and only the last of the run carries true.
    EXPECT_EQ(notices, (std::vector<bool>{false, false, true}));
    // The first 10 ms are the library's delay.
    EXPECT_EQ(module->GetBuffer()->GetWritePosition(), 640u);

    // No new capture has come, so this run flushes the 320 bytes the library held back: 640 + 320
    // = 960, as many output frames as went in.
    module->Process();
    EXPECT_EQ(module->GetBuffer()->GetWritePosition(), 960u);
    const uint8_t* out = nullptr;
    ASSERT_EQ(module->GetBuffer()->GetPointer(0, 960, out), ICircularBuffer::kOk);
    int16_t sample = 0;
    // Byte 400 is sample 200, inside the second chunk; its value is the mean of 100 and 300,
    // without the reference.
    std::memcpy(&sample, out + 400, 2);
    EXPECT_EQ(sample, 200);
    EXPECT_TRUE(sink_.Errors().empty());

    const GetParameterRequest request{0, control::kStandInStatisticsContextId, 0};
    uint8_t reply[4 + 16] = {};
    uint64_t returned = 0;
    EXPECT_EQ(registry_.GetParameter(reinterpret_cast<const uint8_t*>(&request), sizeof(request), reply, sizeof(reply),
                                     &returned),
              STATUS_SUCCESS);
    // Four leading bytes and 16 of context data; the values follow from offset 4.
    EXPECT_EQ(returned, 20u);
    uint32_t latency = 0;
    uint32_t microphones = 0;
    std::memcpy(&latency, reply + 4, 4);
    std::memcpy(&microphones, reply + 8, 4);
    EXPECT_EQ(latency, 10u);
    EXPECT_EQ(microphones, 2u);

    // A reply too small for the context.
    uint8_t small[4 + 8] = {};
    // 12 bytes cannot hold the 20 of the full answer, so just 4 are reported as returned.
    EXPECT_EQ(registry_.GetParameter(reinterpret_cast<const uint8_t*>(&request), sizeof(request), small, sizeof(small),
                                     &returned),
              STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(returned, 4u);

    // Destroying the module takes its handler out of the registry, so the same request finds
    // nobody. The registry must therefore outlive the modules.
    module.reset();
    EXPECT_EQ(registry_.GetParameter(reinterpret_cast<const uint8_t*>(&request), sizeof(request), reply, sizeof(reply),
                                     &returned),
              STATUS_NOT_SUPPORTED);
}

} // namespace
