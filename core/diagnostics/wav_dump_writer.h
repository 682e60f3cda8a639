#pragma once
// One WAV dump: collects the audio in a file writer and, when destroyed, puts
// the header in front of it and has the whole file written in the background.
// Used by the one thread that runs its owner's processing.
#include <cstdint>
#include <mutex>
#include <string>

#include "core/diagnostics/i_dump_writer.h"
#include "core/diagnostics/wav_dump_header.h"
#include "foundation/i_file_writer_factory.h"
#include "platform/types.h"

class WavDumpWriter : public IDumpWriter {
public:
    // Longest file name, terminator included.
    static constexpr size_t kFileNameCapacity = 260;

    // A file name that does not fit, or no file writer, leaves a writer that
    // stores nothing: every Write then answers STATUS_UNSUCCESSFUL.
    // fileWritersLock, when given, is the lock under which the caller made this
    // writer: the file-writer factory deletes closed writers whenever it makes
    // a new one, so closing the file must not overlap another thread's
    // CreateFileWriter.
    WavDumpWriter(const std::string& folder, const tWAVEFORMATEX* format, const std::string& name,
                  IFileWriterFactory* fileWriters, std::mutex* fileWritersLock = nullptr);
    ~WavDumpWriter() override;

    WavDumpWriter(const WavDumpWriter&) = delete;
    WavDumpWriter& operator=(const WavDumpWriter&) = delete;

    // The file writer's result; only accepted bytes are counted in the header.
    int32_t Write(const uint8_t* data, const uint32_t* size) override;

    // "det_<month>_<day>_<hour>_<minute>_<second>_<ms>_<counter>_<name>.wav";
    // fails when it would not fit kFileNameCapacity.
    static HRESULT FormatFileName(const SYSTEMTIME& time, int64_t counter, const std::string& name,
                                  std::string& fileName);
    static WavDumpHeader BuildHeader(const tWAVEFORMATEX& format);

private:
    WavDumpHeader header_;
    std::wstring path_;
    IFileWriter* fileWriter_ = nullptr;
    std::mutex* fileWritersLock_;
};
