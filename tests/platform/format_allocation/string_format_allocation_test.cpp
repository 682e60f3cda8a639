// The bounded formatter runs under the process logger's lock on every log
// call and must allocate nothing. This program replaces the global operator
// new to count what is allocated while a test looks; it is a program of its
// own so that no other test runs over the replacement.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include "platform/text.h"

namespace {

std::atomic<bool> g_counting{false};
std::atomic<size_t> g_allocations{0};

void* Allocate(size_t size)
{
    if (g_counting.load(std::memory_order_relaxed)) {
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    }
    void* memory = std::malloc(size != 0 ? size : 1);
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    return memory;
}

} // namespace

void* operator new(size_t size)
{
    return Allocate(size);
}
void* operator new[](size_t size)
{
    return Allocate(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* memory) noexcept
{
    std::free(memory);
}
void operator delete[](void* memory) noexcept
{
    std::free(memory);
}
void operator delete(void* memory, size_t) noexcept
{
    std::free(memory);
}
void operator delete[](void* memory, size_t) noexcept
{
    std::free(memory);
}

namespace {

// Allocations made by call.
template <typename Call>
size_t AllocationsOf(Call call)
{
    g_allocations.store(0);
    g_counting.store(true);
    call();
    g_counting.store(false);
    return g_allocations.load();
}

TEST(StringFormatAllocationTest, NoConversionAllocatesWhetherTheTextFitsOrIsCut)
{
    // Longer than any string's inner buffer, so that a copy would allocate.
    const std::string narrow(100, 'n');
    const std::wstring wide(100, L'\u00FC');
    const wchar_t* wideText = wide.c_str();
    const char* narrowText = narrow.c_str();
    const auto formatAll = [&](char* buffer, size_t capacity) {
        return StringCchPrintfA(buffer, capacity,
                                "%s|%-120s|%.50s|%hs|%S|%-120ls|%.*ws|%C|%lc|%c|%d|%-+ #0*.*lld|%++--++--10u|%p|%g|%%",
                                narrowText, narrowText, narrowText, narrowText, wideText, wideText, 30, wideText,
                                static_cast<wint_t>(0x20AC), static_cast<wint_t>(0xFC), 'c', -5, -25, 20, 7LL, 3u,
                                static_cast<void*>(nullptr), 2.5, 0);
    };
    char large[2048];
    char small[64];
    // The C library may set up its own state at its first use.
    ASSERT_EQ(formatAll(large, sizeof(large)), S_OK);
    const std::string expected = large;

    HRESULT fitted = E_FAIL;
    HRESULT cut = E_FAIL;
    EXPECT_EQ(AllocationsOf([&] { fitted = formatAll(large, sizeof(large)); }), 0u);
    EXPECT_EQ(AllocationsOf([&] { cut = formatAll(small, sizeof(small)); }), 0u);
    EXPECT_EQ(fitted, S_OK);
    EXPECT_EQ(std::string(large), expected);
    EXPECT_EQ(cut, static_cast<HRESULT>(0x8007007Au));
    EXPECT_EQ(std::string(small), expected.substr(0, sizeof(small) - 1));

    // Cut inside a wide text and inside a character's UTF-8 bytes.
    char tiny[8];
    EXPECT_EQ(AllocationsOf([&] { cut = StringCchPrintfA(tiny, sizeof(tiny), "%S", wideText); }), 0u);
    EXPECT_EQ(std::string(tiny), "\xC3\xBC\xC3\xBC\xC3\xBC\xC3");
}

// The counter itself sees a copy, or this test would prove nothing.
TEST(StringFormatAllocationTest, TheCounterSeesAnAllocation)
{
    const std::string text(100, 't');
    EXPECT_GE(AllocationsOf([&] { std::string copy(text); }), 1u);
}

} // namespace
