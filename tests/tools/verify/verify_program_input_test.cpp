// Input that once hung, aborted or misled quorane-verify: files that are no
// regular file or too large, a FLAC header claiming more frames than it
// holds, numbers beyond their fields, a capture longer than the capture ring,
// a deploy folder without a library the system loads when it initialises or
// with a FIFO in its place,
// and a failure inside the system that the system's trace explains. Each
// ends with its exit code and a message that says what is wrong.
#include <gtest/gtest.h>

#include <sndfile.hh>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fixtures/output_folder.h"
#include "tests/fixtures/temporary_folder.h"
#include "tests/tools/verify/program_run.h"
#include "tests/tools/verify/sample_files.h"
#include "tools/common/tool_exit_code.h"

namespace {

using tool_common::ExitCode;
using verify_test::ProgramPlace;
using verify_test::ProgramRun;
using verify_test::SamplePath;

// Builds each input file and deploy folder in one temporary folder, and runs the program on them.
// The writer methods return the path of what they wrote as text, ready to use as a command-line
// argument, and the deploy folder methods return a path for ProgramPlace. GoogleTest makes a new
// fixture object for each test, so names need to be unique only within one test.
class VerifyProgramInputTest : public ::testing::Test {
protected:
    std::filesystem::path In(const std::string& name) const
    {
        return folder_.Path() / name;
    }

    // Binary mode keeps the bytes as given, so sizes and line numbers worked out from the text
    // hold for the file too. The temporary stream is closed at the end of its statement, so the
    // file is complete before its path is handed out.
    std::string WriteText(const std::string& name, const std::string& text) const
    {
        std::ofstream(In(name), std::ios::binary) << text;
        return In(name).string();
    }

    // Nothing here opens the FIFO for writing, so a plain blocking open for reading would wait
    // without end. A run given this path ends only if the program looks at the kind of file before
    // opening it, or opens it without blocking.
    std::string MakeFifo(const std::string& name) const
    {
        EXPECT_EQ(mkfifo(In(name).c_str(), 0600), 0) << std::strerror(errno);
        return In(name).string();
    }

    // A file of that size that takes no room on disk.
    std::string MakeSparse(const std::string& name, uintmax_t size) const
    {
        // resize_file needs a file that exists, so one byte is written first. Growing it then
        // leaves a hole that reads as zeros.
        std::ofstream(In(name), std::ios::binary).put('\0');
        std::filesystem::resize_file(In(name), size);
        return In(name).string();
    }

    // The sample description with its data files named by absolute path, so
    // that it can live in the test's folder; edits replace texts in it.
    std::string WriteDescription(const std::string& name,
                                 const std::vector<std::pair<std::string, std::string>>& edits = {}) const
    {
        // The data file names are made absolute before the edits are applied. An edit that aims at
        // a data file must therefore search for its absolute path, as the callers do with
        // SamplePath, and not for the bare name in the sample.
        std::string text = verify_test::ReadText(SamplePath("stand_in.toml"));
        // ASSERT_NE returns from the function it stands in and so needs one that returns void,
        // which this lambda does and WriteDescription does not. A text that is not found fails the
        // test, but only this one replacement is skipped. Only the first occurrence is replaced,
        // so a text that occurs more than once needs enough context to pick the right one.
        const auto replace = [&text](const std::string& from, const std::string& to) {
            const size_t at = text.find(from);
            ASSERT_NE(at, std::string::npos) << from;
            text.replace(at, from.size(), to);
        };
        for (const char* data : {"stand_in_preprocessing.txt", "hey_quorane.detector", "ok_quorane.detector"}) {
            replace(verify_test::InQuotes(data), verify_test::InQuotes(SamplePath(data).string()));
        }
        for (const auto& [from, to] : edits) {
            replace(from, to);
        }
        return WriteText(name, text);
    }

