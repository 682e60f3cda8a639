#include "foundation/file_log_sink.h"

#include <cstdio>
#include <memory>

#include "platform/software_tracing.h"
#include "platform/text.h"

QV_TRACE_FILE();

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const noexcept
    {
        std::fclose(file);
    }
};

std::string PathToUtf8(const std::wstring& path)
{
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, path.c_str(), static_cast<int>(path.size()), nullptr, 0, nullptr, nullptr);
    if (size <= 0) {
        return {};
    }
    std::string utf8(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, path.c_str(), static_cast<int>(path.size()), utf8.data(), size, nullptr, nullptr);
    return utf8;
}

} // namespace

FileLogSink::FileLogSink(const std::wstring& path, const uint32_t& level) : path_(path), level_(level)
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "FileLogSink::FileLogSink: path %S, level %u", path_, level_);
}

void FileLogSink::Write(const std::shared_ptr<OZLLogger::ILogEntry>& entry)
{
    if (!entry || entry->GetLevel() != level_) {
        return;
    }

    const std::string path = PathToUtf8(path_);
    std::unique_ptr<std::FILE, FileCloser> file(path.empty() ? nullptr : std::fopen(path.c_str(), "ab"));
    if (!file) {
        QV_TRACE(TRACE_LEVEL_ERROR, "FileLogSink::Write: could not open %S", path_);
        return;
    }
    // The file is read as a Windows text file: lines end in CR LF.
    std::fputs(entry->GetText(), file.get());
    std::fputs("\r\n", file.get());
    std::fflush(file.get());
}

void FileLogSink::Flush()
{
}
