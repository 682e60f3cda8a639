// The diagnostics of the real QuoraneDrv.dll over the stand-in engines,
// through its exports: the Flags of a whole configuration blob switch the WAV
// dumps, and a Reset closes every dump of the stream, so that the files are
// complete on disk without a further request.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "quorane/verify_status.h"
#include "tests/e2e/e2e_scenario.h"
#include "tests/e2e/quorane_module.h"
#include "tests/fixtures/set_armed_record_builder.h"
#include "tests/fixtures/stand_in_configuration.h"
#include "tests/fixtures/temporary_folder.h"

namespace {

// Far beyond what writing a dump on its own thread takes; reached only when
// a dump is never closed.
constexpr std::chrono::seconds kDumpBound{20};

uint16_t U16(const std::vector<uint8_t>& bytes, size_t offset)
{
    return static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

uint32_t U32(const std::vector<uint8_t>& bytes, size_t offset)
{
    return static_cast<uint32_t>(U16(bytes, offset)) | (static_cast<uint32_t>(U16(bytes, offset + 2)) << 16);
}

// A WAV dump as read from disk, its header taken apart field by field.
struct Dump {
    uint16_t channels = 0;
    uint32_t samplesPerSec = 0;
    uint16_t bitsPerSample = 0;
    std::vector<uint8_t> data;
};

constexpr size_t kHeaderBytes = 68;
// The phrase's dumps are named after its GUID text.
const std::string kPhraseText = "{5EEDC0DE-0001-0002-0304-05060708090A}";
// KSDATAFORMAT_SUBTYPE_PCM as it lies in the file.
constexpr uint8_t kPcmSubFormat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                       0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// The dump when the file holds a whole, consistent header and exactly the
// data that its header counts; nothing while it is not (yet) so.
std::optional<Dump> ReadCompleteDump(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (bytes.size() < kHeaderBytes || U32(bytes, 64) != bytes.size() - kHeaderBytes) {
        return std::nullopt;
    }
    Dump dump;
    dump.channels = U16(bytes, 22);
    dump.samplesPerSec = U32(bytes, 24);
    dump.bitsPerSample = U16(bytes, 34);
    const uint16_t blockAlign = U16(bytes, 32);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF") << path;
    EXPECT_EQ(U32(bytes, 4), bytes.size() - 8) << path;
    EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 16), "WAVEfmt ") << path;
    EXPECT_EQ(U32(bytes, 16), 40u) << path;
    EXPECT_EQ(U16(bytes, 20), 0xFFFEu) << path;
    EXPECT_EQ(blockAlign, dump.channels * dump.bitsPerSample / 8) << path;
    EXPECT_EQ(U32(bytes, 28), blockAlign * dump.samplesPerSec) << path;
    EXPECT_EQ(U16(bytes, 36), 22u) << path;
    EXPECT_EQ(U16(bytes, 38), dump.bitsPerSample) << path;
    EXPECT_EQ(std::memcmp(bytes.data() + 44, kPcmSubFormat, sizeof(kPcmSubFormat)), 0) << path;
    EXPECT_EQ(std::string(bytes.begin() + 60, bytes.begin() + 64), "data") << path;
    dump.data.assign(bytes.begin() + kHeaderBytes, bytes.end());
    EXPECT_EQ(dump.data.size() % blockAlign, 0u) << path;
    return dump;
}

// The dump file names in folder, each by the dump name that ends it
// ("det_<time>_<counter>_<name>.wav").
std::map<std::string, std::filesystem::path> DumpsIn(const std::filesystem::path& folder)
{
    std::map<std::string, std::filesystem::path> dumps;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string file = entry.path().filename().string();
        if (file.rfind("det_", 0) != 0 || file.size() < 4 || file.substr(file.size() - 4) != ".wav") {
            continue;
        }
        const std::string stem = file.substr(0, file.size() - 4);
        // The name follows the counter, the seventh number.
        size_t at = 0;
        for (int field = 0; field < 8 && at != std::string::npos; ++field) {
            at = stem.find('_', at + 1);
        }
        dumps[at == std::string::npos ? stem : stem.substr(at + 1)] = entry.path();
    }
    return dumps;
}

struct FlagsCase {
    const char* name;
    uint8_t flags;
    bool dumps;
};

void PrintTo(const FlagsCase& test, std::ostream* out)
{
    *out << test.name;
}