    // The sample description with phrases added up to `phrases` in all, each
    // of the sample's detector under an id of its own, then filled with a
    // comment up to `bytes` when given.
    std::string WritePhrases(const std::string& name, size_t phrases, size_t bytes = 0) const
    {
        // The description is written under the final name, read back and later overwritten by the
        // extended text, so only one file remains.
        std::string text = verify_test::ReadText(WriteDescription(name));
        const std::string data = verify_test::InQuotes(SamplePath("hey_quorane.detector").string());
        // Counting starts at 2 for the two phrases the sample already has. With phrases = 257 the
        // loop runs for 2 to 256 and adds 255 entries. The counter also forms the last twelve hex
        // digits of the id, so 256 gives 000000000100 and no two added ids are alike.
        for (size_t i = 2; i < phrases; ++i) {
            char id[64];
            std::snprintf(id, sizeof(id), "{5EEDC0DE-1000-4A51-8000-%012zX}", i);
            text += "[[phrase]]\nvendor = \"{70FC3A9A-D1BE-43F6-972C-62C9062E2607}\"\nid = \"";
            text += id;
            text += "\"\ndata = ";
            text += data;
            text += "\n";
        }
        if (bytes != 0) {
            // Appended piece by piece: GCC at -O3 warns falsely of overlapping
            // copies in a concatenation of temporaries.
            EXPECT_LT(text.size() + 2, bytes);
            // The filler is '#', the dashes and a newline, so two bytes are taken off for the
            // first and last and the file comes out at exactly `bytes`. The condition keeps the
            // unsigned subtraction from wrapping to a huge length when the text is already too
            // long. The check above has then failed the test.
            const size_t fill = bytes > text.size() + 2 ? bytes - text.size() - 2 : 0;
            text += '#';
            text.append(fill, '-');
            text += '\n';
        }
        return WriteText(name, text);
    }

    // The loud sample, frames times over (looping), as a 16-bit WAV.
    std::string WriteLongCapture(const std::string& name, sf_count_t frames) const
    {
        SndfileHandle sample(SamplePath("loud_key_phrase.wav").string());
        // A frame holds one sample for each channel, and readf and writef count in frames. The
        // buffer therefore needs frames times channels elements.
        std::vector<short> samples(static_cast<size_t>(sample.frames() * sample.channels()));
        sample.readf(samples.data(), sample.frames());
        SndfileHandle out(In(name).string(), SFM_WRITE, SF_FORMAT_WAV | SF_FORMAT_PCM_16, sample.channels(),
                          sample.samplerate());
        for (sf_count_t written = 0; written < frames;) {
            // The last block is cut to what is still missing. If the sample has 16000 frames,
            // 160001 frames take ten full blocks and one of a single frame, while 159 frames take
            // one short block. Each block starts again at the beginning of the sample.
            const sf_count_t block = std::min<sf_count_t>(frames - written, sample.frames());
            out.writef(samples.data(), block);
            written += block;
        }
        return In(name).string();
    }

    // The loud sample as a FLAC whose stream header claims claimedFrames:
    // the total-samples field, the low 36 bits of the eight bytes at offset
    // 18 (after "fLaC", the block header and the four size fields).
    std::string WriteLyingFlac(const std::string& name, uint64_t claimedFrames) const
    {
        SndfileHandle sample(SamplePath("loud_key_phrase.wav").string());
        std::vector<short> samples(static_cast<size_t>(sample.frames() * sample.channels()));
        sample.readf(samples.data(), sample.frames());
        {
            // The inner scope closes the encoder before the header is patched. Closing completes
            // the stream and its header, so a handle still open could write the true frame count
            // over the false one.
            SndfileHandle out(In(name).string(), SFM_WRITE, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, sample.channels(),
                              sample.samplerate());
            out.writef(samples.data(), sample.frames());
        }
        // Opening for both reading and writing keeps the file's content, where output alone would
        // truncate it.
        std::fstream file(In(name), std::ios::binary | std::ios::in | std::ios::out);
        uint8_t field[8] = {};
        file.seekg(18);
        file.read(reinterpret_cast<char*>(field), sizeof(field));
        // The field is stored with its highest byte first, so each step moves the earlier bytes up
        // by eight bits. This gives the same number on a machine of either byte order.
        uint64_t bits = 0;
        for (const uint8_t byte : field) {
            bits = (bits << 8) | byte;
        }
        // The upper 28 bits hold the sample rate, channel count and sample width and must stay as
        // they are, or the file would fail for another reason. claimedFrames has to be below 2^36,
        // since higher bits would spill into them. For 2^31 the last four bytes become 80 00 00 00
        // and the low half of the byte before them becomes 0.
        bits = (bits & ~((uint64_t{1} << 36) - 1)) | claimedFrames;
        for (int i = 7; i >= 0; --i) {
            field[i] = static_cast<uint8_t>(bits);
            bits >>= 8;
        }
        // Reading moved the file position to 26, and a file stream has a single position for both
        // directions. Seeking back puts the bytes where they came from and is also required
        // between a read and a write.
        file.seekp(18);
        file.write(reinterpret_cast<const char*>(field), sizeof(field));
        return In(name).string();
    }

