/*
 * Decodes the raw bytes of a result record and writes them as text lines or as a JSON object. The
 * length decides what appears: the status fields need the whole leading status part, the two GUIDs
 * need a complete record, and the raw bytes are written in either case. Both forms use the same
 * decoded values and helpers, so they agree on content.
 */
#include "tools/verify/record_printer.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/text.h"
#include "quorane/verify_status.h"

namespace verify_tool {

namespace {

std::string GuidText(const GUID& guid)
{
    // A GUID in braces has 32 digits, 4 hyphens and 2 braces, which makes 38 characters, plus the
    // terminating null. All are ASCII, so narrowing each one loses nothing.
    wchar_t wide[39] = {};
    StringFromGUID2(guid, wide, 39);
    return std::string(wide, wide + 38);
}

std::string Hex(const std::vector<uint8_t>& bytes)
{
    std::string text;
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Holds a space, two digits and the null. The first byte gets no space, so 0A and FF give
        // "0A FF"; no bytes give empty text.
        char byte[4];
        std::snprintf(byte, sizeof(byte), i == 0 ? "%02X" : " %02X", bytes[i]);
        text += byte;
    }
    return text;
}

} // namespace

const char* VerdictName(uint32_t status) noexcept
{
    switch (status) {
    case kVerifyStatusDefault: return "no verdict";
    case kVerifyStatusStreamEnd: return "rejected";
    case kVerifyStatusSpeakerNotIdentified: return "detected, speaker not identified";
    case kVerifyStatusDetected: return "detected";
    // Codes outside the four named ones are not an error; Print shows the number as well, so the
    // value is not lost.
    default: return "engine status";
    }
}

void RecordPrinter::Print(const std::vector<uint8_t>& record, std::ostream& out) const
{
    // Starting from the default record gives defined values to fields that a short record does not
    // reach, and the smaller of the two sizes keeps the copy inside both buffers.
    VerifyStatusRecord fields = DefaultVerifyStatusRecord();
    std::memcpy(&fields, record.data(), std::min(record.size(), sizeof(fields)));
    // Packed fields are read by value, never bound to a reference.
    const _Kalv_QV_Verify_Status status = fields.VerifyStatus;
    const GUID vendor = fields.DetectedVaId;
    const GUID phrase = fields.DetetedVaPhraseId;
    const bool whole = record.size() >= sizeof(VerifyStatusRecord);
    // A record that ends between the two sizes shows its status fields but no GUIDs; one shorter
    // than the status part shows only its raw bytes.
    const bool hasHead = record.size() >= sizeof(_Kalv_QV_Verify_Status);

    toml::table table;
    if (hasHead) {
        // TOML integers are signed 64-bit and its floats are doubles, hence the casts in this
        // block.
        table.insert("status", static_cast<int64_t>(status.Status));
        table.insert("verdict", VerdictName(status.Status));
        table.insert("keyphrase_start", static_cast<int64_t>(status.KeyphraseStart));
        table.insert("keyphrase_end", static_cast<int64_t>(status.KeyphraseEnd));
        table.insert("channel", static_cast<int64_t>(status.Channel));
        table.insert("config_id", static_cast<int64_t>(status.ConfigId));
        table.insert("speaker_id", static_cast<int64_t>(status.SpeakerId));
        table.insert("kp_score", static_cast<double>(status.KpScoreResult));
        table.insert("sv_score", static_cast<double>(status.SvScoreResult));
        table.insert("max_score_speaker_id", static_cast<int64_t>(status.MaxScoreSpeakerId));
        table.insert("max_score_channel_id", static_cast<int64_t>(status.MaxScoreChannelId));
    }
    if (whole) {
        table.insert("vendor", GuidText(vendor));
        table.insert("phrase", GuidText(phrase));
    }
    table.insert("record", Hex(record));

    if (format_ == RecordFormat::Json) {
        // The table keeps its keys sorted, so the JSON order differs from the order of insertion;
        // readers should go by key.
        out << toml::json_formatter(table) << "\n";
        return;
    }
    if (hasHead) {
        out << "verdict: " << VerdictName(status.Status) << " (status " << status.Status << ")\n";
        out << "key phrase: " << status.KeyphraseStart << " to " << status.KeyphraseEnd << " (10-ms units)\n";
        // A byte-sized field sent to a stream prints as a character, 65 as "A"; converting to
        // unsigned prints the number.
        out << "channel: " << unsigned{status.Channel} << "\n";
        out << "config id: " << unsigned{status.ConfigId} << "\n";
        out << "speaker id: " << unsigned{status.SpeakerId} << "\n";
        out << "kp score: " << status.KpScoreResult << "\n";
        out << "sv score: " << status.SvScoreResult << "\n";
        out << "max score speaker id: " << unsigned{status.MaxScoreSpeakerId} << "\n";
        out << "max score channel id: " << unsigned{status.MaxScoreChannelId} << "\n";
    }
    if (whole) {
        out << "vendor: " << GuidText(vendor) << "\n";
        out << "phrase: " << GuidText(phrase) << "\n";
    }
    out << "record (" << record.size() << " bytes): " << Hex(record) << "\n";
}

} // namespace verify_tool
