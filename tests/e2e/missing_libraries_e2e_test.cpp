// A copy of the module in a folder that lacks one of its engine libraries,
// through either host: what each request answers while the library is
// missing, and that the next attempt finds it once it is there. A library
// name that holds no regular file (a FIFO, a directory) fails as at once as
// a missing one.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "engines/speakerid/stand_in_identifier_config.h"
#include "host/trace_session.h"
#include "platform/software_tracing.h"
#include "quorane/configuration_blobs.h"
#include "quorane/quorane.h"
#include "quorane/verify_status.h"
#include "tests/e2e/e2e_scenario.h"
#include "tests/e2e/quorane_module.h"
#include "tests/fixtures/capturing_trace_consumer.h"
#include "tests/fixtures/config_entry_builder.h"
#include "tests/fixtures/qv_configuration_blob_builder.h"
#include "tests/fixtures/set_armed_record_builder.h"
#include "tests/fixtures/temporary_folder.h"
#include "tools/framework_host/framework_host.h"

namespace {

namespace fs = std::filesystem;

constexpr char kPreprocessingLibrary[] = "KalvoXEQPreprocStreamer.dll";
constexpr char kSpeakerIdLibrary[] = "SpeakerIdentificationEngine.dll";
constexpr char kWakeWordLibrary[] = "WakeWordEngine.dll";

// What stands where the wake-word engine should be, and the load error the
// system's trace gives for it.
struct EngineStandIn {
    const char* what;
    void (*make)(const fs::path& path);
    const char* errorCode;
};

const EngineStandIn kEngineStandIns[] = {
    {"nothing", [](const fs::path&) {}, "0x7e"},
    {"a FIFO", [](const fs::path& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << std::strerror(errno); },
     "0xc1"},
    {"a directory", [](const fs::path& path) { ASSERT_TRUE(fs::create_directory(path)); }, "0xc1"},
};

// The system's error traces about loading the wake-word engine.
std::vector<std::string> EngineLoadErrors(const fixtures::CapturingTraceConsumer& consumer)
{
    std::vector<std::string> texts;
    for (const platform::TraceRecord& record : consumer.RecordsOf(trace_detail::FileGuid("wwe_dll_table.cpp"))) {
        texts.push_back(record.Text());
    }
    return texts;
}

std::string EngineLoadError(const fs::path& engine, const std::string& errorCode)
{
    return "WweDllTable::Add: cannot load the engine of vendor {70FC3A9A-D1BE-43F6-972C-62C9062E2607}: Failed to "
           "load Dll! Dll path: " +
           engine.string() + ", error code: " + errorCode;
}

class MissingLibrariesEndToEndTest : public ::testing::Test {
protected:
    // The module and every library beside it except `missing`.
    fs::path CopyModuleWithout(const std::string& missing) { return CopyModuleWithout(missing, folder_.Path()); }
    static fs::path CopyModuleWithout(const std::string& missing, const fs::path& folder)
    {
        for (const char* name : {kQuoraneModuleName, "libquorane_platform.so", kWakeWordLibrary,
                                 kPreprocessingLibrary, kSpeakerIdLibrary}) {
            if (name != missing) {
                fs::copy_file(fixtures::OutputFolder() / name, folder / name);
            }
        }
        return folder / kQuoraneModuleName;
    }
    void Restore(const std::string& missing) { Restore(missing, folder_.Path()); }
    // Whatever stood in the library's place makes room for it.
    static void Restore(const std::string& missing, const fs::path& folder)
    {
        fs::remove_all(folder / missing);
        fs::copy_file(fixtures::OutputFolder() / missing, folder / missing);
    }

    // The module and its libraries, with the stand-in in the engine's place.
    static fs::path CopyModuleWith(const EngineStandIn& standIn, const fs::path& folder)
    {
        const fs::path modulePath = CopyModuleWithout(kWakeWordLibrary, folder);
        standIn.make(folder / kWakeWordLibrary);
        return modulePath;
    }

    // Arms the phrase and verifies a capture that holds it: the record.
    static VerifyStatusRecord ArmAndVerify(e2e::QuoraneModule& module)
    {
        const std::vector<uint8_t> record = ArmRecord(20);
        EXPECT_EQ(module.SetArmed(record.data(), record.size()), STATUS_SUCCESS);
        const std::vector<uint8_t> request = e2e::VerifyRequest(e2e::Capture(30, 20));
        uint8_t output[sizeof(VerifyStatusRecord)] = {};
        uint64_t bytes = 0;
        EXPECT_EQ(module.Verify(request.data(), request.size(), output, sizeof(output), &bytes), STATUS_SUCCESS);
        VerifyStatusRecord result{};
        std::memcpy(&result, output, sizeof(result));
        return result;
    }

