/*
 * Checks how the size of a microphone array geometry is worked out, when a geometry is accepted
 * and how it is copied into a memory block. The size comes from the count stored in the geometry,
 * validation compares it with the bytes handed over, and the copy is made only after that check.
 * The builder can store a count that disagrees with the coordinates, which is how most refusals
 * are provoked.
 */
#include "core/config/mic_array_geometry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "foundation/host_memory.h"
#include "tests/fixtures/exact_buffer.h"
#include "tests/fixtures/mic_array_geometry_builder.h"

namespace {

using fixtures::ExactBuffer;
using fixtures::MicArrayGeometryBuilder;

const KSAUDIO_MIC_ARRAY_GEOMETRY* AsGeometry(const ExactBuffer& buffer)
{
    return reinterpret_cast<const KSAUDIO_MIC_ARRAY_GEOMETRY*>(buffer.data());
}

// A given countField is stored in place of the real number, while the coordinates still follow
// microphones; Geometry(2, 3) has 42 bytes but claims 54.
std::vector<uint8_t> Geometry(uint16_t microphones, std::optional<uint16_t> countField = {})
{
    MicArrayGeometryBuilder builder;
    builder.microphones = microphones;
    builder.countField = countField;
    return builder.Build();
}

TEST(GetMicArrayGeometrySize, IsTheHeaderPlusTwelveBytesPerMicrophone)
{
    const ExactBuffer none(Geometry(0));
    EXPECT_EQ(GetMicArrayGeometrySize(AsGeometry(none)), 18u);
    const ExactBuffer four(Geometry(4));
    EXPECT_EQ(GetMicArrayGeometrySize(AsGeometry(four)), 66u);
    // Only the 18 header bytes exist here, so the size must come from the count alone, without
    // touching a coordinate.
    const ExactBuffer lying(Geometry(0, 0xFFFF));
    EXPECT_EQ(GetMicArrayGeometrySize(AsGeometry(lying)), 18u + 12u * 0xFFFF);
}

struct ValidateCase {
    const char* name;
    friend void PrintTo(const ValidateCase& c, std::ostream* os) { *os << c.name; }
    std::vector<uint8_t> bytes; // exactly the `size` bytes handed over
    NTSTATUS status;
};

class ValidateMicArrayGeometryAnswers : public ::testing::TestWithParam<ValidateCase> {};

TEST_P(ValidateMicArrayGeometryAnswers, Status)
{
    const ExactBuffer geometry(GetParam().bytes);
    // An empty vector may hand out a null pointer, which would be answered as a bad first
    // parameter. The literal gives a non-null address, so the size of 0 is what gets judged.
    const auto* pointer = GetParam().bytes.empty() ? reinterpret_cast<const KSAUDIO_MIC_ARRAY_GEOMETRY*>("")
                                                   : AsGeometry(geometry);
    EXPECT_EQ(ValidateMicArrayGeometry(pointer, geometry.size()), GetParam().status);
}

std::vector<uint8_t> Cut(std::vector<uint8_t> bytes, size_t size)
{
    bytes.resize(size);
    return bytes;
}

// The size has to match the count exactly, in both directions. Two microphones take 18 + 2 * 12 =
// 42 bytes, so a count of 3 (54 bytes), a count of 1 (30 bytes) and a cut to 41 bytes are all
// refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValidateMicArrayGeometryAnswers,
    ::testing::Values(ValidateCase{"NoMicrophones", Geometry(0), STATUS_SUCCESS},
                      ValidateCase{"TwoMicrophones", Geometry(2), STATUS_SUCCESS},
                      ValidateCase{"CountLargerThanTheCoordinates", Geometry(2, 3), STATUS_INVALID_PARAMETER_2},
                      ValidateCase{"CountSmallerThanTheCoordinates", Geometry(2, 1), STATUS_INVALID_PARAMETER_2},
                      ValidateCase{"OneCoordinateByteMissing", Cut(Geometry(2), 41), STATUS_INVALID_PARAMETER_2},
                      ValidateCase{"TooShortToHoldTheCount", Cut(Geometry(0), 17), STATUS_INVALID_PARAMETER_2},
                      ValidateCase{"Empty", {}, STATUS_INVALID_PARAMETER_2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ValidateMicArrayGeometry, NullGeometryIsTheFirstParameter)
{
    EXPECT_EQ(ValidateMicArrayGeometry(nullptr, 18), STATUS_INVALID_PARAMETER_1);
}

class CopyMicArrayGeometryTest : public ::testing::Test {
protected:
    // Only the second setting changes, as the first is handed back as it was. Tests without this
    // set-up expect their allocation to fail.
    void SetUp() override { SetAllocationMode(GetAllocationMode(), false); }
};

TEST_F(CopyMicArrayGeometryTest, CopiesTheBytesIntoABlockOfTheirSize)
{
    const std::vector<uint8_t> bytes = Geometry(3);
    const ExactBuffer geometry(bytes);
    std::unique_ptr<MemoryBlock> block;
    ASSERT_EQ(CopyMicArrayGeometry(AsGeometry(geometry), geometry.size(), &block), STATUS_SUCCESS);
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(block->Size(), bytes.size());
    EXPECT_EQ(std::vector<uint8_t>(block->Data(), block->Data() + block->Size()), bytes);
}

TEST_F(CopyMicArrayGeometryTest, AFailedCheckKeepsTheBlockHeldBefore)
{
    const ExactBuffer good(Geometry(1));
    std::unique_ptr<MemoryBlock> block;
    ASSERT_EQ(CopyMicArrayGeometry(AsGeometry(good), good.size(), &block), STATUS_SUCCESS);
    // The address is remembered because equal bytes alone would not tell a kept block from a new
    // one.
    const MemoryBlock* before = block.get();
    // One set of coordinates gives 30 bytes, but the count of 2 asks for 42.
    const ExactBuffer bad(Geometry(1, 2));
    EXPECT_EQ(CopyMicArrayGeometry(AsGeometry(bad), bad.size(), &block), STATUS_INVALID_PARAMETER_2);
    EXPECT_EQ(block.get(), before);
    EXPECT_EQ(std::vector<uint8_t>(block->Data(), block->Data() + block->Size()), Geometry(1));
}

TEST(CopyMicArrayGeometry, AnAllocationFailureIsAnswered)
{
    // No framework is bound, so framework-mode allocations fail.
    const ExactBuffer geometry(Geometry(1));
    std::unique_ptr<MemoryBlock> block;
    EXPECT_EQ(CopyMicArrayGeometry(AsGeometry(geometry), geometry.size(), &block), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(block, nullptr);
}

} // namespace
