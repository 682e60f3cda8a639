// The JSON record holds every field of the record's raw bytes, each under its
// own name: every named field is read back and compared with the field at its
// place in the bytes the same output carries.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/text.h"
#include "quorane/verify_status.h"
#include "tools/verify/record_printer.h"

namespace {

using verify_tool::RecordFormat;
using verify_tool::RecordPrinter;

// The members of the printer's one flat JSON object, by name, as written
// (strings without their quotes).
std::map<std::string, std::string> JsonMembers(const std::string& json)
{
    std::map<std::string, std::string> members;
    std::istringstream lines(json);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t nameBegin = line.find('"');
        const size_t separator = line.find("\" : ");
        if (nameBegin == std::string::npos || separator == std::string::npos) {
            continue;
        }
        std::string value = line.substr(separator + 4);
        if (!value.empty() && value.back() == ',') {
            value.pop_back();
        }
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        members[line.substr(nameBegin + 1, separator - nameBegin - 1)] = value;
    }
    return members;
}

std::vector<uint8_t> HexBytes(const std::string& text)
{
    std::istringstream hex(text);
    std::vector<uint8_t> bytes;
    unsigned byte = 0;
    while (hex >> std::hex >> byte) {
        bytes.push_back(static_cast<uint8_t>(byte));
    }
    return bytes;
}

template <typename Field>
Field At(const std::vector<uint8_t>& bytes, size_t offset)
{
    Field field{};
    std::memcpy(&field, bytes.data() + offset, sizeof(field));
    return field;
}

std::string GuidAt(const std::vector<uint8_t>& bytes, size_t offset)
{
    wchar_t text[39] = {};
    StringFromGUID2(At<GUID>(bytes, offset), text, 39);
    return platform::ToUtf8(text);
}

std::vector<uint8_t> Bytes(const VerifyStatusRecord& record, size_t size)
{
    std::vector<uint8_t> bytes(sizeof(record));
    std::memcpy(bytes.data(), &record, sizeof(record));
    bytes.resize(size);
    return bytes;
}

struct RecordCase {
    const char* name;
    std::vector<uint8_t> record;
};

TEST(RecordPrinterTest, EveryJsonFieldIsTheFieldOfTheRawRecord)
{
    // Every field a value of its own, so that two fields swapped or one
    // printed under another's name shows.
    VerifyStatusRecord distinct{};
    distinct.VerifyStatus = {kVerifyStatusDetected, 31, 52, 3, 4, 5, 0, 0.75f, -2.5f, 6, 8};
    distinct.DetectedVaId = {0x11223344, 0x5566, 0x7788, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0, 0x01}};
    distinct.DetetedVaPhraseId = {0x5EEDC0DE, 0x0001, 0x4A51, {0x80, 0x00, 0x48, 0x45, 0x59, 0x51, 0x52, 0x01}};
    const RecordCase cases[] = {
        {"distinct fields", Bytes(distinct, sizeof(distinct))},
        {"default record", Bytes(DefaultVerifyStatusRecord(), sizeof(VerifyStatusRecord))},
        {"status head only", Bytes(distinct, sizeof(_Kalv_QV_Verify_Status))},
    };
    for (const RecordCase& run : cases) {
        SCOPED_TRACE(run.name);
        std::ostringstream out;
        RecordPrinter(RecordFormat::Json).Print(run.record, out);
        std::map<std::string, std::string> json = JsonMembers(out.str());

        const std::vector<uint8_t> raw = HexBytes(json["record"]);
        ASSERT_EQ(raw, run.record) << out.str();
        std::map<std::string, std::string> expected = {
            {"record", json["record"]},
            {"status", std::to_string(At<uint32_t>(raw, 0))},
            {"verdict", verify_tool::VerdictName(At<uint32_t>(raw, 0))},
            {"keyphrase_start", std::to_string(At<uint32_t>(raw, 4))},
            {"keyphrase_end", std::to_string(At<uint32_t>(raw, 8))},
            {"channel", std::to_string(raw[12])},
            {"config_id", std::to_string(raw[13])},
            {"speaker_id", std::to_string(raw[14])},
            {"max_score_speaker_id", std::to_string(raw[24])},
            {"max_score_channel_id", std::to_string(raw[25])},
        };
        if (raw.size() == sizeof(VerifyStatusRecord)) {
            expected["vendor"] = GuidAt(raw, 26);
            expected["phrase"] = GuidAt(raw, 42);
        }
        // Scores are compared as numbers: their text is the double nearest the float.
        for (const auto& [name, offset] : {std::pair<const char*, size_t>{"kp_score", 16}, {"sv_score", 20}}) {
            ASSERT_EQ(json.count(name), 1u) << name << " missing\n" << out.str();
            EXPECT_EQ(std::stod(json[name]), static_cast<double>(At<float>(raw, offset))) << name;
            json.erase(name);
        }
        EXPECT_EQ(json, expected) << out.str();
    }
}

