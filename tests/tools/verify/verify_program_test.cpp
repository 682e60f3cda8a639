// quorane-verify run as a user runs it: over the sample captures both hosts
// return the same record, and every kind of bad input ends with its message
// on standard error and its exit code.
#include <gtest/gtest.h>

#include <sndfile.hh>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "quorane/verify_status.h"
#include "tests/fixtures/qv_configuration_blob_builder.h"
#include "tests/fixtures/temporary_folder.h"
#include "tests/tools/verify/program_run.h"
#include "tests/tools/verify/sample_files.h"
#include "tools/common/tool_exit_code.h"
#include "tools/verify/verify_error.h"

namespace {

using verify_test::kHeyQuorane;
using verify_test::kStandInVendor;
using verify_test::ProgramRun;
using verify_test::RecordOf;
using verify_test::SamplePath;
using verify_tool::ExitCode;

// The test framework builds a new fixture object for each test, so every test has a folder of its
// own, while the runs within one test share it.
class VerifyProgramTest : public ::testing::Test {
protected:
    // Hands the test's folder to the helper together with the arguments, so that all the runs of a
    // test work with the same folder.
    ProgramRun RunProgram(const std::vector<std::string>& arguments)
    {
        return verify_test::RunVerifyProgram(arguments, folder_.Path());
    }

    // Stores the bytes unchanged (binary mode) and returns the full path, ready to stand on a
    // command line. The stream is closed when the function returns, so a program started
    // afterwards reads the complete file. Using a name twice in one test replaces the earlier
    // file.
    std::string WriteFile(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        const std::filesystem::path path = folder_.Path() / name;
        std::ofstream file(path, std::ios::binary);
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }

    // One phrase of the sample's detector over the preprocessing stand-in, as
    // a client's blob.
    static fixtures::QvConfigurationBlobBuilder OnePhraseBlob()
    {
        return verify_test::StandInBlob({{kHeyQuorane, "hey_quorane.detector"}});
    }

