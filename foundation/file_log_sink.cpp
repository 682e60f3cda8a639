#include "foundation/file_log_sink.h"

#include <cstring>
#include <memory>

#include "foundation/regular_file.h"
#include "platform/software_tracing.h"

QV_TRACE_FILE();

FileLogSink::FileLogSink(const std::wstring& path, const uint32_t& level) : path_(path), level_(level)
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "FileLogSink::FileLogSink: path %S, level %u", path_, level_);
}

void FileLogSink::Write(const std::shared_ptr<OZLLogger::ILogEntry>& entry)
{
    if (!entry || entry->GetLevel() != level_) {
        return;
    }

    // A FIFO or a link put at the name is refused (and traced) rather than
    // waited for or written through: the logger's lock is held here.
    const RegularFile file = RegularFile::Open(path_, RegularFile::Access::Append);
    if (!file.IsOpen()) {
        QV_TRACE(TRACE_LEVEL_ERROR, "FileLogSink::Write: could not open %S", path_);
        return;
    }
    // The file is read as a Windows text file: lines end in CR LF. The line
    // goes out in one write, so that appends of other processes never split it.
    const char* text = entry->GetText();
    file.Write({std::string_view(text, text != nullptr ? std::strlen(text) : 0), "\r\n"});
}

void FileLogSink::Flush()
{
}
