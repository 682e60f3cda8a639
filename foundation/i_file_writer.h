#pragma once
// One file built in memory and written in one piece in the background.
// Calling order: any number of Write, then one Close, then only IsClosed.
#include <cstddef>
#include <cstdint>

#include "platform/types.h"

class IFileWriter {
public:
    // Offset of a Write that appends at the end.
    static constexpr int32_t kAppend = -1;

    virtual ~IFileWriter() = default;
    // Inserts size bytes at offset (kAppend: at the end); S_OK or E_FAIL.
    virtual HRESULT Write(const uint8_t* data, size_t size, int32_t offset) = 0;
    // Starts writing the collected bytes to the file and returns at once.
    virtual void Close() = 0;
    // True once the file has been written (or could not be opened).
    virtual bool IsClosed() const = 0;
};
