// RegularFile::Write when the system takes fewer bytes than it was given, as
// it may when a disk fills up or a signal arrives: this test program's own
// writev stands in front of the C library's and, while a test asks it to,
// takes at most a few bytes per call.
#include "foundation/regular_file.h"

#include <dlfcn.h>
#include <sys/uio.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <string>
#include <vector>

#include "temp_folder.h"

namespace {

// Bytes the stand-in writev takes per call; 0 passes every call through whole.
std::atomic<size_t> g_bytesPerCall{0};
std::atomic<size_t> g_shortCalls{0};
// Far more calls than any test here needs: a writer that never gets to the
// end fails instead of hanging.
constexpr size_t kMostShortCalls = 100000;

using WritevFunction = ssize_t (*)(int, const iovec*, int);

WritevFunction SystemWritev()
{
    static const auto system = reinterpret_cast<WritevFunction>(dlsym(RTLD_NEXT, "writev"));
    return system;
}

} // namespace

extern "C" ssize_t writev(int descriptor, const iovec* vectors, int count)
{
    const size_t limit = g_bytesPerCall.load();
    if (limit == 0) {
        return SystemWritev()(descriptor, vectors, count);
    }
    if (++g_shortCalls > kMostShortCalls) {
        errno = EIO;
        return -1;
    }
    // The first pieces whole as far as the limit goes, the last one in part.
    std::vector<iovec> taken;
    size_t left = limit;
    for (int i = 0; i < count && left > 0; ++i) {
        const size_t size = std::min(left, vectors[i].iov_len);
        taken.push_back({vectors[i].iov_base, size});
        left -= size;
    }
    return SystemWritev()(descriptor, taken.data(), static_cast<int>(taken.size()));
}

namespace {

using foundation_tests::ReadAll;
using foundation_tests::TempFolder;

class ShortWriteTest : public ::testing::TestWithParam<size_t> {
protected:
    void TearDown() override { g_bytesPerCall = 0; }

    TempFolder folder_;
};

// Every byte arrives once and in order, each call going on where the one
// before it stopped, inside a piece or at its end.
TEST_P(ShortWriteTest, ContinuesWithTheRestUntilEveryByteIsWritten)
{
    const std::string large(1000, 'L');
    const auto file = folder_.File("kpdStatistics.txt");
    const RegularFile opened = RegularFile::Open(file.wstring(), RegularFile::Access::Append);
    ASSERT_TRUE(opened.IsOpen());

    const size_t bytesPerCall = GetParam();
    g_bytesPerCall = bytesPerCall;
    g_shortCalls = 0;
    const bool written = opened.Write({"first line", "", large, "\r\n"});
    g_bytesPerCall = 0;

    EXPECT_TRUE(written);
    const std::string expected = "first line" + large + "\r\n";
    const std::vector<uint8_t> content = ReadAll(file);
    EXPECT_EQ(std::string(content.begin(), content.end()), expected);
    EXPECT_EQ(g_shortCalls.load(), (expected.size() + bytesPerCall - 1) / bytesPerCall);
}

INSTANTIATE_TEST_SUITE_P(BytesPerCall, ShortWriteTest, ::testing::Values(1, 3, 7, 11, 1011));

} // namespace
