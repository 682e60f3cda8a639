#include "foundation/safe_mem_copy.h"

#include <gtest/gtest.h>

#include <array>

namespace {

TEST(SafeMemCopyTest, CountZeroChecksNothing)
{
    EXPECT_EQ(SafeMemCopy(nullptr, 0, nullptr, 0), STATUS_SUCCESS);
    std::array<uint8_t, 4> destination{1, 2, 3, 4};
    EXPECT_EQ(SafeMemCopy(destination.data(), destination.size(), nullptr, 0), STATUS_SUCCESS);
    EXPECT_EQ(destination, (std::array<uint8_t, 4>{1, 2, 3, 4}));
}

TEST(SafeMemCopyTest, NullDestinationFails)
{
    const uint8_t source[4] = {1, 2, 3, 4};
    EXPECT_EQ(SafeMemCopy(nullptr, 4, source, 4), STATUS_UNSUCCESSFUL);
}

TEST(SafeMemCopyTest, NullSourceZeroesTheDestination)
{
    std::array<uint8_t, 4> destination{1, 2, 3, 4};
    EXPECT_EQ(SafeMemCopy(destination.data(), destination.size(), nullptr, 2), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(destination, (std::array<uint8_t, 4>{}));
}

TEST(SafeMemCopyTest, TooSmallDestinationIsZeroedAndNotOverrun)
{
    // Exactly four bytes on the heap, so that an overrun shows under the address sanitizer.
    auto destination = std::make_unique<uint8_t[]>(4);
    std::fill_n(destination.get(), 4, 0xAA);
    const uint8_t source[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(SafeMemCopy(destination.get(), 4, source, 5), STATUS_UNSUCCESSFUL);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(destination[i], 0) << i;
    }
}

TEST(SafeMemCopyTest, CopiesCountBytesAndLeavesTheRest)
{
    std::array<uint8_t, 6> destination{9, 9, 9, 9, 9, 9};
    const uint8_t source[4] = {1, 2, 3, 4};
    EXPECT_EQ(SafeMemCopy(destination.data(), destination.size(), source, 4), STATUS_SUCCESS);
    EXPECT_EQ(destination, (std::array<uint8_t, 6>{1, 2, 3, 4, 9, 9}));
    EXPECT_EQ(SafeMemCopy(destination.data(), 4, source, 4), STATUS_SUCCESS) << "an exact fit is allowed";
}

} // namespace
