/*
 * Checks which answer a configuration record gets for the bytes that are left for it: keep, skip
 * or too small. The table cases build a well-formed entry and then cut or pad it, so an entry can
 * be offered with exactly, more than or fewer than the bytes it needs. Two single tests cover a
 * record too short to hold its length field and a length that would wrap. The records lie in
 * buffers of exactly the offered size.
 */
#include "core/config/config_record_validator.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/fixtures/config_entry_builder.h"
#include "tests/fixtures/exact_buffer.h"

namespace {

using fixtures::ConfigEntryBuilder;
using fixtures::ExactBuffer;

struct ValidateCase {
    const char* name;
    friend void PrintTo(const ValidateCase& c, std::ostream* os) { *os << c.name; }
    GUID substage;
    size_t dataBytes;
    int64_t remainingDelta; // remaining = entry size + delta
    int answer;
};

class ConfigRecordValidatorAnswers : public ::testing::TestWithParam<ValidateCase> {};

TEST_P(ConfigRecordValidatorAnswers, Answer)
{
    ConfigEntryBuilder builder;
    builder.substage = GetParam().substage;
    builder.data = fixtures::CountingBytes(GetParam().dataBytes);
    std::vector<uint8_t> bytes = builder.Build();
    // The sum is signed so that a delta of -1 takes a byte away: 10 data bytes make an entry of
    // 66, and 65 are offered.
    const uint64_t remaining = static_cast<uint64_t>(static_cast<int64_t>(bytes.size()) + GetParam().remainingDelta);
    // The buffer shrinks or grows with the count; otherwise the validator would be told of bytes
    // that do not exist.
    bytes.resize(remaining, 0);
    const ExactBuffer record(bytes);
    ConfigRecordValidator validator;
    EXPECT_EQ(validator.Validate(reinterpret_cast<const QvConfigEntry*>(record.data()), &remaining),
              GetParam().answer);
}

// An entry takes 56 bytes plus its data, but at least 57. LinkMarker is offered 57 + 5 = 62 bytes
// and is kept in spite of the surplus, while the empty record offered 56 is one short.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigRecordValidatorAnswers,
    ::testing::Values(
        ValidateCase{"Container", SubstageGuid(Substage::WakeWordContainer), 10, 0, IConfigRecordValidator::kKeep},
        ValidateCase{"Preprocessing", SubstageGuid(Substage::Preprocessing), 0, 0, IConfigRecordValidator::kKeep},
        ValidateCase{"LinkMarker", SubstageGuid(Substage::LinkMarker), 0, 5, IConfigRecordValidator::kKeep},
        ValidateCase{"SpeakerId", SubstageGuid(Substage::SpeakerId), 3, 0, IConfigRecordValidator::kKeep},
        ValidateCase{"WovKind1OutsideAContainer", SubstageGuid(Substage::WovEntryKind1), 3, 0,
                     IConfigRecordValidator::kSkip},
        ValidateCase{"WovKind3OutsideAContainer", SubstageGuid(Substage::WovEntryKind3), 3, 0,
                     IConfigRecordValidator::kSkip},
        ValidateCase{"UnknownKind", fixtures::TestGuid(3), 3, 0, IConfigRecordValidator::kSkip},
        ValidateCase{"OneByteShort", SubstageGuid(Substage::WakeWordContainer), 10, -1,
                     IConfigRecordValidator::kTooSmall},
        ValidateCase{"EmptyRecordWithoutItsDataByte", SubstageGuid(Substage::LinkMarker), 0, -1,
                     IConfigRecordValidator::kTooSmall}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConfigRecordValidator, ReadsNothingOfARecordShorterThan57Bytes)
{
    // Only 10 readable bytes: any read of DataLength or beyond would overrun.
    const ExactBuffer record(std::vector<uint8_t>(10, 0xFF));
    const uint64_t remaining = 10;
    ConfigRecordValidator validator;
    EXPECT_EQ(validator.Validate(reinterpret_cast<const QvConfigEntry*>(record.data()), &remaining),
              IConfigRecordValidator::kTooSmall);
}

TEST(ConfigRecordValidator, DataLengthJustBelowWrappingIsTooSmall)
{
    ConfigEntryBuilder builder;
    builder.substage = SubstageGuid(Substage::WakeWordContainer);
    builder.data = {1};
    builder.dataLength = ~uint64_t{0} - 55; // 56 + DataLength would wrap to 0
    const ExactBuffer record(builder.Build());
    // The true size is 57. A sum wrapped to 0 would seem to fit into it, so kTooSmall is only
    // right if the comparison does not wrap.
    const uint64_t remaining = record.size();
    ConfigRecordValidator validator;
    EXPECT_EQ(validator.Validate(reinterpret_cast<const QvConfigEntry*>(record.data()), &remaining),
              IConfigRecordValidator::kTooSmall);
}

} // namespace
