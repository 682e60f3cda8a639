#include "core/buffers/circular_buffer_factory.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "foundation/host_memory.h"

namespace {

tWAVEFORMATEX FormatOf(uint32_t averageBytesPerSecond)
{
    return {1, 1, averageBytesPerSecond / 2, averageBytesPerSecond, 2, 16, 0};
}

// Writing exactly the capacity keeps the whole stream readable in place; one
// byte more lands at the storage's start, where position 0 was, and position 0
// is no longer served.
template <typename Ring>
uint64_t MeasureCapacity(Ring& ring, uint64_t expected)
{
    std::vector<uint8_t> bytes(expected, 0x11);
    EXPECT_EQ(ring.Write(bytes.data(), expected), ICircularBuffer::kOk);
    const uint8_t* whole = nullptr;
    EXPECT_EQ(ring.GetPointer(0, expected, whole), ICircularBuffer::kOk);
    const uint8_t extra = 0x22;
    EXPECT_EQ(ring.Write(&extra, 1), ICircularBuffer::kOk);
    const uint8_t* newest = nullptr;
    EXPECT_EQ(ring.GetPointer(expected, expected + 1, newest), ICircularBuffer::kOk);
    const uint8_t* oldest = nullptr;
    EXPECT_EQ(ring.GetPointer(0, 1, oldest), ICircularBuffer::kFailed);
    return whole != nullptr && newest == whole && *newest == extra ? expected : 0;
}

class CircularBufferFactoryTest : public ::testing::Test {
protected:
    void SetUp() override { SetAllocationMode(GetAllocationMode(), false); }
    CircularBufferFactory factory_;
};

TEST_F(CircularBufferFactoryTest, SizesARingInSecondsOfTheFormat)
{
    const tWAVEFORMATEX format = FormatOf(32000);
    std::unique_ptr<ICircularBuffer> ring;
    ASSERT_EQ(factory_.CreateRingBuffer(10, &format, &ring), STATUS_SUCCESS);
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(ring->GetCapacity(), 320000u);
    EXPECT_EQ(MeasureCapacity(*ring, 320000), 320000u);
    // The capacity is exact: a write of one byte more is refused.
    std::vector<uint8_t> tooLong(320001);
    EXPECT_EQ(ring->Write(tooLong.data(), tooLong.size()), ICircularBuffer::kFailed);
}

// Seconds of the format, and the extra bytes beyond them: room for a leftover
// chunk, in the capture ring and in a module's output ring alike.
TEST_F(CircularBufferFactoryTest, MakesACaptureRingWithZeroMetadata)
{
    const tWAVEFORMATEX format = FormatOf(100);
    for (const uint64_t extra : {uint64_t{0}, uint64_t{7}}) {
        std::unique_ptr<WovCircularBuffer> ring;
        ASSERT_EQ(factory_.CreateWovCircularBuffer(3, &format, extra, &ring), STATUS_SUCCESS);
        ASSERT_NE(ring, nullptr);
        EXPECT_EQ(ring->GetCapacity(), 300u + extra);
        EXPECT_EQ(MeasureCapacity(*ring, 300 + extra), 300u + extra);
        std::unique_ptr<ICircularBuffer> output;
        ASSERT_EQ(factory_.CreateRingBufferWithRoom(3, &format, extra, &output), STATUS_SUCCESS);
        ASSERT_NE(output, nullptr);
        EXPECT_EQ(MeasureCapacity(*output, 300 + extra), 300u + extra);
    }
}

TEST_F(CircularBufferFactoryTest, ZeroCapacityIsRefusedAndKeepsTheOldRing)
{
    const tWAVEFORMATEX format = FormatOf(100);
    std::unique_ptr<ICircularBuffer> ring;
    ASSERT_EQ(factory_.CreateRingBuffer(1, &format, &ring), STATUS_SUCCESS);
    ICircularBuffer* before = ring.get();
    const tWAVEFORMATEX silent = FormatOf(0);
    EXPECT_EQ(factory_.CreateRingBuffer(10, &silent, &ring), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(ring.get(), before);
    EXPECT_EQ(factory_.CreateRingBuffer(0, &format, &ring), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(ring.get(), before);
    std::unique_ptr<WovCircularBuffer> capture;
    EXPECT_EQ(factory_.CreateWovCircularBuffer(0, &format, 0, &capture), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(capture, nullptr);
}

TEST_F(CircularBufferFactoryTest, ARingBeyondTheBoundIsRefusedBeforeItsStorageIsMade)
{
    // 10 s of a 4-byte-per-frame format at the largest rate: 172 GB.
    const tWAVEFORMATEX huge = FormatOf(0xFFFFFFFEu);
    std::unique_ptr<ICircularBuffer> ring;
    EXPECT_EQ(factory_.CreateRingBuffer(10, &huge, &ring), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(ring, nullptr);
    std::unique_ptr<WovCircularBuffer> capture;
    EXPECT_EQ(factory_.CreateWovCircularBuffer(10, &huge, 0, &capture), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(capture, nullptr);

    // Two bytes beyond the bound.
    const tWAVEFORMATEX justBeyond = FormatOf(static_cast<uint32_t>(kMaxRingCapacity / 2 + 1));
    EXPECT_EQ(factory_.CreateRingBuffer(2, &justBeyond, &ring), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(ring, nullptr);
}

TEST(CircularBufferFactory, StorageFailureReachesTheCallerAsAThrownStatus)
{
    // No framework is bound, so framework-mode allocations fail.
    CircularBufferFactory factory;
    const tWAVEFORMATEX format = FormatOf(100);
    std::unique_ptr<ICircularBuffer> ring;
    EXPECT_THROW(factory.CreateRingBuffer(1, &format, &ring), NTSTATUS);
    EXPECT_EQ(ring, nullptr);
}

} // namespace
