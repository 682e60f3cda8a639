#pragma once
// The digest service of the change test.
#include <cstdint>
#include <vector>

#include "platform/types.h"

class IMD5Calc {
public:
    virtual ~IMD5Calc() = default;
    // The MD5 digest of *size bytes at data, into *digest.
    virtual NTSTATUS GetMD5(const uint8_t* data, const uint64_t* size, std::vector<uint8_t>* digest) = 0;
};
