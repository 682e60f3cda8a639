#pragma once
// Owns every file writer it made, in creation order, and deletes those whose
// file has been written whenever it makes a new one. Used by one thread at a time.
#include <memory>
#include <vector>

#include "foundation/i_file_writer_factory.h"
#include "quorane/ozl_logger.h"

class FileWriterFactory : public IFileWriterFactory {
public:
    explicit FileWriterFactory(OZLLogger::ILogger* logger);
    // Deletes every writer; each waits for its file to be written.
    ~FileWriterFactory() override;

    IFileWriter* CreateFileWriter(const std::wstring& path) override;

private:
    OZLLogger::ILogger* logger_;
    std::vector<std::unique_ptr<IFileWriter>> writers_;
};
