/*
 * Pins the byte layout of VerifyStatusRecord by copying records into byte vectors and comparing
 * them with literal values. A reordered or resized field, or added padding, fails here.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "quorane/verify_status.h"

namespace {

// Copying with memcpy reads the object's bytes without taking references to its packed, possibly
// unaligned fields.
std::vector<uint8_t> Bytes(const VerifyStatusRecord& record)
{
    std::vector<uint8_t> bytes(sizeof(record));
    std::memcpy(bytes.data(), &record, sizeof(record));
    return bytes;
}

TEST(VerifyStatusRecordTest, DefaultRecordHasExactBytes)
{
    std::vector<uint8_t> expected = {
        0x04, 0x00, 0x00, 0x00,             // Status
        0x00, 0x00, 0x00, 0x00,             // KeyphraseStart
        0x00, 0x00, 0x00, 0x00,             // KeyphraseEnd
        0xFF, 0xFF, 0xFF, 0x00,             // Channel, ConfigId, SpeakerId, reserved
        0xFF, 0xFF, 0x7F, 0xFF,             // KpScoreResult -FLT_MAX
        0xFF, 0xFF, 0x7F, 0xFF,             // SvScoreResult -FLT_MAX
        0xFF, 0xFF,                         // MaxScoreSpeakerId, MaxScoreChannelId
    };
    // The status part takes 26 bytes and the two GUIDs 16 each, which makes 58.
    expected.resize(58, 0x00); // both GUIDs zero
    EXPECT_EQ(Bytes(DefaultVerifyStatusRecord()), expected);

    // The status part alone must equal the first 26 bytes of the whole record.
    const _Kalv_QV_Verify_Status head = DefaultVerifyStatus();
    EXPECT_EQ(std::memcmp(&head, expected.data(), sizeof(head)), 0);
}

// The bytes within a value differ, so the checks show byte order as well as position. DetectedVaId
// starts at 26, so its last byte is at 26 + 15 = 41, and the phrase id ends at 57.
TEST(VerifyStatusRecordTest, FieldsLandAtTheirOffsets)
{
    VerifyStatusRecord record{};
    record.VerifyStatus.Status = 0x11223344;
    record.VerifyStatus.KeyphraseEnd = 0xA1A2A3A4;
    record.VerifyStatus.MaxScoreChannelId = 0x5C;
    record.DetectedVaId = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
    record.DetetedVaPhraseId.Data4[7] = 0xEE;
    const std::vector<uint8_t> bytes = Bytes(record);
    EXPECT_EQ(bytes[0], 0x44);
    EXPECT_EQ(bytes[3], 0x11);
    EXPECT_EQ(bytes[8], 0xA4);
    EXPECT_EQ(bytes[25], 0x5C);
    EXPECT_EQ(bytes[26], 0x04); // Data1 little-endian
    EXPECT_EQ(bytes[41], 16);
    EXPECT_EQ(bytes[57], 0xEE);
}

} // namespace
