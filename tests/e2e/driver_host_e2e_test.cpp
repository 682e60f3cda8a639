// The real QuoraneDrv.dll loaded as a driver by the framework host, its
// settings and engine map from a registry editor file, driven over device
// I/O control as an audio client drives it.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "engines/control/preprocessing_control.h"
#include "host/trace_session.h"
#include "platform/registry.h"
#include "platform/software_tracing.h"
#include "quorane/quorane.h"
#include "quorane/verify_status.h"
#include "tests/e2e/e2e_scenario.h"
#include "tests/e2e/quorane_module.h"
#include "tests/fixtures/capturing_trace_consumer.h"
#include "tests/fixtures/set_armed_record_builder.h"
#include "tests/fixtures/temporary_folder.h"
#include "tools/framework_host/framework_host.h"

namespace {

using framework_host::IoResult;

// The driver's parameters, each at its default.
const std::string kParameters = R"(Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\System\CurrentControlSet\Services\QuoraneDrv\Parameters]
"ProcessingTiemout"=dword:000007d0
"SelfTriggerTimeout"=dword:000000c8
"BurstProcessingMask"=dword:00000000
"LogKpdStatistics"=dword:00000000
"SilenceStability10ms"=dword:00000064
"NonSilenceStability10ms"=dword:00000005
"EnablePerformanceLogger"=dword:00000000
)";

// The audio DSP driver's interface, its key mapping the second vendor's
// engine to the build in the output folder's variants.
std::string EngineMap()
{
    // The engine map holds a full path to the DLL. Joining with the filesystem operator puts the
    // platform's own separator between the parts, which on Windows is the backslash escaped below.
    std::string path = (fixtures::OutputFolder() / "variants" / "WakeWordEngineSecondVendor.dll").string();
    std::string escaped;
    for (char c : path) {
        // A quoted value in a registry editor file uses the backslash as its escape character, so
        // each one in the path is doubled: C:\out becomes C:\\out in the text and is read back as
        // C:\out.
        escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    }
    // The leading line break leaves a blank line when this text is appended to kParameters, so the
    // key starts a section of its own. The last subkey is the text form of e2e::kSecondVendor, and
    // the two must change together or the engine is no longer found for that vendor.
    return "\n[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\"
           "{5C2E81A4-93D7-4B1F-A60E-3F71C824D95B}\\##?#ROOT#MEDIA#0000#{5C2E81A4-93D7-4B1F-A60E-3F71C824D95B}\\"
           "#KalvoApp2AudioDspIface\\Device Parameters\\WweMap\\{5E1C0A7D-2B44-4C8E-9A31-7F0D3C6B8E52}]\n"
           "\"WweDllPath\"=\"" +
           escaped + "\"\n";
}

// One driver host for each test. The registry text is loaded first, then the driver is started,
// then a configuration is sent and armed, and only then are captures verified. Tests that need
// other settings change the text before loading it, as the driver is started on what the registry
// holds by then.
class DriverHostEndToEndTest : public ::testing::Test {
protected:
    // The process's registry outlives a test when the program runs them all.
    void SetUp() override
    {
        platform::ResetRegistry();
    }
    void TearDown() override
    {
        // This runs also when an assertion ended the test early. The driver goes first, so that
        // the settings are not cleared underneath a driver that is still loaded.
        host_.UnloadDriver();
        platform::ResetRegistry();
    }

    void LoadRegistry(const std::string& text)
    {
        const std::filesystem::path file = folder_.Path() / "driver.reg";
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the host opens it. Binary mode keeps the line ends exactly as they
        // stand in the text.
        std::ofstream(file, std::ios::binary) << text;
        std::string error;
        ASSERT_TRUE(framework_host::FrameworkHost::LoadRegistryFile(file, error)) << error;
    }

    void StartDriver()
    {
        ASSERT_EQ(host_.LoadDriverModule(e2e::ModulePath()), STATUS_SUCCESS) << host_.LoadError();
        ASSERT_EQ(host_.AddDevice(), STATUS_SUCCESS);
    }

    // Empty input and a missing or empty output go to the host as a null pointer with size zero.
    // The output vector is never resized here: its size on entry is the buffer size the driver
    // sees, so the caller sizes it beforehand.
    IoResult Send(uint32_t code, const std::vector<uint8_t>& input, std::vector<uint8_t>* output = nullptr)
    {
        return host_.DeviceIoControl(code, input.empty() ? nullptr : input.data(), input.size(),
                                     output != nullptr && !output->empty() ? output->data() : nullptr,
                                     output != nullptr ? output->size() : 0);
    }

