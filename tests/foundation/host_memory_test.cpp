/*
 * Runs the allocation layer in both of its modes and checks the status, size, handle and data it
 * leaves behind. The heap tests switch an AllocationMode with SetAllocationMode and work on real
 * memory, while the framework tests bind the table of FakeFramework and read back what it
 * recorded. Functions such as AllocateMemory take the mode as an argument, but MemoryBlock and
 * MakeMemoryBlock use the process-wide one from GetAllocationMode. That mode starts as framework
 * mode and is fixed by the first allocation, so tests that depend on it need a process of their
 * own.
 */
#include "foundation/host_memory.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/memory_block.h"
#include "foundation/pool_tags.h"
#include "host/trace_session.h"
#include "platform/software_tracing.h"
#include "platform/driver_framework.h"
#include "tests/fixtures/capturing_trace_consumer.h"

namespace {

constexpr uint32_t kTag = MakePoolTag("QVts");

// A framework table that serves memory objects from a dirty arena and
// records what it was asked.
struct FakeFramework {
    // One buffer serves every create: a later successful create overwrites it and may move it, so
    // a test can use the data of only one block at a time.
    static inline std::vector<uint8_t> arena;
    // The three last... fields are written before the refusal is looked at, so a refused request
    // is recorded too.
    static inline POOL_TYPE lastPool{};
    static inline ULONG lastTag = 0;
    static inline size_t lastSize = 0;
    static inline std::vector<WDFOBJECT> deleted;
    // Anything but STATUS_SUCCESS makes MemoryCreate return this status and leave both output
    // pointers untouched.
    static inline NTSTATUS refusal = STATUS_SUCCESS;

    static NTSTATUS MemoryCreate(PWDF_OBJECT_ATTRIBUTES attributes, POOL_TYPE pool, ULONG tag, size_t size,
                                 WDFMEMORY* memory, PVOID* buffer)
    {
        EXPECT_EQ(attributes, nullptr);
        lastPool = pool;
        lastTag = tag;
        lastSize = size;
        if (refusal != STATUS_SUCCESS) {
            return refusal;
        }
        // The non-zero fill matters: a test that later finds zeros knows that the allocation code
        // cleared the block. The handle 0x1000 is never dereferenced and differs from the data
        // pointer, so a mix-up of the two shows.
        arena.assign(size, 0xCD);
        *memory = reinterpret_cast<WDFMEMORY>(static_cast<uintptr_t>(0x1000));
        *buffer = arena.data();
        return STATUS_SUCCESS;
    }
    static void ObjectDelete(WDFOBJECT object) { deleted.push_back(object); }

    // Static storage keeps the table valid for as long as it is bound, since BindWdfFunctions is
    // given its address.
    static constexpr platform::WdfFunctions kTable{&MemoryCreate, &ObjectDelete};
};

// Locked memory of this process, in kB.
long LockedKilobytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // rfind with position 0 tests for a prefix. For "VmLck:   64 kB" the text after six
        // characters is "   64 kB"; stol skips the blanks, stops at the unit and gives 64.
        if (line.rfind("VmLck:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    // Reached when the file or the line is missing; the locking test rejects a negative baseline.
    return -1;
}

// The sanitizers replace page locking with a no-op; then it cannot be observed.
bool PageLockingIsObservable()
{
    // The probe runs once per process and its answer is kept, so a later loss of the locking right
    // does not change it.
    static bool observable = [] {
        std::vector<uint8_t> probe(64 * 1024);
        const long before = LockedKilobytes();
        if (mlock(probe.data(), probe.size()) != 0) {
            return false;
        }
        const bool seen = LockedKilobytes() > before;
        // Without this the probe's pages would still count while the caller takes its own
        // baseline.
        munlock(probe.data(), probe.size());
        return seen;
    }();
    return observable;
}

bool AllZero(const uint8_t* data, uint64_t size)
{
    for (uint64_t i = 0; i < size; ++i) {
        if (data[i] != 0) {
            return false;
        }
    }
    return true;
}

TEST(PoolTagTest, FirstCharacterIsTheLowestByte)
{
    // memcpy exposes the bytes in memory order, which on a little-endian machine is lowest first:
    // "QVbc" is 0x63625651, stored as 51 56 62 63.
    const uint32_t tag = MakePoolTag("QVbc");
    uint8_t bytes[4];
    std::memcpy(bytes, &tag, sizeof(bytes));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), 4), "QVbc");
    EXPECT_EQ(kPoolTagPreprocessingContext, 0x70705651u);
}

