#pragma once
// The stand-in engine's own identifier: the configured speaker spoke the key
// phrase when the key phrase's range of the audio peaks at or above the
// configured amplitude. The score is that peak as a fraction of full scale.
#include <cstdint>

#include "engines/speakerid/stand_in_identifier_config.h"
#include "platform/types.h"
#include "quorane/speaker_identification_engine.h"

class StandInIdentifier {
public:
    // Takes the configuration data (defaults for anything else) and the
    // format of the audio. A format it cannot read identifies nobody.
    void Configure(const tWAVEFORMATEX& format, const uint8_t* data, uint64_t size);
    // Reads only whole samples of [begin, end) within the size bytes of data.
    _Kalv_QV_Speaker_Identify_Status Identify(const uint8_t* data, uint64_t size, uint64_t begin,
                                              uint64_t end) const;

private:
    StandInIdentifierConfig config_ = kStandInIdentifierDefaults;
    uint32_t sampleWidth_ = 0;
};