// The member names of the printer's JSON object, in the order written.
std::vector<std::string> JsonNames(const std::string& json)
{
    std::vector<std::string> names;
    std::istringstream lines(json);
    for (std::string line; std::getline(lines, line);) {
        const size_t nameBegin = line.find('"');
        const size_t separator = line.find("\" : ");
        if (nameBegin != std::string::npos && separator != std::string::npos) {
            names.push_back(line.substr(nameBegin + 1, separator - nameBegin - 1));
        }
    }
    return names;
}

TEST(RecordPrinterTest, JsonMembersFollowTheRecordsFieldsWithTheRawBytesLast)
{
    const std::vector<std::string> head = {"status", "verdict", "keyphrase_start", "keyphrase_end", "channel",
                                           "config_id", "speaker_id", "kp_score", "sv_score",
                                           "max_score_speaker_id", "max_score_channel_id"};
    std::vector<std::string> whole = head;
    whole.insert(whole.end(), {"vendor", "phrase", "record"});
    std::vector<std::string> headOnly = head;
    headOnly.push_back("record");
    const struct {
        const char* name;
        size_t size;
        std::vector<std::string> names;
    } cases[] = {
        {"whole record", sizeof(VerifyStatusRecord), whole},
        {"status head only", sizeof(_Kalv_QV_Verify_Status), headOnly},
        {"too short for a field", 3, {"record"}},
    };
    for (const auto& run : cases) {
        SCOPED_TRACE(run.name);
        std::ostringstream out;
        RecordPrinter(RecordFormat::Json).Print(Bytes(DefaultVerifyStatusRecord(), run.size), out);
        EXPECT_EQ(JsonNames(out.str()), run.names) << out.str();
        EXPECT_EQ(out.str().front(), '{');
        EXPECT_EQ(out.str().substr(out.str().size() - 3), "\n}\n");
    }
}

// JSON has no NaN or infinity: such a score is null, and the raw bytes keep
// what the system returned.
TEST(RecordPrinterTest, AScoreThatIsNoNumberIsJsonNull)
{
    const struct {
        const char* name;
        float kpScore;
        float svScore;
    } cases[] = {
        {"NaN", std::numeric_limits<float>::quiet_NaN(), 1.5f},
        {"infinities", std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()},
    };
    for (const auto& run : cases) {
        SCOPED_TRACE(run.name);
        VerifyStatusRecord record = DefaultVerifyStatusRecord();
        record.VerifyStatus.KpScoreResult = run.kpScore;
        record.VerifyStatus.SvScoreResult = run.svScore;
        std::ostringstream out;
        RecordPrinter(RecordFormat::Json).Print(Bytes(record, sizeof(record)), out);
        std::map<std::string, std::string> json = JsonMembers(out.str());
        EXPECT_EQ(json["kp_score"], "null") << out.str();
        EXPECT_EQ(json["sv_score"], std::isfinite(run.svScore) ? "1.5" : "null") << out.str();
        EXPECT_EQ(HexBytes(json["record"]), Bytes(record, sizeof(record)));
    }
}

} // namespace