TEST(AllocationModeTest, StartsInFrameworkModeAndSwitchesToHeapBeforeUse)
{
    // A reference to the shared mode, so the checks below see what MemoryBlock does to it.
    AllocationMode& mode = GetAllocationMode();
    EXPECT_EQ(mode.mode, AllocationMode::kFramework);
    EXPECT_EQ(mode.used, 0);
    SetAllocationMode(mode, true);
    SetAllocationMode(mode, false);
    EXPECT_EQ(mode.mode, AllocationMode::kHeap) << "switching is free until the first allocation";
    MemoryBlock block(kPoolTypePaged, kTag, 16);
    EXPECT_EQ(mode.used, 1);
    SetAllocationMode(mode, true);
    EXPECT_EQ(mode.mode, AllocationMode::kHeap) << "the mode is fixed once memory was allocated";
    SetAllocationMode(mode, false);
    EXPECT_EQ(mode.mode, AllocationMode::kHeap);
}

// What the library host sees when Initialize runs a second time after memory
// was allocated: the switch is refused with an error trace naming the mode in force.
TEST(AllocationModeTest, ALateSwitchIsRefusedWithAnErrorTraceNamingTheModeInForce)
{
    GetTraceSession().Start(nullptr, nullptr);
    // The consumer listens at error level only, so the trace of the accepted switch is filtered
    // out and the refused one is the single record.
    fixtures::CapturingTraceConsumer consumer(kQuoraneTraceControlGuid, TRACE_LEVEL_ERROR, TRACE_FLAG_SYSTEM);
    AllocationMode& mode = GetAllocationMode();
    SetAllocationMode(mode, false);
    EXPECT_EQ(consumer.Count(), 0u) << "an accepted switch traces only at information level";
    {
        // The block is gone before the second switch: having allocated once is what fixes the
        // mode, not still holding memory.
        MemoryBlock block(kPoolTypePaged, kTag, 1);
    }
    // This asks for the mode already in force, and even that is refused and traced.
    SetAllocationMode(mode, false);
    const auto records = consumer.Records();
    ASSERT_EQ(records.size(), 1u);
    ASSERT_EQ(records[0].arguments.size(), 1u);
    EXPECT_EQ(records[0].String(0), "Dll");
    EXPECT_EQ(mode.mode, AllocationMode::kHeap);
    consumer.Stop();
    GetTraceSession().Stop();
}

