#pragma once
#include <cstdint>
#include <memory>

#include "core/buffers/i_verify_data.h"

// Makes the parsed view of one verify request's input buffer. The parse's
// std::runtime_error passes through to the caller.
class VerifyDataParserFactory {
public:
    virtual ~VerifyDataParserFactory() = default;
    virtual std::unique_ptr<IVerifyData> Create(const uint8_t* data, const uint64_t* size);
};