    static std::vector<uint8_t> ArmRecord(size_t size)
    {
        // Resizing cuts the record or pads it with zeros. An initialised module refuses the
        // 16-byte record with STATUS_INVALID_PARAMETER_2 and accepts the 20-byte one, so the tests
        // pick the size by the answer they want.
        std::vector<uint8_t> record = fixtures::SetArmedRecordBuilder{}.Build();
        record.resize(size);
        return record;
    }

    // The phrase with the stand-in identifier besides its engine.
    static std::vector<uint8_t> SpeakerIdConfiguration()
    {
        fixtures::QvConfigurationBlobBuilder blob;
        blob.descriptor.micChannels = e2e::kMicChannels;
        blob.descriptor.refChannels = e2e::kRefChannels;
        const std::string preprocessing = "latency_ms=10\n";
        // The settings travel as 14 bytes of plain text without a terminating null. This entry
        // carries GUID_NULL because it belongs to no phrase, while the three below share kPhrase.
        blob.entries.push_back(fixtures::ConfigEntryBuilder::Make(
            Substage::Preprocessing, e2e::kDefaultVendor, GUID_NULL,
            std::vector<uint8_t>(preprocessing.begin(), preprocessing.end())));
        blob.entries.push_back(
            fixtures::ConfigEntryBuilder::Make(Substage::WakeWordContainer, e2e::kDefaultVendor, e2e::kPhrase));
        // The payload is the structure's raw bytes, so its size has to follow sizeof; the last
        // test finds the SpeakerId of these defaults again in the verdict.
        std::vector<uint8_t> identifier(sizeof(kStandInIdentifierDefaults));
        std::memcpy(identifier.data(), &kStandInIdentifierDefaults, identifier.size());
        blob.entries.push_back(
            fixtures::ConfigEntryBuilder::Make(Substage::SpeakerId, e2e::kDefaultVendor, e2e::kPhrase, identifier));
        blob.entries.push_back(
            fixtures::ConfigEntryBuilder::Make(Substage::LinkMarker, e2e::kDefaultVendor, e2e::kPhrase));
        return blob.Build();
    }

