/*
 * Creates the parsed view, which keeps pointing into the caller's input buffer.
 */
#include "core/buffers/verify_data_parser_factory.h"

#include "core/buffers/qvd_verify_data.h"

std::unique_ptr<IVerifyData> VerifyDataParserFactory::Create(const uint8_t* data, const uint64_t* size)
{
    return std::make_unique<QvdVerifyData>(data, size);
}
