#pragma once
// Appends the entries of exactly one level to a text file, one line each.
// The file is opened and closed per entry, so nothing stays open between log
// calls and other processes may read, append to or delete it at any time.
#include <cstdint>
#include <string>

#include "foundation/i_log_sink.h"

class FileLogSink : public ILogSink {
public:
    FileLogSink(const std::wstring& path, const uint32_t& level);

    void Write(const std::shared_ptr<OZLLogger::ILogEntry>& entry) override;
    void Flush() override;

private:
    std::wstring path_;
    uint32_t level_;
};