    // The build's deploy folder again, linked file by file, without one file.
    std::filesystem::path DeployFolderWithout(const std::string& missing,
                                              const std::string& folderName = "deploy_without_") const
    {
        // The folder's name follows from the missing file alone, so a caller can name a folder
        // made earlier through In without building it again.
        const std::filesystem::path deploy = In(folderName + missing);
        fixtures::LinkOutputFolderWithout(deploy, missing);
        return deploy;
    }

    // The same with a FIFO of that name in the file's place.
    std::filesystem::path DeployFolderWithFifoAs(const std::string& library) const
    {
        // The file has to be left out first, because mkfifo fails on a name that exists. The other
        // prefix keeps this folder apart from the one that merely lacks the same library, as both
        // kinds are made for WakeWordEngine.dll in one test.
        const std::filesystem::path deploy = DeployFolderWithout(library, "deploy_with_fifo_as_");
        EXPECT_EQ(mkfifo((deploy / library).c_str(), 0600), 0) << std::strerror(errno);
        return deploy;
    }

    ProgramRun Run(const std::vector<std::string>& arguments, const ProgramPlace& place = {}) const
    {
        return verify_test::RunVerifyProgram(arguments, folder_.Path(), place);
    }

    fixtures::TemporaryFolder folder_;
};

// One row of the table of bad inputs. The constructor lets a row leave out its place, which most
// rows do.
struct InputCase {
    InputCase(const char* name, std::vector<std::string> arguments, ExitCode exitCode, std::string message,
              ProgramPlace place = {})
        : name(name), arguments(std::move(arguments)), exitCode(exitCode), message(std::move(message)),
          place(std::move(place))
    {
    }

