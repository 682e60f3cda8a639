#include "foundation/file_writer_factory.h"

#include <algorithm>

#include "foundation/async_file_writer.h"

FileWriterFactory::FileWriterFactory(OZLLogger::ILogger* logger) : logger_(logger) {}

FileWriterFactory::~FileWriterFactory()
{
    // In creation order, each joining its thread.
    for (auto& writer : writers_) {
        writer.reset();
    }
}

IFileWriter* FileWriterFactory::CreateFileWriter(const std::wstring& path)
{
    // Deleting a closed writer joins its finished thread.
    writers_.erase(std::remove_if(writers_.begin(), writers_.end(),
                                  [](const std::unique_ptr<IFileWriter>& writer) { return writer->IsClosed(); }),
                   writers_.end());
    writers_.push_back(std::make_unique<AsyncFileWriter>(path, logger_));
    return writers_.back().get();
}
