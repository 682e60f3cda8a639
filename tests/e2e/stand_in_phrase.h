#pragma once
// A whole configuration of one phrase over the stand-in engines, as the
// end-to-end tests send it.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engines/wakeword/stand_in_detector_config.h"
#include "quorane/configuration_blobs.h"
#include "tests/fixtures/config_entry_builder.h"
#include "tests/fixtures/qv_configuration_blob_builder.h"

namespace e2e {

// The default vendor of both the preprocessing library and the wake-word engine.
inline constexpr GUID kStandInVendor = {0x70FC3A9A, 0xD1BE, 0x43F6, {0x97, 0x2C, 0x62, 0xC9, 0x06, 0x2E, 0x26, 0x07}};

// The preprocessing library with 10 ms of latency, the phrase's wake-word
// engine with a detector of five loud frames, and the link between them.
inline std::vector<uint8_t> OnePhraseConfiguration(const GUID& phrase, uint16_t micChannels, uint16_t refChannels)
{
    fixtures::QvConfigurationBlobBuilder blob;
    blob.descriptor.micChannels = micChannels;
    blob.descriptor.refChannels = refChannels;
    const std::string preprocessing = "latency_ms=10\n";
    blob.entries.push_back(fixtures::ConfigEntryBuilder::Make(
        Substage::Preprocessing, kStandInVendor, GUID_NULL,
        std::vector<uint8_t>(preprocessing.begin(), preprocessing.end())));
    const StandInDetectorConfig detector{kStandInDetectorMagic, 4000, 5, 0.8f};
    std::vector<uint8_t> detectorBytes(sizeof(detector));
    std::memcpy(detectorBytes.data(), &detector, sizeof(detector));
    blob.entries.push_back(
        fixtures::ConfigEntryBuilder::Make(Substage::WakeWordContainer, kStandInVendor, phrase, detectorBytes));
    blob.entries.push_back(fixtures::ConfigEntryBuilder::Make(Substage::LinkMarker, kStandInVendor, phrase));
    return blob.Build();
}

} // namespace e2e
