#include "foundation/async_file_writer.h"

#include <fstream>

#include "foundation/log_level.h"
#include "foundation/text_conversion.h"

#define WRITER_LOG(function, level, ...)                                                                            \
    do {                                                                                                              \
        if (logger_ != nullptr) {                                                                                     \
            logger_->Log(function, static_cast<uint32_t>(__LINE__), level, __VA_ARGS__);                              \
        }                                                                                                             \
    } while (0)

AsyncFileWriter::AsyncFileWriter(const std::wstring& path, OZLLogger::ILogger* logger) : path_(path), logger_(logger)
{
}

AsyncFileWriter::~AsyncFileWriter()
{
    if (thread_.joinable()) {
        thread_.join();
    } else {
        WRITER_LOG("AsyncFileWriter::~AsyncFileWriter", OZLLogger::kLogLevelError,
                   "Failed to join write thread, file path: %S", path_.c_str());
    }
}

HRESULT AsyncFileWriter::Write(const uint8_t* data, size_t size, int32_t offset)
{
    WRITER_LOG("AsyncFileWriter::Write", OZLLogger::kLogLevelInformation, "Entry, data size: %llu, offset: %d",
               static_cast<unsigned long long>(size), offset);
    HRESULT result = E_FAIL;
    // An offset past the collected bytes (or a negative one other than
    // "append") would write outside the buffer.
    const bool validOffset =
        offset == kAppend || (offset >= 0 && static_cast<size_t>(offset) <= data_.size());
    if (data != nullptr && size != 0 && validOffset) {
        const auto position = offset == kAppend ? data_.end() : data_.begin() + offset;
        data_.insert(position, data, data + size);
        result = S_OK;
    }
    WRITER_LOG("AsyncFileWriter::Write", OZLLogger::kLogLevelInformation, "Exit, status=0x%x.",
               static_cast<uint32_t>(result));
    return result;
}

void AsyncFileWriter::Close()
{
    WRITER_LOG("AsyncFileWriter::Close", OZLLogger::kLogLevelInformation, "Entry.");
    // Reassigning a running thread would end the process.
    if (!thread_.joinable()) {
        thread_ = std::thread(&AsyncFileWriter::WriteToFile, this);
    }
    WRITER_LOG("AsyncFileWriter::Close", OZLLogger::kLogLevelInformation, "Exit.");
}

bool AsyncFileWriter::IsClosed() const
{
    return closed_.load(std::memory_order_acquire);
}

void AsyncFileWriter::WriteToFile()
{
    std::ofstream file(WStringToUtf8(path_), std::ios::binary | std::ios::app);
    if (file.is_open()) {
        file.write(reinterpret_cast<const char*>(data_.data()), static_cast<std::streamsize>(data_.size()));
        file.close();
        WRITER_LOG("AsyncFileWriter::WriteToFile", OZLLogger::kLogLevelInformation, "File is closed, file path: %S",
                   path_.c_str());
    } else {
        WRITER_LOG("AsyncFileWriter::WriteToFile", OZLLogger::kLogLevelError,
                   "Could not write data to file, file path: %S", path_.c_str());
    }
    closed_.store(true, std::memory_order_release);
}