    // Only the pointer is kept, so the name must outlive the row. String literals do.
    const char* name;
    std::vector<std::string> arguments;
    ExitCode exitCode;
    std::string message; // found on standard error
    ProgramPlace place;
};

// All files are made first, then the table of cases is built and each row is run. The runs that
// need an address space limit, and the one that has to succeed, follow separately because their
// checks differ from those of the table.
TEST_F(VerifyProgramInputTest, EveryBadInputEndsWithItsExitCodeAndMessage)
{
    const std::string description = WriteDescription("stand_in.toml");
    const std::string loud = SamplePath("loud_key_phrase.wav").string();
    const std::string fifo = MakeFifo("fifo");
    const std::string folder = folder_.Path().string();
    // One byte over the limit: 256 MiB is 268435456 bytes and the file has 268435457, the number
    // the message must show. The registry file below does the same for 64 MiB with 67108865 bytes.
    const std::string bigBlob = MakeSparse("big.blob", (uintmax_t{256} << 20) + 1);
    const std::string bigData = MakeSparse("big.detector", (uintmax_t{256} << 20) + 1);
    const std::string bigRegistry = MakeSparse("big.reg", (uintmax_t{64} << 20) + 1);
    // The path is searched for without its quotes, which stay around the replacement. Its first
    // occurrence belongs to the first phrase, hence the "[[phrase]] 1" in the expected message.
    const std::string fifoData = WriteDescription("fifo_data.toml", {{SamplePath("hey_quorane.detector").string(), fifo}});
    const std::string bigDataDescription =
        WriteDescription("big_data.toml", {{SamplePath("hey_quorane.detector").string(), bigData}});
    const std::string folderData =
        WriteDescription("folder_data.toml", {{SamplePath("hey_quorane.detector").string(), folder}});
    // The vendor's GUID also stands in the [preprocessing] table. Including the start of the id on
    // the next line limits the edit to the phrase with that id, so preprocessing keeps a vendor
    // that has a library.
    const std::string unknownVendor = WriteDescription(
        "unknown_vendor.toml", {{"vendor = \"{70FC3A9A-D1BE-43F6-972C-62C9062E2607}\"\nid = \"{5EEDC0DE-0001",
                                 "vendor = \"{0BADC0DE-D1BE-43F6-972C-62C9062E2607}\"\nid = \"{5EEDC0DE-0001"}});
    const std::string malformedRegistry = WriteText("malformed.reg", "REGEDIT4\n");
    // Nested as deeply as a TOML library's recursion cannot take.
    std::string deepHeader = "[x";
    std::string deepKey = "x";
    // Both texts grow by one level in each round and end up with 100001 names, far beyond the
    // limit of 64.
    for (int level = 0; level < 100000; ++level) {
        deepHeader += ".a";
        deepKey += ".a";
    }
    const std::string deepTable = WriteText("deep_table.toml", "# deep\n\n" + deepHeader + "]\n");
    const std::string deepDottedKey = WriteText("deep_key.toml", deepKey + " = 1\n");
    // The brackets are never closed. The expected message is still the one about depth, so the
    // nesting has to be refused before the missing ends are noticed.
    const std::string deepArrays = WriteText("deep_arrays.toml", "x = {a = " + std::string(100000, '[') + "\n");
    // "[x" and every ".a" take two characters each, so the first 128 characters are a header of
    // exactly 64 names. This is the deepest nesting allowed, and the run must get past the depth
    // check and fail on the unknown key instead.
    const std::string nested64 = WriteText("nested_64.toml", deepHeader.substr(0, 2 * 64) + "]\n");
    const std::string phrases257 = WritePhrases("257_phrases.toml", 257);
    // Two phrases are what the sample already has, so this adds nothing but the comment that
    // brings the file to 1048577 bytes, one over the limit.
    const std::string overMiB = WritePhrases("over_1_MiB.toml", 2, (size_t{1} << 20) + 1);
    const std::string manyValues = [&] {
        std::string text = "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\V]\n";
        for (int value = 0; value <= 262144; ++value) {
            text += "@=\"\"\n";
        }
        return WriteText("many_values.reg", text);
    }();
    // One frame more than the ring's 160000, which at 16000 Hz is 10.0000625 s and is shown as
    // 10.00006 s.
    const std::string longCapture = WriteLongCapture("long.wav", 160001);
    const std::string lyingFlac = WriteLyingFlac("claims_2_31.flac", uint64_t{1} << 31);
    const std::filesystem::path fifoEngineDeploy = DeployFolderWithFifoAs("WakeWordEngine.dll");
    const std::filesystem::path fifoModuleDeploy = DeployFolderWithFifoAs("QuoraneDrv.dll");
    const std::string noReference = WriteDescription("no_reference.toml", {{"reference = 1", "reference = 0"}});
    // The whole table is removed, its header included. The text to find holds the absolute data
    // path because WriteDescription has already put it in.
    const std::string noPreprocessing = WriteDescription(
        "no_preprocessing.toml",
        {{"[preprocessing]\nvendor = \"{70FC3A9A-D1BE-43F6-972C-62C9062E2607}\"\ndata = " +
              verify_test::InQuotes(SamplePath("stand_in_preprocessing.txt").string()) + "\necho_cancellation = true\n",
          ""}});
    // One frame short of the 160 that make up a 10-ms chunk at 16000 Hz.
    const std::string shortCapture = WriteLongCapture("short.wav", 159);
    // Every write to /dev/full fails with "no space left on device", so the run does its work and
    // then cannot deliver the verdict.
    const ProgramPlace fullOutput{{}, {}, 0, "/dev/full"};
    // The lambda closes the file on return, so it is complete before a run reads it. 1600 frames
    // are ten whole chunks at the expected rate, which leaves the channel count as the only thing
    // to refuse.
    const std::string monoCapture = [&] {
        const std::string path = In("mono.wav").string();
        SndfileHandle out(path, SFM_WRITE, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 16000);
        const std::vector<short> silence(1600);
        out.writef(silence.data(), 1600);
        return path;
    }();

    // Some rows create their deploy folder while the table is being built, through the
    // DeployFolderWithout call inside the expected message. The row after "no preprocessing
    // library" reuses that folder by its path alone. All folders exist by the time the first case
    // runs, so a row that is moved or removed must not take away a folder another row relies on.
    const InputCase cases[] = {
        // Files that are no regular file, or too large, refused by their kind.
        {"FIFO as --config", {"--config", fifo, loud}, ExitCode::Configuration,
         "configuration " + fifo + ": cannot be read (is a FIFO)"},
        {"FIFO as capture", {"--config", description, fifo}, ExitCode::Capture, "capture " + fifo + ": is a FIFO"},
        {"FIFO as data file", {"--config", fifoData, loud}, ExitCode::Configuration,
         "[[phrase]] 1: cannot read the data file " + fifo + " (is a FIFO)"},
        {"FIFO as registry file", {"--host", "driver", "--registry", fifo, "--config", description, loud},
         ExitCode::Configuration, "registry file " + fifo + ": cannot be read (is a FIFO)"},
        {"directory as capture", {"--config", description, folder}, ExitCode::Capture,
         "capture " + folder + ": is a directory"},
        {"directory as --config", {"--config", folder, loud}, ExitCode::Configuration,
         "configuration " + folder + ": cannot be read (is a directory)"},
        {"directory as data file", {"--config", folderData, loud}, ExitCode::Configuration,
         "cannot read the data file " + folder + " (is a directory)"},
        {"/dev/zero as --config", {"--config", "/dev/zero", loud}, ExitCode::Configuration,
         "configuration /dev/zero: cannot be read (is a device)"},
        {"/dev/zero as capture", {"--config", description, "/dev/zero"}, ExitCode::Capture,
         "capture /dev/zero: is a device"},
        {"/dev/zero as registry file", {"--host", "driver", "--registry", "/dev/zero", "--config", description, loud},
         ExitCode::Configuration, "registry file /dev/zero: cannot be read (is a device)"},
        {"blob over 256 MiB", {"--config", bigBlob, loud}, ExitCode::Configuration,
         "cannot be read (is larger than 256 MiB (268435457 bytes))"},
        {"data file over 256 MiB", {"--config", bigDataDescription, loud}, ExitCode::Configuration,
         "cannot read the data file " + bigData + " (is larger than 256 MiB (268435457 bytes))"},
        {"registry file over 64 MiB", {"--host", "driver", "--registry", bigRegistry, "--config", description, loud},
         ExitCode::Configuration, "cannot be read (is larger than 64 MiB (67108865 bytes))"},
        {"malformed registry file", {"--host", "driver", "--registry", malformedRegistry, "--config", description, loud},
         ExitCode::Configuration, "registry file " + malformedRegistry + ": line 1"},
        {"description over 1 MiB", {"--config", overMiB, loud}, ExitCode::Configuration,
         "configuration " + overMiB + ": cannot be read (is larger than 1 MiB (1048577 bytes))"},
        {"description of 257 phrases", {"--config", phrases257, loud}, ExitCode::Configuration,
         "[[phrase]] 257: a description holds at most 256 phrases"},
        {"table header 100000 levels deep", {"--config", deepTable, loud}, ExitCode::Configuration,
         deepTable + ": line 3: nested deeper than 64 levels (tables, keys, arrays)"},
        {"dotted key 100000 levels deep", {"--config", deepDottedKey, loud}, ExitCode::Configuration,
         deepDottedKey + ": line 1: nested deeper than 64 levels"},
        {"arrays 100000 levels deep", {"--config", deepArrays, loud}, ExitCode::Configuration,
         deepArrays + ": line 1: nested deeper than 64 levels"},
        {"table header 64 levels deep reaches the reader", {"--config", nested64, loud}, ExitCode::Configuration,
         nested64 + ": top level: unknown key 'x'"},
        {"registry file of 262145 values", {"--host", "driver", "--registry", manyValues, "--config", description, loud},
         ExitCode::Configuration, "registry file " + manyValues + ": line 262147: a file may hold at most 262144 values"},
        {"--registry without the driver host", {"--registry", SamplePath("driver.reg").string(), "--config", description,
          loud},
         ExitCode::Usage, "--registry is for --host driver"},

        // Numbers beyond their fields, and positions beyond the capture.
        {"negative begin", {"--keyphrase-begin", "-1", "--config", description, loud}, ExitCode::Usage,
         "--keyphrase-begin -1: must be a whole number from 0 to 18446744073709551615"},
        {"begin beyond 64 bits", {"--keyphrase-begin", "18446744073709551616", "--config", description, loud},
         ExitCode::Usage, "--keyphrase-begin 18446744073709551616: must be a whole number from 0 to"},
        {"kp score too large", {"--kp-score", "32768", "--config", description, loud}, ExitCode::Usage,
         "--kp-score 32768: must be a whole number from -32768 to 32767"},
        {"kp score too small", {"--kp-score", "-32769", "--config", description, loud}, ExitCode::Usage,
         "--kp-score -32769: must be a whole number from -32768 to 32767"},
        {"negative sv score", {"--sv-score", "-1", "--config", description, loud}, ExitCode::Usage,
         "--sv-score -1: must be a whole number from 0 to 65535"},
        {"reference too large", {"--reference", "65536", "--config", description, loud}, ExitCode::Usage,
         "--reference 65536: must be a whole number from 1 to 65535"},
        {"no reference channel", {"--reference", "0", "--config", description, loud}, ExitCode::Usage,
         "--reference 0: the system needs at least one reference channel"},
        {"not a number", {"--sv-score", "12x", "--config", description, loud}, ExitCode::Usage,
         "--sv-score 12x: must be a whole number from 0 to 65535"},
        {"end beyond the capture", {"--keyphrase-end", "101", "--config", description, loud}, ExitCode::Usage,
         "--keyphrase-end 101 lies beyond the end of the capture (100 10-ms units)"},
        {"malformed trace setting", {"--trace", "4:zz", "--config", description, loud}, ExitCode::Usage,
         "--trace: expected LEVEL[:FLAGS]"},
        {"trace level above 5", {"--trace", "6", "--config", description, loud}, ExitCode::Usage,
         "--trace: expected LEVEL[:FLAGS], a level of 1 to 5"},
        {"trace level with a space", {"--trace", " 2", "--config", description, loud}, ExitCode::Usage,
         "--trace: expected LEVEL[:FLAGS]"},
        {"trace level with a sign", {"--trace", "+2", "--config", description, loud}, ExitCode::Usage,
         "--trace: expected LEVEL[:FLAGS]"},
        {"empty trace setting", {"--trace", "", "--config", description, loud}, ExitCode::Usage,
         "--trace: expected LEVEL[:FLAGS]"},
        {"empty registry file name", {"--host", "driver", "--registry", "", "--config", description, loud},
         ExitCode::Usage, "--registry: an empty name names no file"},

        // Errors that the command-line parser finds carry the tool's name too.
        {"unknown option", {"--bogus", "--config", description, loud}, ExitCode::Usage,
         "quorane-verify: The following argument was not expected: --bogus"},
        {"unknown host", {"--host", "other", "--config", description, loud}, ExitCode::Usage,
         "quorane-verify: --host: other not in {library,driver}"},
        {"option given twice", {"--kp-score", "1", "--kp-score", "2", "--config", description, loud},
         ExitCode::Usage, "quorane-verify: --kp-score: At Most 1 required but received 2"},

        // Descriptions the system could do nothing with.
        {"no reference channel in the description", {"--config", noReference, loud}, ExitCode::Configuration,
         "[capture]: 'reference' 0: the system needs at least one reference channel"},
        {"no preprocessing in the description", {"--config", noPreprocessing, loud}, ExitCode::Configuration,
         "top level: [preprocessing] is missing"},

        // A verdict that never reaches its reader.
        {"verdict to a full standard output", {"--config", description, loud}, ExitCode::Internal,
         "quorane-verify: cannot write the verdict to standard output", fullOutput},

        // Captures.
        {"capture longer than the ring", {"--config", description, longCapture}, ExitCode::Mismatch,
         "the capture lasts 10.00006 s (160001 frames), longer than the system's capture ring of 10 s (160000 "
         "frames at 16000 Hz)"},
        {"capture shorter than one chunk", {"--config", description, shortCapture}, ExitCode::Mismatch,
         "the capture holds 159 frames, less than one 10-ms chunk of 160 frames at 16000 Hz"},
        {"one channel", {"--config", description, monoCapture}, ExitCode::Mismatch,
         "the capture has 1 channel, the configuration expects 3 (2 microphones, 1 reference)"},

        // The system cannot start, or fails and its trace says why.
        {"no preprocessing library", {"--config", description, loud}, ExitCode::Host,
         "the system could not load " +
             (DeployFolderWithout("KalvoXEQPreprocStreamer.dll") / "KalvoXEQPreprocStreamer.dll").string() +
             " when it initialised\n  trace: PreprocessingWrapperFactory::AddWrapper: cannot load "
             "KalvoXEQPreprocStreamer.dll",
         {{}, In("deploy_without_KalvoXEQPreprocStreamer.dll")}},
        {"no preprocessing library, driver", {"--host", "driver", "--config", description, loud}, ExitCode::Host,
         "the system could not load", {{}, In("deploy_without_KalvoXEQPreprocStreamer.dll")}},
        {"no wake-word engine", {"--config", description, loud}, ExitCode::Host,
         "the system could not load " + (DeployFolderWithout("WakeWordEngine.dll") / "WakeWordEngine.dll").string(),
         {{}, In("deploy_without_WakeWordEngine.dll")}},
        // A library that is a FIFO fails to load at once, as a missing one.
        {"FIFO as wake-word engine", {"--config", description, loud}, ExitCode::Host,
         "the system could not load " + (fifoEngineDeploy / "WakeWordEngine.dll").string(), {{}, fifoEngineDeploy}},
        {"FIFO as wake-word engine, driver", {"--host", "driver", "--config", description, loud}, ExitCode::Host,
         "the system could not load " + (fifoEngineDeploy / "WakeWordEngine.dll").string(), {{}, fifoEngineDeploy}},
        {"FIFO as QuoraneDrv.dll", {"--config", description, loud}, ExitCode::Host,
         "cannot load " + (fifoModuleDeploy / "QuoraneDrv.dll").string() + ": is a FIFO", {{}, fifoModuleDeploy}},
        {"FIFO as QuoraneDrv.dll, driver", {"--host", "driver", "--config", description, loud}, ExitCode::Host,
         "cannot load " + (fifoModuleDeploy / "QuoraneDrv.dll").string() + " as a driver: 0xC0000142 "
         "STATUS_DLL_INIT_FAILED " + (fifoModuleDeploy / "QuoraneDrv.dll").string() + ": is a FIFO",
         {{}, fifoModuleDeploy}},
        {"unknown vendor", {"--config", unknownVendor, loud}, ExitCode::System,
         "UpdateQvConfiguration failed: 0xC0000001 STATUS_UNSUCCESSFUL\n  trace: WweDllTable::Get: no engine path "
         "for vendor {0BADC0DE-D1BE-43F6-972C-62C9062E2607}"},
        {"unknown vendor, driver", {"--host", "driver", "--config", unknownVendor, loud}, ExitCode::System,
         "\n  trace: WweDllTable::Get: no engine path for vendor {0BADC0DE-D1BE-43F6-972C-62C9062E2607}"},
    };
    for (const InputCase& bad : cases) {
        // Adds the row's name to any failure below, since all rows share the same checks.
        SCOPED_TRACE(bad.name);
        const ProgramRun run = Run(bad.arguments, bad.place);
        EXPECT_EQ(run.exitCode, static_cast<int>(bad.exitCode)) << run.err;
        // The message only has to occur somewhere in the output, so a row can give just the part
        // that matters to it.
        EXPECT_NE(run.err.find(bad.message), std::string::npos) << run.err;
        // Every line is the tool's, or indented under its failure line.
        std::istringstream lines(run.err);
        for (std::string line; std::getline(lines, line);) {
            // rfind with position 0 can match only at the start of the line, which makes it a
            // prefix test.
            EXPECT_TRUE(line.rfind("quorane-verify: ", 0) == 0 || line.rfind("  ", 0) == 0) << line;
        }
        // Nothing may reach standard output on a failure, so a caller reading it never takes part
        // of a result for a verdict.
        EXPECT_TRUE(run.out.empty()) << run.out;
    }

    // Out of memory is a message and exit 1, never an abort. Sanitizers
    // reserve more address space than any such limit leaves.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    const std::string blob250 = MakeSparse("250.blob", uintmax_t{250} << 20);
    // At 250 MiB the file stays under the 256 MiB limit and is not refused for its size, yet its
    // content alone is more than the address space this run is given.
    const ProgramRun starved = Run({"--config", blob250, loud}, ProgramPlace{{}, {}, 200000});
    EXPECT_EQ(starved.exitCode, static_cast<int>(ExitCode::Internal)) << starved.err;
    // The whole output is compared here, not a part of it, so no other line may come before or
    // after the message.
    EXPECT_EQ(starved.err, "quorane-verify: out of memory\n");
#endif

    // The largest description the tool reads, a mebibyte of empty inline
    // tables, which the TOML library holds at about 40 times its size, is
    // read in 150 MB of address space.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    const std::string tables = WriteText("mebibyte_of_tables.toml", [] {
        // Five characters to start with and four for each table: the loop stops at 262142 tables
        // and 1048573 characters.
        std::string text = "x = [";
        while (text.size() + 5 < (size_t{1} << 20)) {
            text += "{}, ";
        }
        // Spaces fill the gap before the closing bracket and newline, here a single one, for
        // exactly 1048576 bytes. The loop never goes beyond 1048574, so the subtraction cannot
        // wrap. One byte more would be refused for its size and the parser would never see the
        // tables.
        return text + std::string((size_t{1} << 20) - text.size() - 2, ' ') + "]\n";
    }());
    const ProgramRun largest = Run({"--config", tables, loud}, ProgramPlace{{}, {}, 150000});
    EXPECT_EQ(largest.exitCode, static_cast<int>(ExitCode::Configuration)) << largest.err;
    // The unknown key can be reported only once the text has been parsed, so this message, rather
    // than the one about memory, shows that the parser got through within the limit.
    EXPECT_NE(largest.err.find("top level: unknown key 'x'"), std::string::npos) << largest.err;