    void ConfigureAndArm(const std::vector<uint8_t>& configuration)
    {
        // Arming follows the configuration, and tests that send a second configuration for
        // detection arm again through this method.
        ASSERT_EQ(Send(IOCTL_QV_UPDATE_QV_CONFIGURATION, configuration).status, STATUS_SUCCESS);
        ASSERT_EQ(Send(IOCTL_QV_SET_ARMED, fixtures::SetArmedRecordBuilder{}.Build()).status, STATUS_SUCCESS);
    }

    // Verifies a capture; the record as the client reads it.
    VerifyStatusRecord VerifyCapture(const std::vector<uint8_t>& speech)
    {
        // The buffer has exactly the record's size and starts as zeros, so the copy below stays
        // within bounds and reads defined bytes even when the request failed.
        std::vector<uint8_t> output(sizeof(VerifyStatusRecord));
        const IoResult result = Send(IOCTL_QV_VERIFY, e2e::VerifyRequest(speech), &output);
        // The fatal ASSERT macros need a function that returns void. This one returns the record,
        // so a failure is noted and the test goes on with whatever was read.
        EXPECT_EQ(result.status, STATUS_SUCCESS);
        EXPECT_EQ(result.bytesReturned, sizeof(VerifyStatusRecord));
        VerifyStatusRecord record{};
        std::memcpy(&record, output.data(), sizeof(record));
        return record;
    }

