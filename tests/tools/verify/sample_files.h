#pragma once
// The samples the tests run over, and what the sample description names.
#include <filesystem>
#include <string>
#include <vector>

#include "platform/types.h"
#include "quorane/configuration_blobs.h"
#include "tests/fixtures/config_entry_builder.h"
#include "tests/fixtures/qv_configuration_blob_builder.h"
#include "tools/common/regular_input_file.h"
#include "tools/verify/whole_file.h"

namespace verify_test {

inline std::filesystem::path SamplePath(const std::string& name)
{
    return std::filesystem::path(QUORANE_SAMPLES_DIR) / name;
}

inline std::vector<uint8_t> SampleBytes(const std::string& name)
{
    std::string reason;
    return verify_tool::ReadWholeFile(SamplePath(name), tool_common::kMaxDataFileBytes, reason)
        .value_or(std::vector<uint8_t>{});
}

// The vendor of the stand-in engines and the two phrases of stand_in.toml.
constexpr GUID kStandInVendor = {0x70FC3A9A, 0xD1BE, 0x43F6, {0x97, 0x2C, 0x62, 0xC9, 0x06, 0x2E, 0x26, 0x07}};
constexpr GUID kHeyQuorane = {0x5EEDC0DE, 0x0001, 0x4A51, {0x80, 0x00, 0x48, 0x45, 0x59, 0x51, 0x52, 0x01}};
constexpr GUID kOkQuorane = {0x5EEDC0DE, 0x0002, 0x4A51, {0x80, 0x00, 0x4F, 0x4B, 0x51, 0x51, 0x52, 0x02}};

struct SamplePhrase {
    GUID id;
    const char* dataFile;
};

// The blob of the sample's format (two microphones, one reference channel,
// 16 kHz, 16 bits) over the preprocessing stand-in, for the phrases given,
// as the fixture builders make it.
inline fixtures::QvConfigurationBlobBuilder StandInBlob(const std::vector<SamplePhrase>& phrases)
{
    fixtures::QvConfigurationBlobBuilder blob;
    blob.descriptor.micChannels = 2;
    blob.descriptor.refChannels = 1;
    blob.descriptor.samplesPerSec = 16000;
    blob.descriptor.containerBits = 16;
    blob.descriptor.havePp = 1;
    blob.entries.push_back(fixtures::ConfigEntryBuilder::Make(Substage::Preprocessing, kStandInVendor, GUID_NULL,
                                                              SampleBytes("stand_in_preprocessing.txt")));
    for (const SamplePhrase& phrase : phrases) {
        blob.entries.push_back(fixtures::ConfigEntryBuilder::Make(Substage::WakeWordContainer, kStandInVendor,
                                                                  phrase.id, SampleBytes(phrase.dataFile)));
    }
    for (const SamplePhrase& phrase : phrases) {
        blob.entries.push_back(fixtures::ConfigEntryBuilder::Make(Substage::LinkMarker, kStandInVendor, phrase.id));
    }
    return blob;
}

} // namespace verify_test
