/*
 * Checks that page locking and task memory report success, and that bad lock arguments fail with a
 * matching last error.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/dll_loading.h"
#include "platform/memory.h"

namespace {

TEST(MemoryTest, LocksAndUnlocksABlock)
{
    std::vector<char> block(4096, 'x');
    EXPECT_EQ(VirtualLock(block.data(), block.size()), TRUE) << GetLastError();
    EXPECT_EQ(VirtualUnlock(block.data(), block.size()), TRUE) << GetLastError();
}

// (A refused lock of a valid range cannot be shown under AddressSanitizer,
// which turns mlock into a no-op.)
TEST(MemoryTest, BadLockArgumentsSetTheLastError)
{
    // Clearing the code before each call keeps a value left by the previous failure from
    // satisfying the next check.
    SetLastError(0);
    EXPECT_EQ(VirtualLock(nullptr, 16), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    SetLastError(0);
    char byte = 0;
    // Here the address is valid, so the zero length alone must cause the refusal.
    EXPECT_EQ(VirtualLock(&byte, 0), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    SetLastError(0);
    EXPECT_EQ(VirtualUnlock(nullptr, 16), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(MemoryTest, TaskMemoryIsUsableAndFreeOfNullIsHarmless)
{
    void* zero = CoTaskMemAlloc(0);
    EXPECT_NE(zero, nullptr);
    CoTaskMemFree(zero);

    auto* block = static_cast<unsigned char*>(CoTaskMemAlloc(1000));
    ASSERT_NE(block, nullptr);
    std::memset(block, 0xAB, 1000);
    // Reading index 999 touches the last byte of the 1000 requested.
    EXPECT_EQ(block[999], 0xAB);
    CoTaskMemFree(block);
    CoTaskMemFree(nullptr);
}

} // namespace
