// The description reader builds the blob the fixture builders build for the
// same configuration, fills the capture format from the capture, and refuses
// a malformed description with a message that says what is wrong.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorane/configuration_blobs.h"
#include "tests/fixtures/config_entry_builder.h"
#include "tests/fixtures/qv_configuration_blob_builder.h"
#include "tests/fixtures/temporary_folder.h"
#include "tests/tools/verify/sample_files.h"
#include "tools/verify/configuration_description.h"
#include "tools/verify/verify_error.h"

namespace {

using verify_test::kHeyQuorane;
using verify_test::kOkQuorane;
using verify_test::SampleBytes;
using verify_tool::CaptureFormat;
using verify_tool::ConfigurationDescription;
using verify_tool::ExitCode;
using verify_tool::VerifyError;

TEST(ConfigurationDescriptionTest, TheSampleBuildsTheBlobOfTheFixtureBuilders)
{
    const ConfigurationDescription description = ConfigurationDescription::Read(verify_test::SamplePath("stand_in.toml"));
    // The arguments are the capture's channel count, the reference count if one was told, and the
    // sample rate. Three channels with one for reference leave the two microphones that
    // StandInBlob sets.
    const CaptureFormat format = description.Complete(3, std::nullopt, 16000);

    // The blobs are compared whole, so the phrases must stand in the description's order:
    // StandInBlob writes the preprocessing entry, then a container for each phrase, then a link
    // marker for each.
    const fixtures::QvConfigurationBlobBuilder expected =
        verify_test::StandInBlob({{kHeyQuorane, "hey_quorane.detector"}, {kOkQuorane, "ok_quorane.detector"}});
    // SampleBytes returns an empty vector for a file it cannot read; the size check stops the test
    // before a blob without detector data is taken as the expected one.
    ASSERT_EQ(SampleBytes("hey_quorane.detector").size(), 16u);
    EXPECT_EQ(description.BuildBlob(format), expected.Build());
}

// Every field of the description lands where the builders put it: flags,
// tag, container width, a preprocessing entry without data (the topology
// file), echo cancellation off, and a phrase's speaker identification.
TEST(ConfigurationDescriptionTest, EveryFieldReachesTheBlob)
{
    fixtures::TemporaryFolder folder;
    // The description below spells out these three GUIDs, so text and constants must change
    // together.
    const GUID vendor = fixtures::TestGuid(1);
    const GUID phrase = fixtures::TestGuid(2);
    const GUID sidVendor = fixtures::TestGuid(3);
    // TOML gives a key to the nearest table header above it, so flags and configuration_tag must
    // come before [capture].
    const std::string text = R"(
flags = ["wav-dumps", "performance-lines"]
configuration_tag = 77
[capture]
microphones = 4
reference = 2
sample_rate = 48000
container_bits = 24
[preprocessing]
vendor = "{51A7E001-1234-5678-9ABC-DEF012345601}"
echo_cancellation = false
[[phrase]]
vendor = "{51A7E001-1234-5678-9ABC-DEF012345601}"
id = "{51A7E002-1234-5678-9ABC-DEF012345602}"
[phrase.speaker_identification]
vendor = "{51A7E003-1234-5678-9ABC-DEF012345603}"
)";
    const ConfigurationDescription description = ConfigurationDescription::Parse(text, folder.Path(), "test");
    // The capture agrees with the description: 4 microphones and 2 reference channels make 6, at
    // the stated rate. A told reference equal to the stated one is accepted.
    const CaptureFormat format = description.Complete(6, std::uint16_t{2}, 48000);

    fixtures::QvConfigurationBlobBuilder expected;
    expected.descriptor.micChannels = 4;
    expected.descriptor.refChannels = 2;
    expected.descriptor.samplesPerSec = 48000;
    expected.descriptor.havePp = 0;
    expected.descriptor.flags = kWovFlagWavDumps | kWovFlagPerformanceLines;
    expected.descriptor.containerBits = 24;
    expected.configurationTag = 77;
    // The order is part of the expectation. The speaker entry has its own vendor but the phrase's
    // id, which ties it to the phrase, while the link marker repeats the wake-word vendor.
    expected.entries = {
        fixtures::ConfigEntryBuilder::Make(Substage::Preprocessing, vendor, GUID_NULL),
        fixtures::ConfigEntryBuilder::Make(Substage::WakeWordContainer, vendor, phrase),
        fixtures::ConfigEntryBuilder::Make(Substage::SpeakerId, sidVendor, phrase),
        fixtures::ConfigEntryBuilder::Make(Substage::LinkMarker, vendor, phrase),
    };
    EXPECT_EQ(description.BuildBlob(format), expected.Build());
}