    // Paths returned by WriteFile lie in here, so they are good only as long as the fixture lives.
    fixtures::TemporaryFolder folder_;
};

// One input that is given to both hosts, with the outcome expected of either.
struct HostCase {
    const char* name;
    bool blobFile; // the one-phrase blob instead of the sample description
    const char* capture;
    // Compared with the status field inside the record, not with the program's exit code, which is
    // 0 for a rejection too.
    uint32_t status;
};

// Runs each case once per host and compares the two records byte for byte. Only then are single
// fields looked at, and in one record, since equality carries the findings over to the other.
TEST_F(VerifyProgramTest, BothHostsReturnTheSameRecordOverTheSamples)
{
    const std::string blob = WriteFile("one_phrase.blob", OnePhraseBlob().Build());
    const std::string description = SamplePath("stand_in.toml").string();
    // The two loud cases differ in their configuration alone: a blob with one phrase, then the
    // description with two. Both must name the same phrase.
    const HostCase cases[] = {
        {"detection", true, "loud_key_phrase.wav", kVerifyStatusDetected},
        {"rejection", false, "quiet_speech.wav", kVerifyStatusStreamEnd},
        {"two phrases", false, "loud_key_phrase.wav", kVerifyStatusDetected},
    };
    for (const HostCase& run : cases) {
        SCOPED_TRACE(run.name);
        // These arguments follow the host option in both command lines, so the host's name is the
        // one thing that differs between the two runs.
        const std::vector<std::string> common = {"--json", "--config", run.blobFile ? blob : description,
                                                 SamplePath(run.capture).string()};
        std::vector<std::string> library = {"--host", "library"};
        library.insert(library.end(), common.begin(), common.end());
        std::vector<std::string> driver = {"--host", "driver"};
        driver.insert(driver.end(), common.begin(), common.end());

        const ProgramRun throughLibrary = RunProgram(library);
        ASSERT_EQ(throughLibrary.exitCode, 0) << throughLibrary.err;
        const ProgramRun throughDriver = RunProgram(driver);
        ASSERT_EQ(throughDriver.exitCode, 0) << throughDriver.err;

        const std::vector<uint8_t> record = RecordOf(throughLibrary);
        // An assertion rather than an expectation, because the memcpy below reads exactly this
        // many bytes from the vector.
        ASSERT_EQ(record.size(), sizeof(VerifyStatusRecord)) << throughLibrary.out;
        // The comparison takes in the whole record, including the fields that are not examined one
        // by one below.
        EXPECT_EQ(RecordOf(throughDriver), record);

        VerifyStatusRecord fields{};
        std::memcpy(&fields, record.data(), sizeof(fields));
        // The record is 58 bytes long, which is no multiple of four, so its fields are packed. The
        // checks take their arguments by reference, which a packed field does not allow; hence the
        // value made here and the two GUID copies below.
        EXPECT_EQ(uint32_t{fields.VerifyStatus.Status}, run.status);
        const GUID vendor = fields.DetectedVaId;
        const GUID phrase = fields.DetetedVaPhraseId;
        EXPECT_EQ(vendor, kStandInVendor);
        // The loud phrase is long enough for "hey quorane" only; quiet speech
        // ends the stream of the first phrase as well.
        EXPECT_EQ(phrase, kHeyQuorane);
        // Positions count steps of 10 ms: audio that begins at 300 ms gives a start of 30, with
        // one step of tolerance, and a phrase of 200 ms gives exactly 20 steps between start and
        // end. The positions of a rejection are not checked.
        if (run.status == kVerifyStatusDetected) {
            // 300 ms of loud audio from 300 ms on; "hey quorane" takes 200 ms.
            EXPECT_GE(uint32_t{fields.VerifyStatus.KeyphraseStart}, 30u);
            EXPECT_LE(uint32_t{fields.VerifyStatus.KeyphraseStart}, 31u);
            EXPECT_EQ(fields.VerifyStatus.KeyphraseEnd - fields.VerifyStatus.KeyphraseStart, 20u);
        }
    }
}

// Three runs give none, all four and one of the metadata options. The record is looked for on
// standard output, the note on the defaults on standard error.
TEST_F(VerifyProgramTest, TheTextRecordNamesTheVerdictAndTheMetadataDefaultsUsed)
{
    // No metadata option is given here, so the note has to list all four with the values that were
    // put in.
    const ProgramRun run = RunProgram({"--config", SamplePath("stand_in.toml").string(),
                                SamplePath("loud_key_phrase.wav").string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("verdict: detected (status 7)"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("phrase: {5EEDC0DE-0001-4A51-8000-484559515201}"), std::string::npos) << run.out;
    // The status is the record's first field, stored low byte first: 7 becomes 07 00 00 00.
    EXPECT_NE(run.out.find("record (58 bytes): 07 00 00 00"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("--keyphrase-begin 0, --keyphrase-end 100 (the end of the capture), --kp-score 0, "
                           "--sv-score 0"),
              std::string::npos)
        << run.err;

    // With all four options given there must be no note at all. The score of -12 also shows that a
    // value with a leading minus is taken as a number and not as another option.
    const ProgramRun given = RunProgram({"--keyphrase-begin", "30", "--keyphrase-end", "60", "--kp-score", "-12",
                                  "--sv-score", "300", "--config", SamplePath("stand_in.toml").string(),
                                  SamplePath("loud_key_phrase.wav").string()});
    ASSERT_EQ(given.exitCode, 0) << given.err;
    EXPECT_EQ(given.err.find("defaults"), std::string::npos) << given.err;
    // Only the end is given, so the note lists the other three. The searched text has --kp-score
    // directly after --keyphrase-begin, so it would not be found if the given end were listed
    // between them.
    const ProgramRun partly = RunProgram({"--keyphrase-end", "60", "--config", SamplePath("stand_in.toml").string(),
                                   SamplePath("loud_key_phrase.wav").string()});
    ASSERT_EQ(partly.exitCode, 0) << partly.err;
    EXPECT_NE(partly.err.find("metadata defaults used: --keyphrase-begin 0, --kp-score 0, --sv-score 0"),
              std::string::npos)
        << partly.err;
}

// One way to store a sample's audio again, and the host that reads the result.
struct CaptureCase {
    const char* name;
    // A suffix and not a whole name: "loud_key_phrase" with "_float.wav" becomes
    // "loud_key_phrase_float.wav".
    const char* file;
    int format; // libsndfile's major and sample format
    const char* host;
};

// The sample in another container or sample format holds the same audio,
// so it gives the record of the 16-bit WAV: float samples (full scale ±1.0)
// are scaled to the integer range, neither truncated to 0 nor scaled by the
// capture's peak.
TEST_F(VerifyProgramTest, ACaptureInAnotherFormatGivesTheRecordOfItsWav)
{
    const std::string description = SamplePath("stand_in.toml").string();
    // The last case has the suffix of the second, so it writes that file anew with the same
    // content and differs only in the host.
    const CaptureCase cases[] = {
        {"16-bit FLAC", ".flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "library"},
        {"32-bit float WAV", "_float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, "library"},
        {"64-bit float WAV", "_double.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, "library"},
        {"32-bit float WAV, driver", "_float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, "driver"},
    };
    // The quiet capture stays quiet: a float capture is not scaled by its peak.
    for (const std::string source : {"loud_key_phrase", "quiet_speech"}) {
        SndfileHandle wav(SamplePath(source + ".wav").string());
        ASSERT_EQ(wav.error(), SF_ERR_NO_ERROR);
        // Samples of all channels lie interleaved in one buffer, so it needs frames times channels
        // elements; readf and writef count in frames.
        std::vector<short> samples(static_cast<size_t>(wav.frames()) * static_cast<size_t>(wav.channels()));
        ASSERT_EQ(wav.readf(samples.data(), wav.frames()), wav.frames());
        // The record every copy is measured against. It is taken once per source and without
        // --host, from the WAV as it stands.
        const ProgramRun fromWav = RunProgram({"--json", "--config", description, SamplePath(source + ".wav").string()});
        // Without this check, two runs that both printed no record could pass as equal further
        // down.
        ASSERT_EQ(RecordOf(fromWav).size(), sizeof(VerifyStatusRecord));
        for (const CaptureCase& capture : cases) {
            SCOPED_TRACE(source + ", " + capture.name);
            const std::string path = (folder_.Path() / (source + capture.file)).string();
            {
                // The handle lives in a block of its own: its destructor closes the file and
                // completes the header, which has to happen before the program opens it.
                SndfileHandle out(path, SFM_WRITE, capture.format, wav.channels(), wav.samplerate());
                ASSERT_EQ(out.error(), SF_ERR_NO_ERROR);
                // The mask strips the container from the format, so that FLAC with 16-bit samples
                // compares equal to the plain sample format. Such a file takes the integers
                // directly, the others need them scaled first.
                if ((capture.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16) {
                    ASSERT_EQ(out.writef(samples.data(), wav.frames()), wav.frames());
                } else {
                    // Full scale is ±1.0: each 16-bit sample s becomes s / 32768, exactly.
                    std::vector<double> scaled(samples.begin(), samples.end());
                    // For example, -32768 becomes -1.0 and 16384 becomes 0.5. Dividing by a power
                    // of two loses nothing, and a 32-bit float holds every such value as well, so
                    // any difference in the record comes from the reading side.
                    for (double& sample : scaled) {
                        sample /= 32768.0;
                    }
                    ASSERT_EQ(out.writef(scaled.data(), wav.frames()), wav.frames());
                }
            }
            const ProgramRun run = RunProgram({"--json", "--host", capture.host, "--config", description, path});
            ASSERT_EQ(run.exitCode, 0) << run.err;
            EXPECT_EQ(RecordOf(run), RecordOf(fromWav)) << run.out;
        }
    }
}

// One faulty command line with the exit code and the words it must end with.
struct BadInputCase {
    const char* name;
    std::vector<std::string> arguments;
    ExitCode exitCode;
    // A part of the message is enough; it may stand anywhere on standard error.
    const char* message;
};

// Prepares one faulty file per kind of fault, each made from a valid blob by changing a single
// value where a blob is needed at all, and then runs all the cases through the same three checks.
TEST_F(VerifyProgramTest, BadInputGetsItsMessageAndExitCode)
{
    const std::string description = SamplePath("stand_in.toml").string();
    const std::string loud = SamplePath("loud_key_phrase.wav").string();
    fixtures::QvConfigurationBlobBuilder lying = OnePhraseBlob();
    lying.recordAreaLength = 56; // shorter than its first record
    const std::string lyingBlob = WriteFile("lying.blob", lying.Build());
    fixtures::QvConfigurationBlobBuilder fourChannels = OnePhraseBlob();
    // Two microphones and two reference channels make four, against the three channels of the
    // sample.
    fourChannels.descriptor.refChannels = 2;
    const std::string fourChannelBlob = WriteFile("four.blob", fourChannels.Build());
    const std::string shortBlob = WriteFile("short.blob", {1, 2, 3});
    // The text "[[p" opens a table header and never closes it, so the parser stops on the first
    // line.
    const std::string malformed = WriteFile("malformed.toml", {'[', '[', 'p'});
    fixtures::QvConfigurationBlobBuilder slower = OnePhraseBlob();
    slower.descriptor.samplesPerSec = 8000;
    const std::string slowerBlob = WriteFile("slower.blob", slower.Build());

    // Each case breaks one thing and leaves the rest valid, so that no other check can answer
    // first. The position past any stream, for instance, has an end one higher than its begin,
    // which satisfies the order check and leaves only the range to complain about. The lying blob
    // runs through both hosts because the system's own status must come out in the same words from
    // either.
    const BadInputCase cases[] = {
        {"missing capture", {"--config", description, "/no/such/capture.wav"}, ExitCode::Capture,
         "capture /no/such/capture.wav: no such file"},
        {"not audio", {"--config", description, description}, ExitCode::Capture, "not an audio file"},
        {"channels", {"--config", fourChannelBlob, loud}, ExitCode::Mismatch,
         "the capture has 3 channels, the configuration expects 4 (2 microphones, 2 reference)"},
        {"sample rate", {"--config", slowerBlob, loud}, ExitCode::Mismatch,
         "the capture is sampled at 16000 Hz, the configuration expects 8000 Hz"},
        {"reference count", {"--reference", "2", "--config", description, loud}, ExitCode::Mismatch,
         "--reference 2 does not match the configuration's 1 reference channel"},
        {"missing description", {"--config", "/no/such.toml", loud}, ExitCode::Configuration,
         "configuration /no/such.toml: cannot be read"},
        {"malformed description", {"--config", malformed, loud}, ExitCode::Configuration, "line 1"},
        {"blob without format", {"--config", shortBlob, loud}, ExitCode::Configuration,
         "3 bytes hold no capture format"},
        {"system status, library", {"--config", lyingBlob, loud}, ExitCode::System,
         "UpdateQvConfiguration failed: 0xC0000001 STATUS_UNSUCCESSFUL"},
        {"system status, driver", {"--host", "driver", "--config", lyingBlob, loud}, ExitCode::System,
         "UpdateQvConfiguration failed: 0xC0000001 STATUS_UNSUCCESSFUL"},
        {"unknown host", {"--host", "kernel", "--config", description, loud}, ExitCode::Usage, "kernel"},
        {"no capture", {"--config", description}, ExitCode::Usage, "capture is required"},
        {"begin after end", {"--keyphrase-begin", "9", "--keyphrase-end", "3", "--config", description, loud},
         ExitCode::Usage, "--keyphrase-begin 9 lies after --keyphrase-end 3"},
        {"position past any stream",
         {"--keyphrase-begin", "20000000000000000", "--keyphrase-end", "20000000000000001", "--config", description,
          loud},
         ExitCode::Usage, "--keyphrase-begin 20000000000000000 lies beyond any capture stream"},
    };
    for (const BadInputCase& bad : cases) {
        SCOPED_TRACE(bad.name);
        const ProgramRun run = RunProgram(bad.arguments);
        EXPECT_EQ(run.exitCode, static_cast<int>(bad.exitCode)) << run.err;
        EXPECT_NE(run.err.find(bad.message), std::string::npos) << run.err;
        // A refused run prints nothing on standard output, so nobody reading it can take a part of
        // the output for a record.
        EXPECT_TRUE(run.out.empty()) << run.out;
    }
}

// Covers the options that print and end the run, then a traced run that goes on to its verdict.
TEST_F(VerifyProgramTest, VersionHelpAndTracePrintWhatTheToolSays)
{
    const ProgramRun version = RunProgram({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    // The expected text comes from the function the tools share, so a new interface version needs
    // no change here.
    EXPECT_EQ(version.out, tool_common::VersionText("quorane-verify") + "\n");

    const ProgramRun help = RunProgram({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    // The exit codes are compared as one full sentence up to its line end, so a code added,
    // dropped or reworded shows up. The other texts are fragments; "(1 to 65535" is left open
    // because more may follow the number.
    for (const char* text :
         {"Exit codes: 0 done, 1 internal error, 2 command line, 3 capture file, 4 configuration, data or registry "
          "file, 5 capture and configuration disagree, 6 the system cannot be loaded or initialised, 7 the system "
          "answered a request with a failure status.\n",
          tool_common::kEnvironmentHelp, "(-32768 to 32767)", "(0 to 65535)", "(1 to 65535", "--registry FILE",
          "--trace LEVEL[:FLAGS]"}) {
        EXPECT_NE(help.out.find(text), std::string::npos) << text << "\n" << help.out;
    }

    // --trace prints the system's messages of that level as they come, and
    // the record still follows.
    const ProgramRun traced = RunProgram({"--trace", "4:0x1", "--config", SamplePath("stand_in.toml").string(),
                                          SamplePath("loud_key_phrase.wav").string()});
    ASSERT_EQ(traced.exitCode, 0) << traced.err;
    // The leading line break requires the trace message to begin a line, after something that was
    // printed before it.
    EXPECT_NE(traced.err.find("\ntrace: QvControl::Verify: entry"), std::string::npos) << traced.err;
    EXPECT_NE(traced.out.find("verdict: detected (status 7)"), std::string::npos) << traced.out;
}

TEST_F(VerifyProgramTest, ADescriptionIsKnownByItsExtensionInAnyCase)
{
    // Neither spelling is the plain lower-case one that the other tests use.
    for (const char* name : {"upper.TOML", "mixed.Toml"}) {
        SCOPED_TRACE(name);
        const std::filesystem::path description = folder_.Path() / name;
        std::filesystem::copy_file(SamplePath("stand_in.toml"), description);
        // The description leaves the samples folder, so its data files are copied beside it. The
        // second round finds them already there, which skip_existing accepts instead of failing.
        for (const char* data : {"stand_in_preprocessing.txt", "hey_quorane.detector", "ok_quorane.detector"}) {
            std::filesystem::copy_file(SamplePath(data), folder_.Path() / data,
                                       std::filesystem::copy_options::skip_existing);
        }
        const ProgramRun run =
            RunProgram({"--config", description.string(), SamplePath("loud_key_phrase.wav").string()});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        // A verdict shows that the file was really read as a description.
        EXPECT_NE(run.out.find("verdict: detected (status 7)"), std::string::npos) << run.out;
    }
}

} // namespace
