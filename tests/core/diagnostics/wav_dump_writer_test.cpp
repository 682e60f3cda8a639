/*
 * Tests the WAV dump writer from its parts up to a finished file. The header and file-name
 * builders are checked as plain functions with exact bytes and lengths. The writer itself then
 * runs against a recording file writer, which shows the order of calls: audio is appended as it
 * arrives, and the header goes to offset 0 when the dump writer is destroyed, followed by the
 * close. For that reason the tests put the dump writer in an inner block and examine the recording
 * after it ends. The last test sends the same sequence through the real file-writer factory and
 * reads the file back.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "core/diagnostics/wav_dump_header.h"
#include "core/diagnostics/wav_dump_writer.h"
#include "foundation/file_writer_factory.h"
#include "platform/clocks.h"
#include "tests/core/diagnostics/diagnostics_test_support.h"
#include "tests/fixtures/temporary_folder.h"

namespace {

using diagnostics_tests::FilesIn;
using diagnostics_tests::ReadBytes;

// Builds a format from the three values the dump should rely on. For 1 channel, 16000 Hz and 16
// bits the header must say 2 and 32000, not the 77 and 12345 set here.
tWAVEFORMATEX Format(uint16_t channels, uint32_t rate, uint16_t bits)
{
    tWAVEFORMATEX format{};
    format.wFormatTag = 1;
    format.nChannels = channels;
    format.nSamplesPerSec = rate;
    format.wBitsPerSample = bits;
    // Deliberately inconsistent: the dump computes its own.
    format.nBlockAlign = 77;
    format.nAvgBytesPerSec = 12345;
    return format;
}

// Copies the front of a file into a header, which avoids reading the struct through a byte
// pointer. A file shorter than the header gives an all-zero header, so the size checks fail
// instead of reading past the end.
WavDumpHeader HeaderOf(const std::vector<uint8_t>& file)
{
    WavDumpHeader header{};
    if (file.size() >= sizeof(header)) {
        std::memcpy(&header, file.data(), sizeof(header));
    }
    return header;
}

// Records what a dump writer asks of its file writer, in order.
class RecordingFileWriter : public IFileWriter {
public:
    struct Call {
        std::vector<uint8_t> bytes;
        int32_t offset;
    };
    HRESULT Write(const uint8_t* data, size_t size, int32_t offset) override
    {
        // A write that arrives after Close fails the test at once, which pins down the order of
        // header first, close second.
        EXPECT_FALSE(closed) << "write after close";
        // Refused calls are recorded too, and null data is stored as an empty vector, so the
        // length of the list is the number of calls made and not of those that succeeded.
        calls.push_back({data != nullptr ? std::vector<uint8_t>(data, data + size) : std::vector<uint8_t>(), offset});
        // Audio is written with kAppend and the header with offset 0, so refuseHeader can fail the
        // header alone.
        return (data == nullptr || size == 0 || (offset == 0 && refuseHeader)) ? E_FAIL : S_OK;
    }
    void Close() override { closed = true; }
    bool IsClosed() const override { return closed; }

    std::vector<Call> calls;
    bool closed = false;
    bool refuseHeader = false;
};

class RecordingFileWriterFactory : public IFileWriterFactory {
public:
    IFileWriter* CreateFileWriter(const std::wstring& path) override
    {
        paths.push_back(path);
        // The writer is a member of this factory, so a dump writer may close it but must not
        // delete it. The tests read its recording after the dump writer has gone. The path is
        // noted even when no writer is given.
        return giveNone ? nullptr : &writer;
    }
    std::vector<std::wstring> paths;
    RecordingFileWriter writer;
    bool giveNone = false;
};

// The first three fields go into the format; the last three are what the header must hold for
// them.
struct HeaderCase {
    uint16_t channels;
    uint32_t rate;
    uint16_t bits;
    uint16_t blockAlign;
    uint32_t byteRate;
    uint16_t validBits;
};

// GoogleTest finds this function by its name and uses it to print the parameter when a case fails.
void PrintTo(const HeaderCase& c, std::ostream* os)
{
    *os << c.channels << " ch, " << c.rate << " Hz, " << c.bits << " bit";
}

class WavDumpHeaderTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(WavDumpHeaderTest, FieldsFollowTheSampleLayout)
{
    const HeaderCase& c = GetParam();
    const tWAVEFORMATEX format = Format(c.channels, c.rate, c.bits);
    const WavDumpHeader header = WavDumpWriter::BuildHeader(format);

    EXPECT_EQ(std::string(header.riffId, 4), "RIFF");
    EXPECT_EQ(std::string(header.waveId, 4), "WAVE");
    EXPECT_EQ(std::string(header.formatId, 4), "fmt ");
    EXPECT_EQ(std::string(header.dataId, 4), "data");
    // In the extensible WAV format this chunk has 16 bytes of basic fields, 2 bytes for the
    // extension size and the 22-byte extension, 40 in all.
    EXPECT_EQ(header.formatSize, 40u);
    EXPECT_EQ(header.formatTag, 0xFFFE);
    EXPECT_EQ(header.extensionSize, 22);
    EXPECT_EQ(header.channelMask, 0u);
    const GUID subFormat = header.subFormat;
    EXPECT_TRUE(subFormat == kWavSubFormatPcm);
    // Both sizes are still zero because the builder sees just the format; the amount of audio is
    // known when the dump closes.
    EXPECT_EQ(header.riffSize, 0u);
    EXPECT_EQ(header.dataSize, 0u);

    EXPECT_EQ(header.channels, c.channels);
    EXPECT_EQ(header.samplesPerSec, c.rate);
    EXPECT_EQ(header.bitsPerSample, c.bits);
    // Block align is channels times bytes per sample, and the byte rate is that times the sample
    // rate: 2 channels of 32 bits give 8, and 8 times 48000 gives 384000.
    EXPECT_EQ(header.blockAlign, c.blockAlign);
    EXPECT_EQ(header.avgBytesPerSec, c.byteRate);
    EXPECT_EQ(header.validBitsPerSample, c.validBits);
}

// The 32-bit case is the one where the valid bits differ from the container size: 24 of 32. In the
// other cases both are equal.
INSTANTIATE_TEST_SUITE_P(Formats, WavDumpHeaderTest,
                         ::testing::Values(HeaderCase{1, 16000, 16, 2, 32000, 16}, HeaderCase{1, 8000, 8, 1, 8000, 8},
                                           HeaderCase{2, 48000, 32, 8, 384000, 24},
                                           HeaderCase{4, 16000, 24, 12, 192000, 24},
                                           HeaderCase{6, 16000, 16, 12, 192000, 16}),
                         [](const ::testing::TestParamInfo<HeaderCase>& info) {
                             // Test names may contain letters and digits but no spaces, so the
                             // first case becomes 1ch16bit16000.
                             return std::to_string(info.param.channels) + "ch" + std::to_string(info.param.bits) +
                                    "bit" + std::to_string(info.param.rate);
                         });

TEST(WavDumpHeaderLayout, SubFormatBytesArePcm)
{
    const WavDumpHeader header = WavDumpWriter::BuildHeader(Format(1, 16000, 16));
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&header);
    const uint8_t pcm[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                             0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    // Offset 44 is 12 bytes of RIFF header, 8 of chunk header and 24 of format fields ahead of the
    // sub-format. The tag at offset 20 follows directly after the chunk header and is stored low
    // byte first.
    EXPECT_EQ(std::memcmp(bytes + 44, pcm, sizeof(pcm)), 0);
    EXPECT_EQ(std::memcmp(bytes + 20, "\xFE\xFF", 2), 0);
}

// The year is fixed because the file name does not contain it.
SYSTEMTIME Time(WORD month, WORD day, WORD hour, WORD minute, WORD second, WORD milliseconds)
{
    SYSTEMTIME time{};
    time.wYear = 2026;
    time.wMonth = month;
    time.wDay = day;
    time.wHour = hour;
    time.wMinute = minute;
    time.wSecond = second;
    time.wMilliseconds = milliseconds;
    return time;
}

TEST(WavDumpFileName, FieldsWithoutLeadingZeros)
{
    const SYSTEMTIME time = Time(4, 3, 9, 5, 7, 45);
    std::string name;
    ASSERT_EQ(WavDumpWriter::FormatFileName(time, 987654321012LL, "RAW", name), S_OK);
    // Single digits are not padded, and 45 milliseconds appear as 45 rather than 045, so names do
    // not sort by time.
    EXPECT_EQ(name, "det_4_3_9_5_7_45_987654321012_RAW.wav");
}

TEST(WavDumpFileName, LongestNameFitsOneMoreFails)
{
    const SYSTEMTIME time = Time(12, 31, 23, 59, 59, 999);
    const std::string prefix = "det_12_31_23_59_59_999_42_";
    // The prefix takes 26 characters and the extension 4, which leaves 229 of the 259 for the
    // dump's own name.
    const size_t room = 259 - prefix.size() - std::string(".wav").size();
    std::string name;
    ASSERT_EQ(WavDumpWriter::FormatFileName(time, 42, std::string(room, 'n'), name), S_OK);
    EXPECT_EQ(name.size(), 259u);
    std::string untouched = "untouched";
    EXPECT_TRUE(FAILED(WavDumpWriter::FormatFileName(time, 42, std::string(room + 1, 'n'), untouched)));
    // On failure the output string must keep its old value, so a caller never sees a half-built
    // name.
    EXPECT_EQ(untouched, "untouched");
}

TEST(WavDumpWriter, HeaderGoesInFrontAtCloseAndNothingEarlier)
{
    RecordingFileWriterFactory files;
    const tWAVEFORMATEX format = Format(1, 16000, 16);
    {
        WavDumpWriter writer("/dumps", &format, "RAW", &files);
        const std::vector<uint8_t> first(100, 0x11);
        const std::vector<uint8_t> second(220, 0x22);
        const uint32_t firstSize = 100;
        const uint32_t secondSize = 220;
        EXPECT_EQ(writer.Write(first.data(), &firstSize), 0);
        EXPECT_EQ(writer.Write(second.data(), &secondSize), 0);
        // While the dump writer lives, just the two appended pieces may have arrived: no header
        // and no close.
        EXPECT_FALSE(files.writer.closed);
        ASSERT_EQ(files.writer.calls.size(), 2u);
        EXPECT_EQ(files.writer.calls[0].offset, IFileWriter::kAppend);
        EXPECT_EQ(files.writer.calls[1].offset, IFileWriter::kAppend);
    }
    ASSERT_EQ(files.paths.size(), 1u);
    EXPECT_THAT(files.paths[0], ::testing::StartsWith(L"/dumps/det_"));
    ASSERT_EQ(files.writer.calls.size(), 3u);
    EXPECT_EQ(files.writer.calls[2].offset, 0);
    const WavDumpHeader header = HeaderOf(files.writer.calls[2].bytes);
    ASSERT_EQ(files.writer.calls[2].bytes.size(), 68u);
    EXPECT_EQ(header.dataSize, 320u);
    // The RIFF size covers all that follows its first 8 bytes: 320 bytes of audio plus 60
    // remaining header bytes make 380.
    EXPECT_EQ(header.riffSize, 380u);
    EXPECT_TRUE(files.writer.closed);
}

TEST(WavDumpWriter, HeaderRefusedAtCloseStillCloses)
{
    RecordingFileWriterFactory files;
    files.writer.refuseHeader = true;
    const tWAVEFORMATEX format = Format(1, 16000, 16);
    { WavDumpWriter writer("/dumps", &format, "RAW", &files); }
    // No audio was written, so the single call is the header that was refused. It shows that an
    // empty dump still gets a header and that a failed header write does not skip the close.
    ASSERT_EQ(files.writer.calls.size(), 1u);
    EXPECT_TRUE(files.writer.closed);
}

TEST(WavDumpWriter, RefusedWritesAreNotCounted)
{
    RecordingFileWriterFactory files;
    const tWAVEFORMATEX format = Format(2, 16000, 16);
    {
        WavDumpWriter writer("/dumps", &format, "RAW", &files);
        // The claimed 100 bytes come with a null pointer. If the writer counted sizes before
        // checking the result, the header would report 104 instead of 4.
        const uint32_t claimed = 100;
        const uint32_t none = 0;
        const uint8_t bytes[4] = {1, 2, 3, 4};
        const uint32_t four = 4;
        EXPECT_EQ(writer.Write(nullptr, &claimed), E_FAIL);
        EXPECT_EQ(writer.Write(bytes, &none), E_FAIL);
        EXPECT_EQ(writer.Write(bytes, nullptr), E_FAIL);
        EXPECT_EQ(writer.Write(bytes, &four), S_OK);
    }
    ASSERT_FALSE(files.writer.calls.empty());
    // The last call is the header, written as the block ended. With 4 accepted bytes the RIFF size
    // is 4 plus 60.
    const WavDumpHeader header = HeaderOf(files.writer.calls.back().bytes);
    EXPECT_EQ(header.dataSize, 4u);
    EXPECT_EQ(header.riffSize, 64u);
}

TEST(WavDumpWriter, WithoutFileWriterStoresNothing)
{
    RecordingFileWriterFactory files;
    files.giveNone = true;
    const tWAVEFORMATEX format = Format(1, 16000, 16);
    {
        WavDumpWriter writer("/dumps", &format, "RAW", &files);
        const uint8_t bytes[2] = {1, 2};
        const uint32_t size = 2;
        EXPECT_EQ(writer.Write(bytes, &size), STATUS_UNSUCCESSFUL);
    }
    // The file writer is asked for once and a later Write does not ask again, although the first
    // request gave none.
    EXPECT_EQ(files.paths.size(), 1u);
    EXPECT_TRUE(files.writer.calls.empty());
    // The end of the dump writer must not touch a file writer it never received.
    EXPECT_FALSE(files.writer.closed);
}

TEST(WavDumpWriter, NameTooLongSetsUpNoFile)
{
    RecordingFileWriterFactory files;
    const tWAVEFORMATEX format = Format(1, 16000, 16);
    {
        // With 240 characters the name is too long at any time of day: even with one digit in each
        // of the seven number fields it comes to 262, over the limit of 259.
        WavDumpWriter writer("/dumps", &format, std::string(240, 'x'), &files);
        const uint8_t bytes[2] = {1, 2};
        const uint32_t size = 2;
        EXPECT_EQ(writer.Write(bytes, &size), STATUS_UNSUCCESSFUL);
        // The second call shows that the failed setup is lasting and that a further Write neither
        // crashes nor tries again.
        EXPECT_EQ(writer.Write(bytes, &size), STATUS_UNSUCCESSFUL);
    }
    EXPECT_TRUE(files.paths.empty());
    EXPECT_TRUE(files.writer.calls.empty());
}

TEST(WavDumpWriter, FolderEndingInSeparatorGetsNoSecond)
{
    RecordingFileWriterFactory files;
    const tWAVEFORMATEX format = Format(1, 16000, 16);
    { WavDumpWriter writer("/dumps/", &format, "RAW", &files); }
    // The path is requested although nothing was written, so the file is set up when the dump
    // writer is constructed.
    ASSERT_EQ(files.paths.size(), 1u);
    EXPECT_THAT(files.paths[0], ::testing::StartsWith(L"/dumps/det_"));
}

// The whole road to the disk: a file that ordinary WAV readers accept.
TEST(WavDumpWriterFile, HeaderThenTheBytesAsWritten)
{
    fixtures::TemporaryFolder folder;
    const tWAVEFORMATEX format = Format(1, 16000, 16);
    std::vector<uint8_t> audio(320);
    for (size_t i = 0; i < audio.size(); ++i) {
        // The cast wraps at 256, so byte 37 is 259 - 256 = 3. The pattern changes from byte to
        // byte, which lets the final comparison notice pieces that are shifted or swapped.
        audio[i] = static_cast<uint8_t>(i * 7);
    }

    SYSTEMTIME before{};
    // Clock and counter are read before and after the dump, so the values in the file name can be
    // checked against a range instead of an exact moment.
    GetSystemTime(&before);
    LARGE_INTEGER counterBefore{};
    QueryPerformanceCounter(&counterBefore);
    {
        // The file-writer factory surrounds the dump writer's block because the dump writer still
        // writes its header while it is being destroyed.
        FileWriterFactory files(nullptr);
        {
            WavDumpWriter writer(folder.Path().string(), &format, "RAW", &files);
            const uint32_t head = 120;
            const uint32_t tail = 200;
            ASSERT_EQ(writer.Write(audio.data(), &head), 0);
            ASSERT_EQ(writer.Write(audio.data() + head, &tail), 0);
        }
        // The factory's end waits for the background write.
    }
    LARGE_INTEGER counterAfter{};
    QueryPerformanceCounter(&counterAfter);
    SYSTEMTIME after{};
    GetSystemTime(&after);

    const auto files = FilesIn(folder.Path());
    ASSERT_EQ(files.size(), 1u);
    // The name is kept in a variable because the match results point into this string and would
    // dangle if it were a temporary.
    const std::string fileName = files[0].filename().string();
    std::smatch match;
    ASSERT_TRUE(std::regex_match(fileName, match,
                                 std::regex("det_(\\d+)_(\\d+)_(\\d+)_(\\d+)_(\\d+)_(\\d+)_(\\d+)_RAW\\.wav")))
        << fileName;
    const unsigned month = static_cast<unsigned>(std::stoul(match[1]));
    const unsigned day = static_cast<unsigned>(std::stoul(match[2]));
    // Either reading is accepted, since midnight or the end of a month may fall between the two.
    EXPECT_TRUE(month == before.wMonth || month == after.wMonth) << fileName;
    EXPECT_TRUE(day == before.wDay || day == after.wDay) << fileName;
    // The seventh group is the performance counter; the six before it are month, day, hour,
    // minute, second and milliseconds.
    const long long counter = std::stoll(match[7]);
    EXPECT_GE(counter, counterBefore.QuadPart);
    EXPECT_LE(counter, counterAfter.QuadPart);

    const std::vector<uint8_t> bytes = ReadBytes(files[0]);
    // 388 is the 68-byte header plus 320 bytes of audio, and also the RIFF size of 380 plus the 8
    // bytes it leaves out.
    ASSERT_EQ(bytes.size(), 388u);
    const WavDumpHeader header = HeaderOf(bytes);
    EXPECT_EQ(header.riffSize, 380u);
    EXPECT_EQ(header.dataSize, 320u);
    EXPECT_EQ(header.blockAlign, 2);
    EXPECT_EQ(header.avgBytesPerSec, 32000u);
    EXPECT_TRUE(std::equal(audio.begin(), audio.end(), bytes.begin() + 68));
}

} // namespace
