#pragma once
// Collects a file's bytes in memory; Close writes them on a thread of its
// own into a file that it creates, so that the caller never waits for the
// disk. A path that already names something is left untouched.
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "foundation/i_file_writer.h"
#include "quorane/ozl_logger.h"

class AsyncFileWriter : public IFileWriter {
public:
    AsyncFileWriter(const std::wstring& path, OZLLogger::ILogger* logger);
    // Waits for a started write to finish; without Close nothing is written.
    ~AsyncFileWriter() override;

    AsyncFileWriter(const AsyncFileWriter&) = delete;
    AsyncFileWriter& operator=(const AsyncFileWriter&) = delete;

    // An offset outside 0..collected size (other than kAppend) is refused.
    HRESULT Write(const uint8_t* data, size_t size, int32_t offset) override;
    // A second Close is ignored.
    void Close() override;
    bool IsClosed() const override;

private:
    void WriteToFile();

    std::wstring path_;
    OZLLogger::ILogger* logger_;
    std::atomic<bool> closed_{false};
    std::vector<uint8_t> data_;
    std::thread thread_;
};
