#pragma once
// One WAV dump of an audio stage; destroying the writer closes the dump.
#include <cstdint>

class IDumpWriter {
public:
    virtual ~IDumpWriter() = default;
    // Appends *size bytes of data to the dump.
    virtual int32_t Write(const uint8_t* data, const uint32_t* size) = 0;
};