class DiagnosticsEndToEndTest : public ::testing::TestWithParam<FlagsCase> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(module_.Loaded()) << module_.Error();
        // The temporary folder is read when the library initialises.
        module_.Initialize();
        initialized_ = true;
    }
    void TearDown() override
    {
        if (initialized_) {
            module_.Cleanup();
        }
        ::umask(previousUmask_);
    }

    void ConfigureAndArm(uint8_t flags)
    {
        fixtures::WovFormatDescriptorBuilder descriptor;
        descriptor.micChannels = e2e::kMicChannels;
        descriptor.refChannels = e2e::kRefChannels;
        descriptor.flags = flags;
        const std::vector<uint8_t> configuration = fixtures::StandInConfiguration(descriptor, {e2e::kPhrase});
        ASSERT_EQ(module_.UpdateQvConfiguration(configuration.data(), configuration.size()), STATUS_SUCCESS);
        const std::vector<uint8_t> arm = fixtures::SetArmedRecordBuilder{}.Build();
        ASSERT_EQ(module_.SetArmed(arm.data(), arm.size()), STATUS_SUCCESS);
    }

    uint32_t VerifyStatusOf(const std::vector<uint8_t>& speech)
    {
        const std::vector<uint8_t> request = e2e::VerifyRequest(speech);
        VerifyStatusRecord record{};
        uint64_t bytes = 0;
        EXPECT_EQ(module_.Verify(request.data(), request.size(), reinterpret_cast<uint8_t*>(&record), sizeof(record),
                                 &bytes),
                  STATUS_SUCCESS);
        return record.VerifyStatus.Status;
    }

    // The named dumps once each is complete on disk; those that are not by the bound are missing.
    std::map<std::string, Dump> WaitForDumps(const std::vector<std::string>& names)
    {
        const auto deadline = std::chrono::steady_clock::now() + kDumpBound;
        std::map<std::string, Dump> complete;
        while (complete.size() < names.size() && std::chrono::steady_clock::now() < deadline) {
            const auto files = DumpsIn(folder_.Path());
            for (const std::string& name : names) {
                const auto file = files.find(name);
                if (complete.count(name) == 0 && file != files.end()) {
                    if (auto dump = ReadCompleteDump(file->second)) {
                        complete[name] = *dump;
                        EXPECT_EQ(::stat(file->second.c_str(), &info_), 0);
                        EXPECT_EQ(info_.st_mode & 0777, 0600u) << name << ": the dump is its owner's alone";
                    }
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return complete;
    }

    const mode_t previousUmask_ = ::umask(0);
    fixtures::TemporaryFolder folder_;
    const fixtures::TemporaryFolderAsTemp temp_{folder_.Path()};
    e2e::QuoraneModule module_;
    bool initialized_ = false;
    struct stat info_ {};
};

// One request and a Reset: with bit 0 the Reset leaves the request's speech
// as the RAW dump and the phrase's engine input as its _PP and _REF dumps,
// each with its final header; without it, no dump is ever written.
TEST_P(DiagnosticsEndToEndTest, TheBlobsFlagsDecideTheDumpsThatAResetCloses)
{
    ConfigureAndArm(GetParam().flags);
    const std::vector<uint8_t> speech = e2e::Capture(30, 20);
    EXPECT_EQ(VerifyStatusOf(speech), kVerifyStatusDetected);
    EXPECT_TRUE(DumpsIn(folder_.Path()).empty()) << "nothing reaches the disk while the dumps are open";
    module_.Reset();

    if (!GetParam().dumps) {
        // Cleanup ends every writer the library made: any dump would be on disk.
        module_.Cleanup();
        initialized_ = false;
        EXPECT_TRUE(DumpsIn(folder_.Path()).empty());
        return;
    }
    const std::string& phrase = kPhraseText;
    const auto dumps = WaitForDumps({"RAW", phrase + "_PP", phrase + "_REF"});
    ASSERT_EQ(dumps.count("RAW"), 1u) << "the request's capture";
    ASSERT_EQ(dumps.count(phrase + "_PP"), 1u) << "the engine's primary input";
    ASSERT_EQ(dumps.count(phrase + "_REF"), 1u) << "the engine's reference input";

    const Dump& raw = dumps.at("RAW");
    EXPECT_EQ(raw.channels, e2e::kMicChannels + e2e::kRefChannels);
    EXPECT_EQ(raw.samplesPerSec, 16000u);
    EXPECT_EQ(raw.bitsPerSample, 16u);
    EXPECT_TRUE(raw.data == speech) << "RAW holds " << raw.data.size() << " bytes for " << speech.size();

    // The engine took its input in pairs: as many frames of each.
    const Dump& primary = dumps.at(phrase + "_PP");
    const Dump& reference = dumps.at(phrase + "_REF");
    EXPECT_EQ(reference.channels, e2e::kRefChannels);
    ASSERT_GT(primary.data.size(), 0u);
    EXPECT_EQ(primary.data.size() / (primary.channels * primary.bitsPerSample / 8),
              reference.data.size() / (reference.channels * reference.bitsPerSample / 8));
}

INSTANTIATE_TEST_SUITE_P(Flags, DiagnosticsEndToEndTest,
                         ::testing::Values(FlagsCase{"DumpsOn", 0x01, true}, FlagsCase{"None", 0x00, false},
                                           FlagsCase{"ArmAndTimingOnly", 0x06, false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
