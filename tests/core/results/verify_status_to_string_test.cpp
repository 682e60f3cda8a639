/*
 * Compares the whole text made from a record, so labels, field order, number format and GUID
 * format are all fixed at once.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/results/verify_status_to_string.h"
#include "quorane/verify_status.h"

namespace {

// The one-byte fields must print as the number 255 and not as a character.
TEST(VerifyStatusToStringTest, DefaultRecord)
{
    EXPECT_EQ(VerifyStatusToString(DefaultVerifyStatusRecord()),
              L"Channel: 255, ConfigId: 255, Status: 4, KeyphraseStart: 0, KeyphraseEnd: 0, "
              L"KpScoreResult: -3.40282e+38, SvScoreResult: -3.40282e+38, MaxScoreChannelId: 255, "
              L"MaxScoreSpeakerId: 255, reserved: 0, SpeakerId: 255, "
              L"DetectedVaId: {00000000-0000-0000-0000-000000000000}, "
              L"DetetedVaPhraseId: {00000000-0000-0000-0000-000000000000}");
}

TEST(VerifyStatusToStringTest, EveryFieldInItsPlace)
{
    VerifyStatusRecord record{};
    // The initializers follow the struct's order, which differs from the text's. Status 4000000000
    // would turn negative if printed as signed, and 1234567 is cut to six significant digits.
    record.VerifyStatus = {4000000000u, 12, 34, 1, 2, 3, 4, 0.5f, 1234567.0f, 5, 6};
    record.DetectedVaId = {0x8C4537FF, 0x3A21, 0x4B7E, {0xA0, 0xB5, 0xA9, 0x04, 0xA2, 0x23, 0xD5, 0x4A}};
    // Small values check that each GUID group keeps its leading zeros, as in 0xEF printed as 00EF.
    record.DetetedVaPhraseId = {0x0000ABCD, 0x00EF, 0x0001, {0, 1, 2, 3, 4, 5, 6, 7}};
    EXPECT_EQ(VerifyStatusToString(record),
              L"Channel: 1, ConfigId: 2, Status: 4000000000, KeyphraseStart: 12, KeyphraseEnd: 34, "
              L"KpScoreResult: 0.5, SvScoreResult: 1.23457e+06, MaxScoreChannelId: 6, MaxScoreSpeakerId: 5, "
              L"reserved: 4, SpeakerId: 3, DetectedVaId: {8C4537FF-3A21-4B7E-A0B5-A904A223D54A}, "
              L"DetetedVaPhraseId: {0000ABCD-00EF-0001-0001-020304050607}");
}

} // namespace
