#pragma once
#include <cstdint>
#include <memory>

#include "core/config/i_config_record_validator.h"
#include "core/config/i_wov_configuration_parser.h"

class WovConfigurationParser final : public IWovConfigurationParser {
public:
    WovConfigurationParser(std::unique_ptr<IConfigRecordValidator>&& validator, uint8_t outputSampleBytes,
                           uint8_t chunkSize10ms, uint8_t bufferSeconds);

    // `out` arrives with a zero header and no entries. The entries it gets
    // point into `blob` and are valid only while the blob is.
    NTSTATUS Parse(const uint8_t* blob, const uint64_t* size, const void* micGeometry, QvConfiguration* out) override;

private:
    NTSTATUS SplitRecords(const uint8_t* area, uint64_t length, QvConfiguration* out);

    std::unique_ptr<IConfigRecordValidator> validator_;
    uint8_t outputSampleBytes_;
    uint8_t chunkSize10ms_;
    uint8_t bufferSeconds_;
};
