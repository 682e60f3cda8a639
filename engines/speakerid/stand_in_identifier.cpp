/*
 * Finds the peak of one range of PCM audio and judges it against a threshold; Configure must set
 * the sample width before Identify can find anyone.
 */
#include "engines/speakerid/stand_in_identifier.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

void StandInIdentifier::Configure(const tWAVEFORMATEX& format, const uint8_t* data, uint64_t size)
{
    // Starting from the defaults means rejected data never leaves an earlier speaker in force.
    config_ = kStandInIdentifierDefaults;
    if (data != nullptr && size >= sizeof(StandInIdentifierConfig)) {
        StandInIdentifierConfig given{};
        std::memcpy(&given, data, sizeof(given));
        if (given.Magic == kStandInIdentifierMagic) {
            config_ = given;
        }
    }
    const uint16_t channels = format.nChannels;
    const uint16_t blockAlign = format.nBlockAlign;
    // Width 0 marks an unreadable format, such as a 6-byte block with 4 channels.
    sampleWidth_ = channels != 0 && blockAlign != 0 && blockAlign % channels == 0 ? blockAlign / channels : 0;
}

_Kalv_QV_Speaker_Identify_Status StandInIdentifier::Identify(const uint8_t* data, uint64_t size, uint64_t begin,
                                                             uint64_t end) const
{
    int32_t peak = 0;
    if (data != nullptr && sampleWidth_ > 0) {
        end = std::min(end, size);
        // Moves back to a sample boundary: with 2-byte samples, 5 becomes 4.
        begin -= begin % sampleWidth_;
        // A sample's loudness is its top two bytes (8-bit samples are unsigned).
        for (uint64_t offset = begin; offset < end && offset + sampleWidth_ <= size; offset += sampleWidth_) {
            int32_t sample = 0;
            if (sampleWidth_ >= 2) {
                int16_t top = 0;
                std::memcpy(&top, data + offset + sampleWidth_ - 2, sizeof(top));
                sample = top;
            } else {
                sample = (static_cast<int32_t>(data[offset]) - 128) * 256;
            }
            peak = std::max(peak, std::abs(sample));
        }
    }
    _Kalv_QV_Speaker_Identify_Status speaker{};
    // The width check matters when Threshold is 0, which a peak of 0 would otherwise meet.
    speaker.Identified = sampleWidth_ > 0 && static_cast<uint32_t>(peak) >= config_.Threshold ? 1 : 0;
    speaker.Id = config_.SpeakerId;
    // A sample of -32768 gives exactly 1.0.
    speaker.Score = static_cast<float>(peak) / 32768.0f;
    return speaker;
}