#endif

    // A header that claims 2^31 frames sizes nothing: the frames the file
    // holds are read, and verified.
    const ProgramRun lying = Run({"--config", description, lyingFlac});
    EXPECT_EQ(lying.exitCode, 0) << lying.err;
    // The end comes from the frames that were read, 100 units of 10 ms. Taken from the header it
    // would be about 13.4 million, as 2^31 frames divided by 160 per unit.
    EXPECT_NE(lying.err.find("--keyphrase-end 100 (the end of the capture)"), std::string::npos) << lying.err;
    EXPECT_NE(lying.out.find("verdict: detected (status 7)"), std::string::npos) << lying.out;
}

// A description at its bounds is verified: a mebibyte to the byte, holding
// 256 phrases.
TEST_F(VerifyProgramInputTest, ADescriptionAtItsBoundsIsVerified)
{
    const std::string description = WritePhrases("256_phrases.toml", 256, size_t{1} << 20);
    // Confirms that the filler met the size to the byte. With a smaller file the run below would
    // still pass but would no longer test the bound.
    ASSERT_EQ(std::filesystem::file_size(description), uintmax_t{1} << 20);
    const ProgramRun run = Run({"--config", description, SamplePath("loud_key_phrase.wav").string()});
    // Together with the refusals of 257 phrases and of 1048577 bytes in the test above, this pins
    // both limits from either side.
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("verdict: detected (status 7)"), std::string::npos) << run.out;
}

} // namespace