    // The statistics file's lines; it lies in the test's temporary folder.
    std::vector<std::string> StatisticsLines()
    {
        std::ifstream file(folder_.Path() / "kpdStatistics.txt");
        EXPECT_TRUE(file.is_open());
        std::vector<std::string> lines;
        // A last line without a line break still counts, while a line break at the end of the file
        // adds no empty line. A file that could not be opened gives an empty list.
        for (std::string line; std::getline(file, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    // Members are destroyed in reverse order, so the host is gone before the folder its driver may
    // have written to.
    fixtures::TemporaryFolder folder_;
    framework_host::FrameworkHost host_;
};

TEST_F(DriverHostEndToEndTest, ALoudPhraseIsDetectedAndQuietSpeechRejectedOverIoControl)
{
    LoadRegistry(kParameters);
    StartDriver();
    ConfigureAndArm(e2e::OnePhraseConfiguration(e2e::kPhrase));

    // Frames 30 to 49 are loud, 0.3 s to 0.5 s of the second. These 20 frames are more than the
    // five the configured detector asks for.
    const VerifyStatusRecord detected = VerifyCapture(e2e::Capture(30, 20));
    EXPECT_EQ(uint32_t{detected.VerifyStatus.Status}, kVerifyStatusDetected);
    // EXPECT_EQ takes its arguments by reference, so the identifiers are copied out of the record
    // into variables of their own first.
    const GUID vendor = detected.DetectedVaId;
    const GUID phrase = detected.DetetedVaPhraseId;
    EXPECT_EQ(vendor, e2e::kDefaultVendor);
    EXPECT_EQ(phrase, e2e::kPhrase);
    // The next request is a new capture: nothing of the first is left over.
    const VerifyStatusRecord rejected = VerifyCapture(e2e::Capture(0, 0));
    // Capture(0, 0) has no loud frame, as no frame is both at least 0 and below 0. The detector
    // therefore reaches the end of the stream undecided.
    EXPECT_EQ(uint32_t{rejected.VerifyStatus.Status}, kVerifyStatusStreamEnd);
    EXPECT_TRUE(host_.Defects().empty());
}

TEST_F(DriverHostEndToEndTest, ASecondVendorsContainerLoadsTheEngineTheRegistryMapsItTo)
{
    LoadRegistry(kParameters + EngineMap());
    StartDriver();
    ConfigureAndArm(e2e::OnePhraseConfiguration(e2e::kPhrase, e2e::kSecondVendor));

    const VerifyStatusRecord detected = VerifyCapture(e2e::Capture(30, 20));
    EXPECT_EQ(uint32_t{detected.VerifyStatus.Status}, kVerifyStatusDetected);
    const GUID vendor = detected.DetectedVaId;
    EXPECT_EQ(vendor, e2e::kSecondVendor);
    // The default vendor's engine still serves its own containers.
    ConfigureAndArm(e2e::OnePhraseConfiguration(e2e::kPhrase));
    const VerifyStatusRecord byDefault = VerifyCapture(e2e::Capture(30, 20));
    // Both configurations name the same phrase and both captures are the same, so the vendor in
    // the record is what tells the two engines apart.
    const GUID defaultVendor = byDefault.DetectedVaId;
    EXPECT_EQ(defaultVendor, e2e::kDefaultVendor);
}

TEST_F(DriverHostEndToEndTest, WithoutAnEngineMapASecondVendorsContainerIsRefused)
{
    LoadRegistry(kParameters);
    StartDriver();
    // The same configuration is accepted in the test above; only the engine map is absent here.
    // The refusal comes with the configuration itself, before anything is armed.
    EXPECT_EQ(Send(IOCTL_QV_UPDATE_QV_CONFIGURATION, e2e::OnePhraseConfiguration(e2e::kPhrase, e2e::kSecondVendor))
                  .status,
              STATUS_UNSUCCESSFUL);
}

// How many of the records came from a source file of the system.
size_t CountOf(const std::vector<platform::TraceRecord>& records, const char* file)
{
    // A record names its source file by a GUID, so the name is turned into one for the comparison.
    // A name that matches no record gives zero, not an error.
    const GUID guid = trace_detail::FileGuid(file);
    size_t count = 0;
    for (const auto& record : records) {
        count += record.messageGuid == guid ? 1 : 0;
    }
    return count;
}

TEST_F(DriverHostEndToEndTest, ATraceConsumerInTheHostProcessReceivesTheDriverAndFollowsItsSettingsAtOnce)
{
    // The consumer listens before the driver is loaded, so that the messages of loading it and
    // adding the device are among its records.
    fixtures::CapturingTraceConsumer consumer(kQuoraneTraceControlGuid, TRACE_LEVEL_INFORMATION, TRACE_FLAG_SYSTEM);
    LoadRegistry(kParameters);
    StartDriver();
    EXPECT_GT(CountOf(consumer.Records(), "driver.cpp"), 0u);
    EXPECT_GT(CountOf(consumer.Records(), "device.cpp"), 0u);
    std::vector<uint8_t> version(4);
    ASSERT_EQ(Send(IOCTL_QV_GET_VERSION, {}, &version).status, STATUS_SUCCESS);
    EXPECT_GT(CountOf(consumer.Records(), "queue.cpp"), 0u);

    // Errors only: a request traces nothing.
    consumer.Start(kQuoraneTraceControlGuid, TRACE_LEVEL_ERROR, TRACE_FLAG_SYSTEM);
    // Clearing comes after the switch to the new level, so no record made under the old one is
    // left to be counted. The later switches keep the same order.
    consumer.Clear();
    ASSERT_EQ(Send(IOCTL_QV_GET_VERSION, {}, &version).status, STATUS_SUCCESS);
    EXPECT_EQ(consumer.Count(), 0u);

    // The system's messages without the preprocessing library's own log.
    consumer.Start(kQuoraneTraceControlGuid, TRACE_LEVEL_VERBOSE, TRACE_FLAG_SYSTEM);
    consumer.Clear();
    ASSERT_EQ(Send(IOCTL_QV_UPDATE_QV_CONFIGURATION, e2e::OnePhraseConfiguration(e2e::kPhrase)).status,
              STATUS_SUCCESS);
    EXPECT_GT(CountOf(consumer.Records(), "queue.cpp"), 0u);
    // A misspelt file name would pass this check too; the last check of this test, which needs the
    // same name to match every record, rules that out.
    EXPECT_EQ(CountOf(consumer.Records(), "pre_proc_log_callbacks.cpp"), 0u);

    // Flag bit 1 alone: the library's lines, and nothing else.
    consumer.Start(kQuoraneTraceControlGuid, TRACE_LEVEL_VERBOSE, TRACE_FLAG_PREPROC_LOG);
    consumer.Clear();
    // Six loud frames instead of the default five make this configuration differ from the one sent
    // just before.
    ASSERT_EQ(Send(IOCTL_QV_UPDATE_QV_CONFIGURATION, e2e::OnePhraseConfiguration(e2e::kPhrase, e2e::kDefaultVendor, 6))
                  .status,
              STATUS_SUCCESS);
    const auto records = consumer.Records();
    // An empty list would satisfy the comparison below with zero on both sides, and front() needs
    // at least one record.
    ASSERT_GT(records.size(), 0u);
    EXPECT_EQ(CountOf(records, "pre_proc_log_callbacks.cpp"), records.size());
    EXPECT_NE(records.front().Text().find("Stand-in preprocessing context"), std::string::npos)
        << records.front().Text();
}

// A device removed and added again builds its logger anew with exactly its
// two sinks: each verdict leaves one statistics line, before and after.
TEST_F(DriverHostEndToEndTest, EachVerdictLeavesOneStatisticsLineAlsoAfterTheDeviceCameBack)
{
    // The folder becomes the temporary folder before the driver starts, so the statistics file
    // lands where StatisticsLines looks for it.
    const fixtures::TemporaryFolderAsTemp temp(folder_.Path());
    std::string parameters = kParameters;
    const std::string off = "\"LogKpdStatistics\"=dword:00000000";
    // The text searched for must match kParameters exactly. If it is not found, replace throws
    // std::out_of_range and the test fails instead of running with statistics off.
    parameters.replace(parameters.find(off), off.size(), "\"LogKpdStatistics\"=dword:00000001");
    LoadRegistry(parameters);
    StartDriver();
    // The first round uses the device from StartDriver, the second one added anew to the driver
    // that stayed loaded. One verdict a round makes two lines; a sink registered twice would show
    // as more.
    for (int device = 0; device < 2; ++device) {
        if (device == 1) {
            host_.RemoveDevice();
            ASSERT_EQ(host_.AddDevice(), STATUS_SUCCESS);
        }
        ConfigureAndArm(e2e::OnePhraseConfiguration(e2e::kPhrase));
        EXPECT_EQ(uint32_t{VerifyCapture(e2e::Capture(30, 20)).VerifyStatus.Status}, kVerifyStatusDetected);
    }
    host_.RemoveDevice();

    const std::vector<std::string> lines = StatisticsLines();
    ASSERT_EQ(lines.size(), 2u);
    for (const std::string& line : lines) {
        EXPECT_NE(line.find("][-1] Kpd statistics: Time: "), std::string::npos) << line;
        EXPECT_NE(line.find(", Result: 7, "), std::string::npos) << line;
    }
}

// A request refused for speech that ends inside a frame leaves the capture as
// it was: the next request's metadata is the capture's, in the statistics line
// and in the decision to burst (key phrase from 0.6 s to 0.8 s of the second).
TEST_F(DriverHostEndToEndTest, ARefusedRequestLeavesNoMetadataForTheStatisticsOrTheBurst)
{
    const fixtures::TemporaryFolderAsTemp temp(folder_.Path());
    // The control state of the preprocessing engine belongs to the process, so it is cleared to
    // keep earlier tests' contexts out of those read below.
    engine_control::preprocessing::Reset();
    std::string parameters = kParameters;
    for (const auto& [off, on] : {std::pair<std::string, std::string>{"\"LogKpdStatistics\"=dword:00000000",
                                                                      "\"LogKpdStatistics\"=dword:00000001"},
                                  {"\"BurstProcessingMask\"=dword:00000000", "\"BurstProcessingMask\"=dword:00000002"}}) {
        parameters.replace(parameters.find(off), off.size(), on);
    }
    LoadRegistry(parameters);
    StartDriver();
    ConfigureAndArm(e2e::OnePhraseConfiguration(e2e::kPhrase));

    fixtures::VerifyInputBuilder refused;
    // The two requests carry different counters and scores, 111 and 11 against 222 and 22, so that
    // the statistics line shows whose metadata was used.
    refused.metadata.perfCounter = 111;
    refused.metadata.kpScore = 11;
    refused.speech = e2e::Capture(30, 20);
    // Two bytes are one sample of one channel. The second has 128000 bytes; 127998 is no multiple
    // of the 8 bytes that four channels take at one instant.
    refused.speech.resize(refused.speech.size() - 2);
    std::vector<uint8_t> output(sizeof(VerifyStatusRecord));
    EXPECT_EQ(Send(IOCTL_QV_VERIFY, refused.Build(), &output).status, STATUS_INVALID_PARAMETER);

    fixtures::VerifyInputBuilder taken;
    taken.metadata.perfCounter = 222;
    taken.metadata.kpScore = 22;
    // Positions are byte offsets into the capture: 60 frames of 1280 bytes give 76800, and 80 give
    // 102400. They lie apart from the loud frames 30 to 49, so a burst at 60 to 80 can only stem
    // from this metadata.
    taken.metadata.keyPhraseStart = 60 * e2e::kFrameBytes;
    taken.metadata.commandStart = 80 * e2e::kFrameBytes;
    taken.speech = e2e::Capture(30, 20);
    const IoResult answered = Send(IOCTL_QV_VERIFY, taken.Build(), &output);
    EXPECT_EQ(answered.status, STATUS_SUCCESS);
    VerifyStatusRecord record{};
    std::memcpy(&record, output.data(), sizeof(record));
    EXPECT_EQ(uint32_t{record.VerifyStatus.Status}, kVerifyStatusDetected);

    const std::vector<engine_control::preprocessing::ContextRecord> contexts =
        engine_control::preprocessing::Contexts();
    ASSERT_FALSE(contexts.empty());
    ASSERT_EQ(contexts.back().bursts.size(), 1u) << "no burst: the refused request's metadata decided";
    EXPECT_EQ(contexts.back().bursts[0].onset10ms, 60u);
    EXPECT_EQ(contexts.back().bursts[0].end10ms, 80u);
    // The contexts are read while the device exists, the statistics file only once it has been
    // removed.
    host_.RemoveDevice();

    const std::vector<std::string> lines = StatisticsLines();
    // Two requests were sent but one line is expected: the refused one reached no verdict and
    // leaves none.
    ASSERT_EQ(lines.size(), 1u);
    // The comma after the number makes the whole value match, so 2220 would not pass for 222.
    EXPECT_NE(lines[0].find("Time: 222, "), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(", KpScore1: 22, "), std::string::npos) << lines[0];
}

} // namespace
