#include "tools/verify/record_printer.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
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

// A JSON object whose members keep the order they were added in (toml++'s
// tables sort theirs by name). Names and values are written as toml++ writes
// them, but for a number that is not finite, which JSON cannot hold: null.
class OrderedJsonObject {
public:
    void Add(const std::string& name, int64_t value)
    {
        Member(name, Json(toml::value<int64_t>(value)));
    }
    void Add(const std::string& name, double value)
    {
        Member(name, std::isfinite(value) ? Json(toml::value<double>(value)) : std::string("null"));
    }
    void Add(const std::string& name, const std::string& value)
    {
        Member(name, Json(toml::value<std::string>(value)));
    }

    void Print(std::ostream& out) const
    {
        out << "{";
        for (size_t i = 0; i < members_.size(); ++i) {
            out << (i == 0 ? "\n    " : ",\n    ") << members_[i];
        }
        out << "\n}\n";
    }

private:
    static std::string Json(const toml::node& node)
    {
        std::ostringstream text;
        text << toml::json_formatter(node);
        return text.str();
    }
    void Member(const std::string& name, const std::string& json)
    {
        members_.push_back(Json(toml::value<std::string>(name)) + " : " + json);
    }

    std::vector<std::string> members_;
};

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
    VerifyStatusRecord fields = DefaultVerifyStatusRecord();
    std::memcpy(&fields, record.data(), std::min(record.size(), sizeof(fields)));
    // Packed fields are read by value, never bound to a reference.
    const _Kalv_QV_Verify_Status status = fields.VerifyStatus;
    const GUID vendor = fields.DetectedVaId;
    const GUID phrase = fields.DetetedVaPhraseId;
    const bool whole = record.size() >= sizeof(VerifyStatusRecord);
    const bool hasHead = record.size() >= sizeof(_Kalv_QV_Verify_Status);

    if (format_ == RecordFormat::Json) {
        // The record's fields in their order, the raw bytes last.
        OrderedJsonObject json;
        if (hasHead) {
            json.Add("status", static_cast<int64_t>(status.Status));
            json.Add("verdict", std::string(VerdictName(status.Status)));
            json.Add("keyphrase_start", static_cast<int64_t>(status.KeyphraseStart));
            json.Add("keyphrase_end", static_cast<int64_t>(status.KeyphraseEnd));
            json.Add("channel", static_cast<int64_t>(status.Channel));
            json.Add("config_id", static_cast<int64_t>(status.ConfigId));
            json.Add("speaker_id", static_cast<int64_t>(status.SpeakerId));
            json.Add("kp_score", static_cast<double>(status.KpScoreResult));
            json.Add("sv_score", static_cast<double>(status.SvScoreResult));
            json.Add("max_score_speaker_id", static_cast<int64_t>(status.MaxScoreSpeakerId));
            json.Add("max_score_channel_id", static_cast<int64_t>(status.MaxScoreChannelId));
        }
        if (whole) {
            json.Add("vendor", GuidText(vendor));
            json.Add("phrase", GuidText(phrase));
        }
        json.Add("record", Hex(record));
        json.Print(out);
        return;
    }
    if (hasHead) {
        out << "verdict: " << VerdictName(status.Status) << " (status " << status.Status << ")\n";
        out << "key phrase: " << status.KeyphraseStart << " to " << status.KeyphraseEnd << " (10-ms units)\n";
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
