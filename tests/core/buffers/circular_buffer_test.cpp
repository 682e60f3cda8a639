/*
 * Checks a ring of bytes that is addressed by absolute stream position rather than by storage
 * place. Writes advance one growing write position, and a position reduced by the capacity gives
 * the place where its byte lies. Two readers are held to the same rules on ranges: GetPointer
 * lends a pointer into the storage when the range is contiguous, and CopyOut joins a range that
 * crosses the storage end. Most tests write counting bytes, so position p holds the value p + 1
 * and a misplaced byte shows at once. The last tests cover the storage allocation and a reader
 * running beside a writer thread.
 */
#include "core/buffers/circular_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/host_memory.h"
#include "foundation/pool_tags.h"
#include "tests/fixtures/config_entry_builder.h"
#include "tests/fixtures/recording_memory_framework.h"

namespace {

using fixtures::CountingBytes;

// The storage tests near the end use plain TEST, so they run without this SetUp and its allocation
// setting.
class CircularBufferTest : public ::testing::Test {
protected:
    void SetUp() override { SetAllocationMode(GetAllocationMode(), false); }

    // Hands the status back, so a test can also expect a refusal; WriteCounting insists on
    // success.
    static int32_t Write(ICircularBuffer& ring, const std::vector<uint8_t>& bytes)
    {
        return ring.Write(bytes.data(), bytes.size());
    }

    // Writes 1..count in pieces no longer than the capacity allows.
    static void WriteCounting(ICircularBuffer& ring, size_t count, size_t piece)
    {
        // The values start at 1, so after 12 bytes position 11 holds 12. Expected ranges follow
        // from this: a read from position 4 begins with 5.
        const std::vector<uint8_t> bytes = CountingBytes(count);
        for (size_t offset = 0; offset < count; offset += piece) {
            // The last piece may be shorter: 12 bytes in pieces of 8 are written as 8 and 4.
            const uint64_t size = std::min(piece, count - offset);
            // A failed ASSERT returns from this helper alone; the calling test goes on. ASSERT
            // also needs a void function, which is why nothing is returned.
            ASSERT_EQ(ring.Write(bytes.data() + offset, size), ICircularBuffer::kOk);
        }
    }