TEST(AllocationModeTest, AFailedAllocationAlsoFixesTheMode)
{
    // A local mode starts in framework mode and is independent of the process-wide one.
    AllocationMode mode;
    uint64_t size = 8;
    void* handle = nullptr;
    uint8_t* data = nullptr;
    // No framework is bound: the framework mode refuses.
    EXPECT_EQ(AllocateMemory(mode, kPoolTypePaged, kTag, size, handle, data), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(data, nullptr);
    // The refused attempt counted as use, so this switch no longer takes effect.
    SetAllocationMode(mode, false);
    EXPECT_EQ(mode.mode, AllocationMode::kFramework);
}

class HeapMemoryTest : public ::testing::TestWithParam<uint32_t> {
protected:
    // The switch has to precede the first allocation. Each test gets a new fixture and with it an
    // unused mode.
    void SetUp() override { SetAllocationMode(mode_, false); }
    AllocationMode mode_;
};

TEST_P(HeapMemoryTest, BlocksAreZeroFilledAndHandleIsData)
{
    constexpr uint64_t kSize = 256 * 1024;
    // Dirty a block and give it back, so that the next one likely reuses it.
    {
        uint64_t size = kSize;
        void* handle = nullptr;
        uint8_t* data = nullptr;
        ASSERT_EQ(AllocateMemory(mode_, GetParam(), kTag, size, handle, data), STATUS_SUCCESS);
        std::memset(data, 0xAB, kSize);
        FreeMemory(mode_, size, handle);
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(handle, nullptr);
    }
    uint64_t size = kSize;
    void* handle = nullptr;
    uint8_t* data = nullptr;
    ASSERT_EQ(AllocateMemory(mode_, GetParam(), kTag, size, handle, data), STATUS_SUCCESS);
    EXPECT_EQ(size, kSize);
    // In heap mode the handle doubles as the data pointer. FreeMemory is not given data, so that
    // variable dangles after the call.
    EXPECT_EQ(handle, static_cast<void*>(data));
    EXPECT_TRUE(AllZero(data, kSize));
    FreeMemory(mode_, size, handle);
}

// The kPoolTypeNonPaged instance also locks its pages, so it needs the right to lock 256 KiB.
INSTANTIATE_TEST_SUITE_P(PoolTypes, HeapMemoryTest,
                         ::testing::Values(kPoolTypeNonPaged, kPoolTypePaged, kPoolTypeNonPagedNx));

TEST(HeapLockingTest, OnlyPoolZeroLocksItsPages)
{
    if (!PageLockingIsObservable()) {
        GTEST_SKIP() << "page locking is not performed under this build's sanitizer";
    }
    AllocationMode mode;
    SetAllocationMode(mode, false);
    constexpr uint64_t kSize = 1024 * 1024;
    const long before = LockedKilobytes();
    ASSERT_GE(before, 0);

    // Despite the variable's name this block comes from kPoolTypeNonPagedNx; it stays allocated to
    // the end so that it would show up in the later counts.
    MemoryBlockRecord paged;
    paged.size = kSize;
    ASSERT_EQ(AllocateMemoryBlock(mode, kPoolTypeNonPagedNx, kTag, paged), STATUS_SUCCESS);
    EXPECT_EQ(LockedKilobytes(), before) << "pool type 512 is not locked";

    MemoryBlockRecord locked;
    locked.size = kSize;
    ASSERT_EQ(AllocateMemoryBlock(mode, kPoolTypeNonPaged, kTag, locked), STATUS_SUCCESS);
    // 1 MiB is 1024 kB, but whole pages are locked: with 4 KiB pages a block that is not
    // page-aligned touches 257 of them, 1028 kB. Hence at least, not equal.
    EXPECT_GE(LockedKilobytes(), before + static_cast<long>(kSize / 1024));

    FreeMemoryBlock(mode, locked);
    EXPECT_EQ(LockedKilobytes(), before);
    EXPECT_EQ(locked.handle, nullptr);
    EXPECT_EQ(locked.data, nullptr);
    EXPECT_EQ(locked.size, 0u);
    FreeMemoryBlock(mode, paged);
}

// Takes away the right to lock memory: this process (each test runs in its
// own) can then no longer lock a single page.
bool ForbidPageLocking()
{
    // Version 3 of this interface spreads the capability bits over two 32-bit sets, hence the
    // array of two. Pid 0 means the calling thread.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0) {
        return false;
    }
    // CAP_IPC_LOCK is 14, so this clears bit 14 of the first set. The permitted bit has to go as
    // well, or the right could be raised again.
    data[CAP_IPC_LOCK / 32].effective &= ~(1u << (CAP_IPC_LOCK % 32));
    data[CAP_IPC_LOCK / 32].permitted &= ~(1u << (CAP_IPC_LOCK % 32));
    if (syscall(SYS_capset, &header, data) != 0) {
        return false;
    }
    // The limit binds only a process without CAP_IPC_LOCK, so both steps are needed. Soft and hard
    // limit are both zero.
    const rlimit none{0, 0};
    return setrlimit(RLIMIT_MEMLOCK, &none) == 0;
}

