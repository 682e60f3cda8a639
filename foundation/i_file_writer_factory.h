#pragma once
// Makes file writers and keeps them until their files are written.
#include <string>

#include "foundation/i_file_writer.h"

class IFileWriterFactory {
public:
    virtual ~IFileWriterFactory() = default;
    // The factory owns the writer; the pointer stays valid until the writer
    // has closed and a later CreateFileWriter (or the factory's end) deletes it.
    virtual IFileWriter* CreateFileWriter(const std::wstring& path) = 0;
};
