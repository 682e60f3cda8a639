/*
 * Checks what SafeMemCopy returns, what it leaves in the destination and what it traces. A count
 * of zero succeeds whatever the pointers are; a refused copy gives STATUS_UNSUCCESSFUL and, where
 * there is a destination, clears it. The last test needs a running trace session, so it starts one
 * before making its consumer and stops the two in the reverse order.
 */
#include "foundation/safe_mem_copy.h"

#include <gtest/gtest.h>

#include <array>

#include "host/trace_session.h"
#include "platform/software_tracing.h"
#include "tests/fixtures/capturing_trace_consumer.h"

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
    // The count is 2 but all four bytes must be cleared: the zeroing goes by the destination's
    // size, not by the count.
    EXPECT_EQ(SafeMemCopy(destination.data(), destination.size(), nullptr, 2), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(destination, (std::array<uint8_t, 4>{}));
}

TEST(SafeMemCopyTest, TooSmallDestinationIsZeroedAndNotOverrun)
{
    // Exactly four bytes on the heap, so that an overrun shows under the address sanitizer.
    auto destination = std::make_unique<uint8_t[]>(4);
    // make_unique hands out zeroed bytes, so without this fill the check for zeros would pass even
    // if the call cleared nothing.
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
    // The size is given as 4 although the array holds 6, which puts the count exactly at the
    // limit.
    EXPECT_EQ(SafeMemCopy(destination.data(), 4, source, 4), STATUS_SUCCESS) << "an exact fit is allowed";
}

// A failure is traced at error level with the destination, its size, the
// source, the count and the runtime's error number.
TEST(SafeMemCopyTest, AFailureIsTracedWithItsErrorNumber)
{
    GetTraceSession().Start(nullptr, nullptr);
    fixtures::CapturingTraceConsumer consumer(kQuoraneTraceControlGuid, TRACE_LEVEL_ERROR, TRACE_FLAG_SYSTEM);
    uint8_t destination[4] = {};
    const uint8_t source[5] = {};
    SafeMemCopy(destination, 4, source, 5);
    SafeMemCopy(destination, 4, nullptr, 1);
    // This copy fits and succeeds, so it must add no record: three calls, two records.
    SafeMemCopy(destination, 4, source, 4);
    const auto records = consumer.Records();
    ASSERT_EQ(records.size(), 2u);
    ASSERT_EQ(records[0].arguments.size(), 5u);
    EXPECT_EQ(records[0].Pointer(0), reinterpret_cast<uintptr_t>(destination));
    EXPECT_EQ(records[0].Int64(1), 4);
    EXPECT_EQ(records[0].Pointer(2), reinterpret_cast<uintptr_t>(source));
    EXPECT_EQ(records[0].Int64(3), 5);
    // 34 is ERANGE, for five bytes into four; 22 below is EINVAL, for the null source.
    EXPECT_EQ(records[0].Int32(4), 34);
    EXPECT_EQ(records[1].Int32(4), 22);
    consumer.Stop();
    GetTraceSession().Stop();
}

} // namespace
