#include "foundation/file_writer_factory.h"

#include <algorithm>
#include <utility>

#include "foundation/async_file_writer.h"

namespace {

std::unique_ptr<IFileWriter> MakeAsyncFileWriter(const std::wstring& path, OZLLogger::ILogger* logger)
{
    return std::make_unique<AsyncFileWriter>(path, logger);
}

} // namespace

FileWriterFactory::FileWriterFactory(OZLLogger::ILogger* logger) : FileWriterFactory(logger, &MakeAsyncFileWriter) {}

FileWriterFactory::FileWriterFactory(OZLLogger::ILogger* logger, WriterMaker makeWriter)
    : logger_(logger), makeWriter_(std::move(makeWriter))
{
}

FileWriterFactory::~FileWriterFactory()
{
    // In creation order, each joining its thread.
    for (auto& writer : writers_) {
        writer.reset();
    }
}

IFileWriter* FileWriterFactory::CreateFileWriter(const std::wstring& path)
{
    // Deleting a closed writer joins its finished thread; one whose thread
    // still runs stays until a later call finds it closed.
    writers_.erase(std::remove_if(writers_.begin(), writers_.end(),
                                  [](const std::unique_ptr<IFileWriter>& writer) { return writer->IsClosed(); }),
                   writers_.end());
    writers_.push_back(makeWriter_(path, logger_));
    return writers_.back().get();
}