TEST(ConfigurationDescriptionTest, WhatTheDescriptionLeavesOutComesFromTheCapture)
{
    fixtures::TemporaryFolder folder;
    const std::string phrase = R"(
[preprocessing]
vendor = "{70FC3A9A-D1BE-43F6-972C-62C9062E2607}"
[[phrase]]
vendor = "{70FC3A9A-D1BE-43F6-972C-62C9062E2607}"
id = "{5EEDC0DE-0001-4A51-8000-484559515201}"
)";
    const ConfigurationDescription open = ConfigurationDescription::Parse(phrase, folder.Path(), "test");
    const CaptureFormat format = open.Complete(5, std::uint16_t{2}, 8000);
    EXPECT_EQ(format.microphones, 3u);
    EXPECT_EQ(format.reference, 2u);
    EXPECT_EQ(format.sampleRate, 8000u);
    const CaptureFormat untold = open.Complete(5, std::nullopt, 8000);
    EXPECT_EQ(untold.reference, 1u) << "the system needs a reference channel: one unless told";
    EXPECT_EQ(untold.microphones, 4u);

    const ConfigurationDescription stated =
        ConfigurationDescription::Parse("[capture]\nreference = 1\n" + phrase, folder.Path(), "test");
    try {
        (void)stated.Complete(3, std::uint16_t{2}, 16000);
        FAIL() << "a --reference that disagrees with the description was taken";
    } catch (const VerifyError& error) {
        EXPECT_EQ(error.Code(), ExitCode::Mismatch);
        EXPECT_NE(std::string(error.what()).find("--reference 2"), std::string::npos) << error.what();
    }
    EXPECT_THROW((void)open.Complete(2, std::uint16_t{2}, 16000), VerifyError) << "no microphone left";
}

struct MalformedCase {
    const char* name;
    std::string text;
    // A part of the expected message, searched for anywhere in it.
    const char* message;
};

TEST(ConfigurationDescriptionTest, AMalformedDescriptionIsRefusedWithWhatIsWrong)
{
    const std::string phrase = "[[phrase]]\nvendor = \"{70FC3A9A-D1BE-43F6-972C-62C9062E2607}\"\n"
                               "id = \"{5EEDC0DE-0001-4A51-8000-484559515201}\"\n";
    const MalformedCase cases[] = {
        {"not TOML", "flags = [", "line 1"},
        {"no phrase", "configuration_tag = 1\n", "at least one [[phrase]]"},
        {"misspelt key", phrase + "vendr = \"x\"\n", "unknown key 'vendr'"},
        {"bad GUID", "[[phrase]]\nvendor = \"{70FC3A9A}\"\nid = \"{5EEDC0DE-0001-4A51-8000-484559515201}\"\n",
         "'vendor' is not a GUID"},
        {"missing GUID", "[[phrase]]\nvendor = \"{70FC3A9A-D1BE-43F6-972C-62C9062E2607}\"\n", "'id' is missing"},
        {"phrase twice", phrase + phrase, "given twice"},
        {"unknown flag", "flags = [\"loud\"]\n" + phrase, "wav-dumps"},
        {"container width", "[capture]\ncontainer_bits = 12\n" + phrase, "16, 24 or 32"},
        {"negative count", "[capture]\nreference = -1\n" + phrase, "'reference' must be a whole number"},
        {"no reference channel", "[capture]\nreference = 0\n" + phrase,
         "[capture]: 'reference' 0: the system needs at least one reference channel"},
        {"no preprocessing", phrase, "top level: [preprocessing] is missing"},
        {"wrong type", "[capture]\nmicrophones = \"two\"\n" + phrase, "'microphones' must be a whole number"},
        {"fraction", "[capture]\nsample_rate = 16000.5\n" + phrase, "'sample_rate' must be a whole number"},
        {"float beyond 64 bits", "[capture]\ncontainer_bits = 1e61\n" + phrase,
         "'container_bits' must be a whole number"},
        {"missing data file", phrase + "data = \"no_such.detector\"\n", "cannot read the data file"},
    };
    fixtures::TemporaryFolder folder;
    for (const MalformedCase& malformed : cases) {
        SCOPED_TRACE(malformed.name);
        try {
            (void)ConfigurationDescription::Parse(malformed.text, folder.Path(), "described.toml");
            ADD_FAILURE() << "accepted";
        } catch (const VerifyError& error) {
            EXPECT_EQ(error.Code(), ExitCode::Configuration);
            const std::string message = error.what();
            EXPECT_NE(message.find(malformed.message), std::string::npos) << message;
            EXPECT_EQ(message.rfind("described.toml: ", 0), 0u) << message;
        }
    }
}

} // namespace
