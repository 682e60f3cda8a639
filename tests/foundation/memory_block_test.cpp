/*
 * Checks how a MemoryBlock obtains, owns and reports its bytes, mainly in heap mode, which the
 * fixture selects before each test. A block is built directly, through MakeMemoryBlock, or from a
 * MemoryBlockRecord that was filled beforehand. The last test covers a failing allocation, which
 * the constructor reports by throwing.
 */
#include "foundation/memory_block.h"

#include <gtest/gtest.h>

#include "foundation/pool_tags.h"

namespace {

constexpr uint32_t kTag = MakePoolTag("QVts");

// The library host's Initialize selects heap mode before anything is built.
class HeapMemoryBlockTest : public ::testing::Test {
protected:
    void SetUp() override { SetAllocationMode(GetAllocationMode(), false); }
};

TEST_F(HeapMemoryBlockTest, HoldsAZeroFilledBlockOfTheRequestedSize)
{
    MemoryBlock block(kPoolTypePaged, kPoolTagRingBuffer, 4096);
    ASSERT_NE(block.Data(), nullptr);
    EXPECT_EQ(block.Size(), 4096u);
    // In heap mode there is no separate memory object, so the handle is the data pointer itself.
    EXPECT_EQ(block.Handle(), static_cast<void*>(block.Data()));
    for (uint64_t i = 0; i < block.Size(); ++i) {
        ASSERT_EQ(block.Data()[i], 0) << i;
    }
}

TEST_F(HeapMemoryBlockTest, AZeroSizeBlockHoldsNoBytes)
{
    MemoryBlock block(kPoolTypePaged, kTag, 0);
    EXPECT_EQ(block.Size(), 0u);
    std::unique_ptr<MemoryBlock> made;
    // Size zero counts as success and still produces an object, so callers can tell it from a
    // failure by the status and the non-null pointer.
    EXPECT_EQ(MakeMemoryBlock(kPoolTypeNonPaged, kTag, 0, &made), STATUS_SUCCESS);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->Size(), 0u);
}

TEST_F(HeapMemoryBlockTest, MakeMemoryBlockReplacesThePreviousBlock)
{
    std::unique_ptr<MemoryBlock> out;
    ASSERT_EQ(MakeMemoryBlock(kPoolTypePaged, kTag, 10, &out), STATUS_SUCCESS);
    MemoryBlock* first = out.get();
    // Marks the old block, so that the check for zero below would notice its content showing up in
    // the new one. After the next call, first no longer points to a live block.
    first->Data()[0] = 1;
    ASSERT_EQ(MakeMemoryBlock(kPoolTypePaged, kTag, 20, &out), STATUS_SUCCESS);
    EXPECT_EQ(out->Size(), 20u);
    EXPECT_EQ(out->Data()[0], 0);
}

TEST_F(HeapMemoryBlockTest, TakesOverARecord)
{
    MemoryBlockRecord record;
    record.size = 12;
    ASSERT_EQ(AllocateMemoryBlock(GetAllocationMode(), kPoolTypePaged, kTag, record), STATUS_SUCCESS);
    uint8_t* data = record.data;
    MemoryBlock block(record);
    EXPECT_EQ(block.Data(), data);
    EXPECT_EQ(block.Size(), 12u);
    // The constructor takes the record by reference and clears it. If the record kept its
    // pointers, two owners would refer to the same memory.
    EXPECT_EQ(record.data, nullptr);
    EXPECT_EQ(record.handle, nullptr);
    EXPECT_EQ(record.size, 0u);
    // The block frees it; the leak check of the address sanitizer proves it.
}

TEST_F(HeapMemoryBlockTest, DestroyingAnEmptyBlockDoesNothing)
{
    MemoryBlockRecord empty;
    { MemoryBlock block(empty); }
    SUCCEED() << "no free of a null block";
}

// Without a bound framework (the driver host's memory), the framework mode
// refuses; the status comes out as a 32-bit NTSTATUS.
TEST(FrameworkMemoryBlockTest, FailureIsThrownAsNtstatus)
{
    try {
        // A constructor has no return value, so the status travels as an exception, whereas
        // MakeMemoryBlock returns it.
        MemoryBlock block(kPoolTypePaged, kTag, 8);
        FAIL() << "no framework is bound";
    } catch (const NTSTATUS& status) {
        EXPECT_EQ(status, STATUS_UNSUCCESSFUL);
    }
}

} // namespace