TEST(HeapLockingTest, ALockingFailureLeavesNothingAllocated)
{
    // The order counts: the probe must run while locking is still allowed, or it would report
    // false and skip the test.
    if (!PageLockingIsObservable() || !ForbidPageLocking()) {
        GTEST_SKIP() << "cannot take the page-locking right away here";
    }
    AllocationMode mode;
    SetAllocationMode(mode, false);
    uint64_t size = 64 * 1024;
    // Non-null start values make it visible that the failing call resets both outputs.
    void* handle = reinterpret_cast<void*>(1);
    uint8_t* data = reinterpret_cast<uint8_t*>(1);
    ASSERT_EQ(AllocateMemory(mode, kPoolTypeNonPaged, kTag, size, handle, data), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(data, nullptr);
    // Unlocked pool types are unaffected (and the address sanitizer's leak
    // check proves the refused block was freed).
    size = 64 * 1024;
    ASSERT_EQ(AllocateMemory(mode, kPoolTypePaged, kTag, size, handle, data), STATUS_SUCCESS);
    FreeMemory(mode, size, handle);
}

class FrameworkMemoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fake's state is static and outlives a test, so leftovers of the previous one are
        // cleared here.
        FakeFramework::deleted.clear();
        FakeFramework::refusal = STATUS_SUCCESS;
        platform::BindWdfFunctions(&FakeFramework::kTable);
    }
    // Unbinding restores the state in which framework mode refuses an allocation.
    void TearDown() override { platform::BindWdfFunctions(nullptr); }
};

TEST_F(FrameworkMemoryTest, BlocksAreZeroFilledFrameworkObjects)
{
    AllocationMode mode; // the driver host never switches
    uint64_t size = 100;
    void* handle = nullptr;
    uint8_t* data = nullptr;
    ASSERT_EQ(AllocateMemory(mode, kPoolTypeNonPagedNx, kPoolTagPreprocessingContext, size, handle, data),
              STATUS_SUCCESS);
    EXPECT_EQ(FakeFramework::lastPool, NonPagedPoolNx);
    EXPECT_EQ(FakeFramework::lastTag, kPoolTagPreprocessingContext);
    EXPECT_EQ(FakeFramework::lastSize, 100u);
    EXPECT_EQ(handle, reinterpret_cast<void*>(0x1000));
    EXPECT_EQ(data, FakeFramework::arena.data());
    EXPECT_EQ(size, 100u);
    EXPECT_TRUE(AllZero(data, size));

    FreeMemory(mode, size, handle);
    ASSERT_EQ(FakeFramework::deleted.size(), 1u);
    EXPECT_EQ(FakeFramework::deleted[0], reinterpret_cast<void*>(0x1000));
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(handle, nullptr);
}

TEST_F(FrameworkMemoryTest, ARefusalPassesTheFrameworkStatusThrough)
{
    FakeFramework::refusal = STATUS_INSUFFICIENT_RESOURCES;
    AllocationMode mode;
    MemoryBlockRecord record;
    record.size = 32;
    EXPECT_EQ(AllocateMemoryBlock(mode, kPoolTypePaged, kTag, record), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(record.handle, nullptr);
    EXPECT_EQ(record.data, nullptr);
    EXPECT_EQ(record.size, 0u);
}

TEST_F(FrameworkMemoryTest, MemoryBlockDeletesItsObject)
{
    {
        // No mode is passed, so this works only while the process-wide mode is still framework
        // mode.
        MemoryBlock block(kPoolTypePaged, kTag, 8);
        EXPECT_EQ(block.Handle(), reinterpret_cast<void*>(0x1000));
        EXPECT_EQ(block.Size(), 8u);
    }
    EXPECT_EQ(FakeFramework::deleted.size(), 1u);
}

TEST_F(FrameworkMemoryTest, MakeMemoryBlockReturnsTheStatusAndKeepsThePreviousBlock)
{
    std::unique_ptr<MemoryBlock> out;
    ASSERT_EQ(MakeMemoryBlock(kPoolTypePaged, kTag, 8, &out), STATUS_SUCCESS);
    MemoryBlock* previous = out.get();
    FakeFramework::refusal = STATUS_INSUFFICIENT_RESOURCES;
    // The refused request must not touch out: it still holds the 8-byte block, and nothing has
    // been deleted.
    EXPECT_EQ(MakeMemoryBlock(kPoolTypePaged, kTag, 16, &out), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(out.get(), previous);
    EXPECT_EQ(out->Size(), 8u);
    // out is destroyed at the end of the test body, before TearDown unbinds the table, so its
    // delete still reaches the fake.
    EXPECT_TRUE(FakeFramework::deleted.empty());
}

} // namespace