    // Half-open range: end is one past the last byte. The buffer starts out null, so CopyOut has
    // to supply one, and a null result becomes an empty vector instead of being dereferenced.
    static std::vector<uint8_t> Copy(ICircularBuffer& ring, uint64_t begin, uint64_t end)
    {
        std::unique_ptr<uint8_t[]> buffer;
        EXPECT_EQ(ring.CopyOut(begin, end, buffer), ICircularBuffer::kOk);
        return buffer ? std::vector<uint8_t>(buffer.get(), buffer.get() + (end - begin)) : std::vector<uint8_t>{};
    }
};

// Twelve bytes 1..12 through a ring of ten: positions 10 and 11 overwrite
// storage places 0 and 1.
TEST_F(CircularBufferTest, WrapsAndAnswersRangesByAbsolutePosition)
{
    CircularBuffer ring(10);
    WriteCounting(ring, 12, 8);
    EXPECT_EQ(ring.GetWritePosition(), 12u);

    const uint8_t* pointer = nullptr;
    // Positions 4 to 9 lie at places 4 to 9, but 10 and 11 lie at places 0 and 1, so no single
    // pointer covers the range. The status differs from kFailed because the bytes are still held
    // and CopyOut can deliver them.
    EXPECT_EQ(ring.GetPointer(4, 12, pointer), ICircularBuffer::kWraps);
    EXPECT_EQ(pointer, nullptr);
    EXPECT_EQ(Copy(ring, 4, 12), CountingBytes(8, 5));

    // Position 2 is the oldest one held (12 written less 10 of capacity), and the range stops
    // exactly at the storage end.
    ASSERT_EQ(ring.GetPointer(2, 10, pointer), ICircularBuffer::kOk);
    EXPECT_EQ(std::vector<uint8_t>(pointer, pointer + 8), CountingBytes(8, 3));
    EXPECT_EQ(Copy(ring, 10, 12), CountingBytes(2, 11));
}

TEST_F(CircularBufferTest, RangeEndingAtTheStorageEndIsContiguous)
{
    CircularBuffer ring(10);
    WriteCounting(ring, 20, 10);
    const uint8_t* pointer = nullptr;
    // Begin reduces to place 3 and end to place 0. Comparing the reduced places would wrongly
    // report a wrap, although the bytes fill places 3 to 9 without a break.
    ASSERT_EQ(ring.GetPointer(13, 20, pointer), ICircularBuffer::kOk);
    EXPECT_EQ(std::vector<uint8_t>(pointer, pointer + 7), CountingBytes(7, 14));
}

TEST_F(CircularBufferTest, WholeCapacityRangeIsServedWhereverItStarts)
{
    CircularBuffer ring(10);
    // The second piece, six bytes from place 7, is itself split: three go to places 7 to 9 and
    // three to places 0 to 2.
    WriteCounting(ring, 13, 7);
    const uint8_t* pointer = nullptr;
    // Begin and end reduce to the same place: this range crosses the end.
    EXPECT_EQ(ring.GetPointer(3, 13, pointer), ICircularBuffer::kWraps);
    EXPECT_EQ(Copy(ring, 3, 13), CountingBytes(10, 4));
    ASSERT_EQ(Write(ring, CountingBytes(7, 14)), ICircularBuffer::kOk);
    // Here too begin and end reduce to the same place, now 0, but the range is the whole storage
    // in order. Equal places alone therefore decide neither between wrapped and contiguous nor
    // between empty and full.
    ASSERT_EQ(ring.GetPointer(10, 20, pointer), ICircularBuffer::kOk);
    EXPECT_EQ(std::vector<uint8_t>(pointer, pointer + 10), CountingBytes(10, 11));
}

TEST_F(CircularBufferTest, WriteThatEndsAtTheStorageEndDoesNotWrap)
{
    CircularBuffer ring(10);
    ASSERT_EQ(Write(ring, CountingBytes(4)), ICircularBuffer::kOk);
    // Four and six bytes fill the ring exactly, so the next byte must land at place 0, as position
    // 10.
    ASSERT_EQ(Write(ring, CountingBytes(6, 5)), ICircularBuffer::kOk);
    ASSERT_EQ(Write(ring, {0xAA}), ICircularBuffer::kOk);
    const uint8_t* pointer = nullptr;
    ASSERT_EQ(ring.GetPointer(10, 11, pointer), ICircularBuffer::kOk);
    EXPECT_EQ(*pointer, 0xAA);
    // Only position 0 has been lost to the eleventh byte; places 1 to 9 must still hold 2 to 10.
    ASSERT_EQ(ring.GetPointer(1, 10, pointer), ICircularBuffer::kOk);
    EXPECT_EQ(std::vector<uint8_t>(pointer, pointer + 9), CountingBytes(9, 2));
}

// 25 bytes through a ring of ten: positions 0..14 are overwritten, and a
// range that begins in them is refused by both readers, however short.
TEST_F(CircularBufferTest, OverwrittenRangeIsRefusedNotAnsweredWithNewerBytes)
{
    CircularBuffer ring(10);
    WriteCounting(ring, 25, 9);
    // In order: wholly lost, just the newest lost byte, lost at the start but held at the end, and
    // a full capacity that begins three positions too early.
    for (const auto& [begin, end] : {std::pair<uint64_t, uint64_t>{0, 5}, {14, 15}, {14, 20}, {12, 22}}) {
        const uint8_t* pointer = nullptr;
        EXPECT_EQ(ring.GetPointer(begin, end, pointer), ICircularBuffer::kFailed) << begin << " to " << end;
        EXPECT_EQ(pointer, nullptr);
        std::unique_ptr<uint8_t[]> buffer;
        EXPECT_EQ(ring.CopyOut(begin, end, buffer), ICircularBuffer::kFailed) << begin << " to " << end;
    }
    // The bytes the ring still holds are served.
    EXPECT_EQ(Copy(ring, 15, 25), CountingBytes(10, 16));
    // Position 15 is the oldest byte held. Together with the refused range 14 to 15 this fixes the
    // limit to the exact byte.
    EXPECT_EQ(Copy(ring, 15, 16), CountingBytes(1, 16));
}

TEST_F(CircularBufferTest, CopyOutFillsAKeptBufferWithoutReallocatingIt)
{
    CircularBuffer ring(10);
    WriteCounting(ring, 15, 10);
    // CopyOut is given no buffer length, so a caller that keeps a buffer must make it at least end
    // - begin long, here 15 - 7 = 8.
    auto buffer = std::make_unique<uint8_t[]>(8);
    uint8_t* kept = buffer.get();
    // The range crosses the storage end, so both parts must land in the kept buffer: places 7 to 9
    // first, then 0 to 4.
    ASSERT_EQ(ring.CopyOut(7, 15, buffer), ICircularBuffer::kOk);
    EXPECT_EQ(buffer.get(), kept);
    EXPECT_EQ(std::vector<uint8_t>(kept, kept + 8), CountingBytes(8, 8));
}

// PrintTo lets a failing case name its range instead of dumping raw bytes.
struct BadRange {
    uint64_t begin;
    uint64_t end;
    friend void PrintTo(const BadRange& r, std::ostream* os) { *os << "from " << r.begin << " to " << r.end; }
};

class CircularBufferBadRange : public CircularBufferTest, public ::testing::WithParamInterface<BadRange> {};

TEST_P(CircularBufferBadRange, IsRefusedByBothReaders)
{
    CircularBuffer ring(10);
    // Two writes, because 16 bytes exceed the capacity of ten. Afterwards the write position is 16
    // and positions 6 to 15 are held.
    ASSERT_EQ(Write(ring, CountingBytes(8)), ICircularBuffer::kOk);
    ASSERT_EQ(Write(ring, CountingBytes(8)), ICircularBuffer::kOk);
    const uint8_t* pointer = nullptr;
    EXPECT_EQ(ring.GetPointer(GetParam().begin, GetParam().end, pointer), ICircularBuffer::kFailed);
    EXPECT_EQ(pointer, nullptr);
    std::unique_ptr<uint8_t[]> buffer;
    EXPECT_EQ(ring.CopyOut(GetParam().begin, GetParam().end, buffer), ICircularBuffer::kFailed);
    EXPECT_EQ(buffer, nullptr);
}

// Lengths are unsigned, so a length check alone is not enough. For the last case 3 - (2^64 - 1)
// wraps to 4, which would fit the capacity, so begin and end must be compared directly. The range
// 10 to 17 has a fitting length as well and fails only because 17 is past the write position 16.
INSTANTIATE_TEST_SUITE_P(Cases, CircularBufferBadRange,
                         ::testing::Values(BadRange{5, 5},              // empty
                                           BadRange{9, 4},              // reversed
                                           BadRange{10, 17},            // past the write position
                                           BadRange{17, 18},            // begins past it
                                           BadRange{0, 16},             // longer than the capacity
                                           BadRange{~uint64_t{0}, 3})); // reversed across the top

TEST_F(CircularBufferTest, WriteLongerThanTheCapacityIsRefusedAndChangesNothing)
{
    // Exact-size storage: a write past its end would be caught by the sanitizer.
    CircularBuffer ring(10);
    ASSERT_EQ(Write(ring, CountingBytes(3, 50)), ICircularBuffer::kOk);
    // One byte over the capacity. The refusal must come before any byte is copied, since the
    // position and the earlier 50, 51, 52 are checked next.
    EXPECT_EQ(Write(ring, CountingBytes(11)), ICircularBuffer::kFailed);
    EXPECT_EQ(ring.GetWritePosition(), 3u);
    EXPECT_EQ(Copy(ring, 0, 3), CountingBytes(3, 50));
    // A write of exactly the capacity is allowed. It starts at place 3, wraps, and replaces
    // everything held.
    EXPECT_EQ(Write(ring, CountingBytes(10)), ICircularBuffer::kOk);
    EXPECT_EQ(Copy(ring, 3, 13), CountingBytes(10));
}

TEST_F(CircularBufferTest, ResetPositionInvalidatesEveryRangeButKeepsTheBytes)
{
    CircularBuffer ring(10);
    ASSERT_EQ(Write(ring, CountingBytes(6)), ICircularBuffer::kOk);
    ring.ResetPosition();
    EXPECT_EQ(ring.GetWritePosition(), 0u);
    const uint8_t* pointer = nullptr;
    // Byte 0 is still in storage, but with the write position at 0 the range ends past it.
    EXPECT_EQ(ring.GetPointer(0, 1, pointer), ICircularBuffer::kFailed);
    ASSERT_EQ(Write(ring, {0xEE}), ICircularBuffer::kOk);
    ASSERT_EQ(ring.GetPointer(0, 1, pointer), ICircularBuffer::kOk);
    EXPECT_EQ(pointer[0], 0xEE);
    EXPECT_EQ(pointer[1], 2); // the old byte at storage place 1
}

TEST(CircularBuffer, StorageIsOnePagedBlockTaggedQVbcOfTheCapacity)
{
    // Declared before the ring so that it outlives it and records the release too.
    fixtures::RecordingMemoryFramework framework;
    {
        CircularBuffer ring(640000);
        const auto allocations = framework.All();
        ASSERT_EQ(allocations.size(), 1u);
        EXPECT_EQ(allocations[0].poolType, 1u);
        EXPECT_EQ(allocations[0].tag, MakePoolTag("QVbc"));
        // The exact capacity, with no room added for a header or for rounding.
        EXPECT_EQ(allocations[0].size, 640000u);
    }
    // The inner scope has destroyed the ring by now, so its block must have been given back.
    EXPECT_TRUE(framework.Live().empty());
}

TEST(CircularBuffer, StorageAllocationFailureLeavesTheConstructorAsAStatus)
{
    // No framework is bound, so framework-mode allocations fail.
    try {
        CircularBuffer ring(10);
        // Reached only when nothing was thrown; without it such a run would pass unnoticed.
        ADD_FAILURE() << "the constructor did not throw";
    } catch (NTSTATUS status) {
        EXPECT_EQ(status, STATUS_UNSUCCESSFUL);
    }
}

// A reader that sees a write position also sees the bytes before it. (The
// writer does not lap the reader here: the ring holds the whole stream.)
TEST_F(CircularBufferTest, ReaderSeesTheBytesBehindEveryPublishedPosition)
{
    constexpr uint64_t kChunk = 16;
    constexpr uint64_t kChunks = 2000;
    CircularBuffer ring(kChunk * kChunks);
    std::thread writer([&] {
        std::vector<uint8_t> chunk(kChunk);
        for (uint64_t i = 0; i < kChunks; ++i) {
            // Chunk i is filled with the low byte of i, so the reader can work out the value at a
            // position: byte 4100 belongs to chunk 256 and must be 0.
            std::memset(chunk.data(), static_cast<int>(i & 0xFF), kChunk);
            ASSERT_EQ(ring.Write(chunk.data(), kChunk), ICircularBuffer::kOk);
        }
    });
    uint64_t read = 0;
    while (read < kChunks * kChunk) {
        const uint64_t position = ring.GetWritePosition();
        // Waits until at least one whole new chunk is published; several may arrive at once and
        // are then checked together.
        if (position < read + kChunk) {
            std::this_thread::yield();
            continue;
        }
        const uint8_t* pointer = nullptr;
        // The capacity equals the stream length, so no range here can wrap or be overwritten, and
        // any failure points at the publishing order.
        ASSERT_EQ(ring.GetPointer(read, position, pointer), ICircularBuffer::kOk);
        for (uint64_t i = 0; i < position - read; ++i) {
            ASSERT_EQ(pointer[i], static_cast<uint8_t>(((read + i) / kChunk) & 0xFF)) << "at " << read + i;
        }
        read = position;
    }
    writer.join();
}

} // namespace
