#include "foundation/async_file_writer.h"

#include <string_view>

#include "foundation/log_level.h"
#include "foundation/regular_file.h"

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
    // A dump is a new file: a name that already exists (a file, a FIFO or a
    // link that someone put into the shared folder) is left alone, so the
    // dump is neither mixed into nor handed to a file that is not its own.
    bool opened = false;
    {
        const RegularFile file = RegularFile::Open(path_, RegularFile::Access::CreateNew);
        opened = file.IsOpen();
        if (opened) {
            file.Write({std::string_view(reinterpret_cast<const char*>(data_.data()), data_.size())});
        }
    }
    if (opened) {
        WRITER_LOG("AsyncFileWriter::WriteToFile", OZLLogger::kLogLevelInformation, "File is closed, file path: %S",
                   path_.c_str());
    } else {
        WRITER_LOG("AsyncFileWriter::WriteToFile", OZLLogger::kLogLevelError,
                   "Could not write data to file, file path: %S", path_.c_str());
    }
    closed_.store(true, std::memory_order_release);
}