    // As a fixture member the folder outlives the module or host that a test body holds, so the
    // library is closed before its folder goes.
    fixtures::TemporaryFolder folder_;
};

// Without the preprocessing library Initialize fails: every export with a
// result answers as before Initialize, the output check of Verify still
// comes first, and an Initialize once the library is there builds the graph.
TEST_F(MissingLibrariesEndToEndTest, WithoutThePreprocessingLibraryTheExportsAnswerUninitialised)
{
    e2e::QuoraneModule module(CopyModuleWithout(kPreprocessingLibrary));
    // Loading succeeds even though the library is missing, so the failure belongs to Initialize
    // and shows only in the answers that follow.
    ASSERT_TRUE(module.Loaded()) << module.Error();
    module.Initialize();

    const std::vector<uint8_t> configuration = e2e::OnePhraseConfiguration(e2e::kPhrase);
    // Too short on purpose: the same record gets STATUS_UNSUCCESSFUL now and
    // STATUS_INVALID_PARAMETER_2 after the second Initialize, which shows that the state is
    // checked before the size.
    const std::vector<uint8_t> shortRecord = ArmRecord(16);
    EXPECT_EQ(module.UpdateQvConfiguration(configuration.data(), configuration.size()), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(module.SetArmed(shortRecord.data(), shortRecord.size()), STATUS_UNSUCCESSFUL)
        << "the size is not looked at while not initialised";
    uint8_t output[sizeof(VerifyStatusRecord)] = {};
    // A marker no answer would produce: that it is still 77 after both calls shows that neither
    // refusal wrote the byte count.
    uint64_t bytes = 77;
    EXPECT_EQ(module.Verify(nullptr, 0, output, sizeof(output), &bytes), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(module.Verify(nullptr, 0, nullptr, 0, &bytes), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(bytes, 77u);
    module.Reset();

    Restore(kPreprocessingLibrary);
    // The same loaded module tries again, without a Cleanup or a reload in between, so the failed
    // attempt must not have left it stuck.
    module.Initialize();
    ASSERT_EQ(module.UpdateQvConfiguration(configuration.data(), configuration.size()), STATUS_SUCCESS);
    EXPECT_EQ(module.SetArmed(shortRecord.data(), shortRecord.size()), STATUS_INVALID_PARAMETER_2);
    const std::vector<uint8_t> record = ArmRecord(20);
    ASSERT_EQ(module.SetArmed(record.data(), record.size()), STATUS_SUCCESS);
    const std::vector<uint8_t> request = e2e::VerifyRequest(e2e::Capture(30, 20));
    ASSERT_EQ(module.Verify(request.data(), request.size(), output, sizeof(output), &bytes), STATUS_SUCCESS);
    // The verdict is copied out of the byte array because that array has no alignment guarantee
    // for the record type.
    VerifyStatusRecord result{};
    std::memcpy(&result, output, sizeof(result));
    // The braces make a plain uint32_t copy of the field, as EXPECT_EQ binds its arguments by
    // reference.
    EXPECT_EQ(uint32_t{result.VerifyStatus.Status}, kVerifyStatusDetected);
    module.Cleanup();
}

// The driver host without the preprocessing library: the device still comes
// up, GetVersion and Reset answer, everything that needs the manager answers
// as not initialised; a device added again once the library is there works.
TEST_F(MissingLibrariesEndToEndTest, WithoutThePreprocessingLibraryTheDeviceAnswersUninitialised)
{
    framework_host::FrameworkHost host;
    ASSERT_EQ(host.LoadDriverModule(CopyModuleWithout(kPreprocessingLibrary)), STATUS_SUCCESS) << host.LoadError();
    ASSERT_EQ(host.AddDevice(), STATUS_SUCCESS);

    std::vector<uint8_t> output(sizeof(VerifyStatusRecord));
    // An empty input or a null `out` is passed as a null pointer with length 0; otherwise the
    // vector's size is the buffer length the driver sees.
    const auto send = [&](uint32_t code, const std::vector<uint8_t>& input, std::vector<uint8_t>* out) {
        return host.DeviceIoControl(code, input.empty() ? nullptr : input.data(), input.size(),
                                    out != nullptr ? out->data() : nullptr, out != nullptr ? out->size() : 0);
    };
    // Twice as large as the answer, so that bytesReturned of 4 is shown to be the length written
    // and not the length offered.
    std::vector<uint8_t> version(8);
    const framework_host::IoResult versionResult = send(IOCTL_QV_GET_VERSION, {}, &version);
    EXPECT_EQ(versionResult.status, STATUS_SUCCESS);
    EXPECT_EQ(versionResult.bytesReturned, 4u);
    EXPECT_EQ(std::vector<uint8_t>(version.begin(), version.begin() + 4), (std::vector<uint8_t>{3, 0, 1, 0}));
    EXPECT_EQ(send(IOCTL_QV_RESET, {}, nullptr).status, STATUS_SUCCESS);
    const std::vector<uint8_t> configuration = e2e::OnePhraseConfiguration(e2e::kPhrase);
    // The arm record is the short one here too, so its STATUS_UNSUCCESSFUL again comes from the
    // missing manager and not from the size.
    for (const auto& [code, input] : std::initializer_list<std::pair<uint32_t, std::vector<uint8_t>>>{
             {IOCTL_QV_UPDATE_QV_CONFIGURATION, configuration},
             {IOCTL_QV_SET_ARMED, ArmRecord(16)},
             {IOCTL_QV_VERIFY, e2e::VerifyRequest(e2e::Capture(30, 20))}}) {
        SCOPED_TRACE(code);
        const framework_host::IoResult result = send(code, input, &output);
        EXPECT_EQ(result.status, STATUS_UNSUCCESSFUL);
        EXPECT_EQ(result.bytesReturned, 0u);
    }

    // The driver stays loaded; only the device is removed and added, and adding it is what makes
    // the second attempt at initialising.
    host.RemoveDevice();
    Restore(kPreprocessingLibrary);
    ASSERT_EQ(host.AddDevice(), STATUS_SUCCESS);
    EXPECT_EQ(send(IOCTL_QV_UPDATE_QV_CONFIGURATION, configuration, nullptr).status, STATUS_SUCCESS);
    // A refusal for the size can only come from an initialised manager, so this tells the new
    // device from the first one.
    EXPECT_EQ(send(IOCTL_QV_SET_ARMED, ArmRecord(16), nullptr).status, STATUS_INVALID_PARAMETER_2);
    EXPECT_TRUE(host.Defects().empty());
    host.UnloadDriver();
}

// Without the speaker-identification library a configuration that asks for
// it is refused, each time anew, and built once the library is there.
TEST_F(MissingLibrariesEndToEndTest, WithoutTheSpeakerIdLibraryItsConfigurationIsRefusedUntilItIsThere)
{
    e2e::QuoraneModule module(CopyModuleWithout(kSpeakerIdLibrary));
    ASSERT_TRUE(module.Loaded()) << module.Error();
    module.Initialize();
    const std::vector<uint8_t> configuration = SpeakerIdConfiguration();
    constexpr NTSTATUS kDllInitFailed = static_cast<NTSTATUS>(0xC0000142);
    EXPECT_EQ(module.UpdateQvConfiguration(configuration.data(), configuration.size()), kDllInitFailed);
    EXPECT_EQ(module.UpdateQvConfiguration(configuration.data(), configuration.size()), kDllInitFailed);

    Restore(kSpeakerIdLibrary);
    ASSERT_EQ(module.UpdateQvConfiguration(configuration.data(), configuration.size()), STATUS_SUCCESS);
    const VerifyStatusRecord result = ArmAndVerify(module);
    EXPECT_EQ(uint32_t{result.VerifyStatus.Status}, kVerifyStatusDetected) << "the stand-in knows the speaker";
    EXPECT_EQ(uint32_t{result.VerifyStatus.SpeakerId}, kStandInIdentifierDefaults.SpeakerId);
    module.Cleanup();
}

// Whatever stands in the wake-word engine's place, nothing or no regular
// file, the system starts without the engine at once, traces its load error,
// and refuses a configuration for it; once the engine is there, the next
// start loads it and the phrase is detected.
TEST_F(MissingLibrariesEndToEndTest, WithoutARegularWakeWordEngineTheConfigurationIsRefusedUntilItIsThere)
{
    for (const EngineStandIn& standIn : kEngineStandIns) {
        SCOPED_TRACE(standIn.what);
        fixtures::TemporaryFolder folder;
        const fs::path modulePath = CopyModuleWith(standIn, folder.Path());
        e2e::QuoraneModule module(modulePath);
        ASSERT_TRUE(module.Loaded()) << module.Error();

        fixtures::CapturingTraceConsumer consumer(kQuoraneTraceControlGuid, TRACE_LEVEL_ERROR, TRACE_FLAG_SYSTEM);
        module.Initialize();
        const std::vector<uint8_t> configuration = e2e::OnePhraseConfiguration(e2e::kPhrase);
        EXPECT_EQ(module.UpdateQvConfiguration(configuration.data(), configuration.size()), STATUS_UNSUCCESSFUL);
        const std::vector<std::string> errors = EngineLoadErrors(consumer);
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(errors.front(), EngineLoadError(folder.Path() / kWakeWordLibrary, standIn.errorCode));
        module.Cleanup();

        Restore(kWakeWordLibrary, folder.Path());
        module.Initialize();
        ASSERT_EQ(module.UpdateQvConfiguration(configuration.data(), configuration.size()), STATUS_SUCCESS);
        EXPECT_EQ(uint32_t{ArmAndVerify(module).VerifyStatus.Status}, kVerifyStatusDetected);
        module.Cleanup();
    }
}

// The same through the driver host: the device comes up without the engine
// and refuses its configuration, and a device added again finds it.
TEST_F(MissingLibrariesEndToEndTest, WithoutARegularWakeWordEngineTheDeviceRefusesItsConfigurationUntilItIsThere)
{
    for (const EngineStandIn& standIn : kEngineStandIns) {
        SCOPED_TRACE(standIn.what);
        fixtures::TemporaryFolder folder;
        const fs::path modulePath = CopyModuleWith(standIn, folder.Path());
        framework_host::FrameworkHost host;
        ASSERT_EQ(host.LoadDriverModule(modulePath), STATUS_SUCCESS) << host.LoadError();

        fixtures::CapturingTraceConsumer consumer(kQuoraneTraceControlGuid, TRACE_LEVEL_ERROR, TRACE_FLAG_SYSTEM);
        ASSERT_EQ(host.AddDevice(), STATUS_SUCCESS);
        std::vector<uint8_t> configuration = e2e::OnePhraseConfiguration(e2e::kPhrase);
        const auto update = [&] {
            return host.DeviceIoControl(IOCTL_QV_UPDATE_QV_CONFIGURATION, configuration.data(), configuration.size(),
                                        nullptr, 0);
        };
        EXPECT_EQ(update().status, STATUS_UNSUCCESSFUL);
        const std::vector<std::string> errors = EngineLoadErrors(consumer);
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(errors.front(), EngineLoadError(folder.Path() / kWakeWordLibrary, standIn.errorCode));

        host.RemoveDevice();
        Restore(kWakeWordLibrary, folder.Path());
        ASSERT_EQ(host.AddDevice(), STATUS_SUCCESS);
        EXPECT_EQ(update().status, STATUS_SUCCESS);
        EXPECT_TRUE(host.Defects().empty());
        host.UnloadDriver();
    }
}

} // namespace
