#pragma once
// Owns every file writer it made, in creation order, and deletes those whose
// file has been written whenever it makes a new one. Used by one thread at a time.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/i_file_writer_factory.h"
#include "quorane/ozl_logger.h"

class FileWriterFactory : public IFileWriterFactory {
public:
    // Makes the writer of one path; by default an AsyncFileWriter.
    using WriterMaker =
        std::function<std::unique_ptr<IFileWriter>(const std::wstring& path, OZLLogger::ILogger* logger)>;

    explicit FileWriterFactory(OZLLogger::ILogger* logger);
    FileWriterFactory(OZLLogger::ILogger* logger, WriterMaker makeWriter);
    // Deletes every writer; each waits for its file to be written.
    ~FileWriterFactory() override;

    IFileWriter* CreateFileWriter(const std::wstring& path) override;

private:
    OZLLogger::ILogger* logger_;
    WriterMaker makeWriter_;
    std::vector<std::unique_ptr<IFileWriter>> writers_;
};
