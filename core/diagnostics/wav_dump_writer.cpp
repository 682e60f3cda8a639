/*
 * Turns blocks of raw audio into one WAV file per object. The constructor prepares a header with
 * zero sizes, composes a file name from the UTC time, the performance counter and the given name,
 * and asks the factory for a file writer. Write appends audio and keeps the two size fields in
 * step with it. The destructor then puts the header in front and closes the file, which has to
 * come last because the sizes are not known earlier. If the name or the file writer cannot be had,
 * fileWriter_ stays null and Write and the destructor do no file work.
 */
#include "core/diagnostics/wav_dump_writer.h"

#include <cstring>
#include <vector>

#include "platform/clocks.h"
#include "platform/environment.h"
#include "platform/software_tracing.h"
#include "platform/text.h"

QV_TRACE_FILE();

namespace {

// The folder comes in the ANSI code page; the file writers take wide paths.
std::wstring ToWidePath(const std::string& text)
{
    if (text.empty()) {
        return std::wstring();
    }
    // A length of -1 makes the count include the terminator: "abc" needs 4 wide characters. The
    // vector below is sized with it, and the returned string ends before it.
    const int needed = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    if (needed <= 0) {
        return std::wstring();
    }
    std::vector<wchar_t> wide(static_cast<size_t>(needed));
    if (MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(), needed) <= 0) {
        return std::wstring();
    }
    return std::wstring(wide.data());
}

// Widths other than 8 and 16 are declared as 24 valid bits, so a 32-bit sample is described as a
// 32-bit container with 24 bits in use.
uint16_t ValidBitsFor(uint16_t bitsPerSample)
{
    if (bitsPerSample == 8 || bitsPerSample == 16) {
        return bitsPerSample;
    }
    return 24;
}

} // namespace

WavDumpHeader WavDumpWriter::BuildHeader(const tWAVEFORMATEX& format)
{
    WavDumpHeader header{};
    std::memcpy(header.riffId, "RIFF", 4);
    std::memcpy(header.waveId, "WAVE", 4);
    std::memcpy(header.formatId, "fmt ", 4);
    header.formatSize = 40;
    header.formatTag = kWaveFormatExtensible;
    header.channels = format.nChannels;
    header.samplesPerSec = format.nSamplesPerSec;
    // Computed from the sample layout: the format's own block align and byte
    // rate are not trusted.
    const uint16_t blockAlign = static_cast<uint16_t>(uint32_t{format.nChannels} * format.wBitsPerSample / 8);
    // Two channels of 16 bits give 4 bytes per block; at 16000 samples per second the byte rate
    // below becomes 64000.
    header.blockAlign = blockAlign;
    header.avgBytesPerSec = uint32_t{blockAlign} * format.nSamplesPerSec;
    header.bitsPerSample = format.wBitsPerSample;
    header.extensionSize = 22;
    header.validBitsPerSample = ValidBitsFor(format.wBitsPerSample);
    header.channelMask = 0;
    header.subFormat = kWavSubFormatPcm;
    std::memcpy(header.dataId, "data", 4);
    header.riffSize = 0;
    header.dataSize = 0;
    return header;
}

// Assigns fileName only on success, so a truncated name is not handed back. The numbers are not
// zero-padded: 5 March, 14:07:09.042, counter 123456 and name "mic" give
// "det_3_5_14_7_9_42_123456_mic.wav".
HRESULT WavDumpWriter::FormatFileName(const SYSTEMTIME& time, int64_t counter, const std::string& name,
                                      std::string& fileName)
{
    char buffer[kFileNameCapacity] = {};
    const HRESULT result = StringCchPrintfA(
        buffer, sizeof(buffer), "det_%u_%u_%u_%u_%u_%u_%lld_%s.wav", static_cast<unsigned>(time.wMonth),
        static_cast<unsigned>(time.wDay), static_cast<unsigned>(time.wHour), static_cast<unsigned>(time.wMinute),
        static_cast<unsigned>(time.wSecond), static_cast<unsigned>(time.wMilliseconds), static_cast<long long>(counter),
        name.c_str());
    if (SUCCEEDED(result)) {
        fileName = buffer;
    }
    return result;
}

// Dereferences format immediately, so it must not be null. Neither format nor fileWriters is kept,
// but the lock pointer is, and that mutex must outlive this object.
WavDumpWriter::WavDumpWriter(const std::string& folder, const tWAVEFORMATEX* format, const std::string& name,
                             IFileWriterFactory* fileWriters, std::mutex* fileWritersLock)
    : header_(BuildHeader(*format)), fileWritersLock_(fileWritersLock)
{
    std::wstring widePath = ToWidePath(folder);

    SYSTEMTIME time{};
    GetSystemTime(&time);
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);

    std::string fileName;
    const HRESULT formatted = FormatFileName(time, counter.QuadPart, name, fileName);
    if (FAILED(formatted)) {
        QV_TRACE(TRACE_LEVEL_ERROR, "WavDumpWriter::WavDumpWriter: cannot format the file name of %s, status 0x%08X",
                 name, formatted);
        return;
    }

    // An empty wide path gets no separator, which leaves a bare file name instead of a path that
    // starts at the root.
    if (!widePath.empty() && widePath.back() != platform::kPathSeparator) {
        widePath += platform::kPathSeparator;
    }
    path_ = widePath + ToWidePath(fileName);
    QV_TRACE(TRACE_LEVEL_INFORMATION, "WavDumpWriter::WavDumpWriter: dump %S", path_);

    fileWriter_ = fileWriters->CreateFileWriter(path_);
    if (fileWriter_ == nullptr) {
        QV_TRACE(TRACE_LEVEL_ERROR, "WavDumpWriter::WavDumpWriter: no file writer for %S", path_);
    }
}

WavDumpWriter::~WavDumpWriter()
{
    if (fileWriter_ == nullptr) {
        return;
    }
    const uint32_t dataSize = header_.dataSize;
    QV_TRACE(TRACE_LEVEL_INFORMATION, "WavDumpWriter::~WavDumpWriter: closing %S with %u data bytes", path_,
             dataSize);
    // Starts without a mutex, so a writer made without a lock closes unlocked. A lock taken below
    // is held until after Close. Since std::mutex is not recursive, the destructor must not run on
    // a thread that already holds it.
    std::unique_lock<std::mutex> lock;
    if (fileWritersLock_ != nullptr) {
        lock = std::unique_lock<std::mutex>(*fileWritersLock_);
    }
    // The header goes in front of everything written so far.
    const HRESULT result = fileWriter_->Write(reinterpret_cast<const uint8_t*>(&header_), sizeof(header_), 0);
    if (FAILED(result)) {
        QV_TRACE(TRACE_LEVEL_ERROR, "WavDumpWriter::~WavDumpWriter: header write failed, status 0x%08X", result);
    }
    // The pointer must not be used after this, because the factory may delete a closed writer when
    // it next creates one.
    fileWriter_->Close();
}

int32_t WavDumpWriter::Write(const uint8_t* data, const uint32_t* size)
{
    if (fileWriter_ == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    if (size == nullptr) {
        return E_FAIL;
    }
    const uint32_t count = *size;
    const HRESULT result = fileWriter_->Write(data, count, IFileWriter::kAppend);
    // Counting refused bytes would make the header promise data the file lacks.
    if (SUCCEEDED(result)) {
        // Two accepted blocks of 640 bytes leave dataSize at 1280 and riffSize at 1340, which is
        // the 1348-byte file less 8.
        header_.dataSize = header_.dataSize + count;
        header_.riffSize = header_.dataSize + kWavDumpRiffOverhead;
    }
    return result;
}
