/*
 * Checks the ring that carries one metadata record beside its bytes. The metadata starts as zeros,
 * is replaced whole by SetMetadata, and is cleared together with the write position by
 * ResetPosition.
 */
#include "core/buffers/wov_circular_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "foundation/host_memory.h"
#include "tests/fixtures/speech_metadata_builder.h"

namespace {

using fixtures::SpeechMetadataBuilder;

// Allows comparison byte for byte, so a difference in any field or in padding counts.
std::vector<uint8_t> ToBytes(const KalvoSpeechMetadataEx& metadata)
{
    std::vector<uint8_t> bytes(sizeof(metadata));
    std::memcpy(bytes.data(), &metadata, sizeof(metadata));
    return bytes;
}

class WovCircularBufferTest : public ::testing::Test {
protected:
    void SetUp() override { SetAllocationMode(GetAllocationMode(), false); }
};

TEST_F(WovCircularBufferTest, StartsWithZeroMetadataAndPosition)
{
    WovCircularBuffer ring(64);
    EXPECT_EQ(ToBytes(ring.GetMetadata()), std::vector<uint8_t>(48, 0));
    EXPECT_EQ(ring.GetWritePosition(), 0u);
}

TEST_F(WovCircularBufferTest, KeepsTheMetadataByteForByteAndShowsLaterChanges)
{
    WovCircularBuffer ring(64);
    // The reference is taken before the change, so it must refer to the ring's own record and not
    // to a snapshot.
    const KalvoSpeechMetadataEx& seen = ring.GetMetadata();
    const std::vector<uint8_t> bytes = SpeechMetadataBuilder::Distinct().Build();
    ring.SetMetadata(SpeechMetadataBuilder::Distinct().BuildStruct());
    EXPECT_EQ(ToBytes(seen), bytes);
}

TEST_F(WovCircularBufferTest, ResetPositionForgetsMetadataAndSpeechTogether)
{
    WovCircularBuffer ring(64);
    ring.SetMetadata(SpeechMetadataBuilder::Distinct().BuildStruct());
    const uint8_t speech[5] = {1, 2, 3, 4, 5};
    ASSERT_EQ(ring.Write(speech, sizeof(speech)), ICircularBuffer::kOk);

    ICircularBuffer& asRing = ring; // reset through the ring interface
    // The call goes through the base interface, so the metadata is cleared only if the reset is
    // overridden virtually.
    asRing.ResetPosition();
    EXPECT_EQ(ToBytes(ring.GetMetadata()), std::vector<uint8_t>(48, 0));
    EXPECT_EQ(ring.GetWritePosition(), 0u);
    const uint8_t* pointer = nullptr;
    EXPECT_EQ(ring.GetPointer(0, 1, pointer), ICircularBuffer::kFailed);
}

TEST_F(WovCircularBufferTest, HoldsOneRingInterfaceForBothOfItsInterfaces)
{
    WovCircularBuffer ring(8);
    IWovCircularBuffer& capture = ring;
    ICircularBuffer& viaCapture = capture;
    ICircularBuffer& viaRing = static_cast<CircularBuffer&>(ring);
    // Two separate ICircularBuffer bases would have different addresses, and the conversion from
    // the ring would be ambiguous.
    EXPECT_EQ(&viaCapture, &viaRing);
}

} // namespace
