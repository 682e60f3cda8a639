/*
 * Turns a status record into one line of comma-separated "name: value" pairs, the two GUIDs last,
 * by copying the record's parts into locals and streaming them in turn.
 */
#include "core/results/verify_status_to_string.h"

#include <sstream>

#include "foundation/text_conversion.h"

std::wstring VerifyStatusToString(const VerifyStatusRecord& record)
{
    // Copy first: the packed record's fields may be unaligned.
    const _Kalv_QV_Verify_Status status = record.VerifyStatus;
    const GUID vendorId = record.DetectedVaId;
    const GUID phraseId = record.DetetedVaPhraseId;

    // Bytes print as numbers, scores as a stream prints a float by default.
    std::wostringstream text;
    // Default float formatting keeps six significant digits, so a score of 0.12345678 appears as
    // 0.123457: the text suits reading, not recovering exact scores. Status appears as its plain
    // number.
    text << L"Channel: " << static_cast<unsigned>(status.Channel)
         << L", ConfigId: " << static_cast<unsigned>(status.ConfigId)
         << L", Status: " << status.Status
         << L", KeyphraseStart: " << status.KeyphraseStart
         << L", KeyphraseEnd: " << status.KeyphraseEnd
         << L", KpScoreResult: " << status.KpScoreResult
         << L", SvScoreResult: " << status.SvScoreResult
         << L", MaxScoreChannelId: " << static_cast<unsigned>(status.MaxScoreChannelId)
         << L", MaxScoreSpeakerId: " << static_cast<unsigned>(status.MaxScoreSpeakerId)
         << L", reserved: " << static_cast<unsigned>(status.reserved)
         << L", SpeakerId: " << static_cast<unsigned>(status.SpeakerId)
         << L", DetectedVaId: " << GuidToWString(vendorId)
         << L", DetetedVaPhraseId: " << GuidToWString(phraseId);
    // Returns an independent string, so it stays valid after the stream is gone.
    return text.str();
}
