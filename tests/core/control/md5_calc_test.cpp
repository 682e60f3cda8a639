/*
 * Checks that one MD5Calc object can serve many GetMD5 calls, in sequence and from several
 * threads. The tests hand it a pointer, a size and an output vector, turn the result into text
 * with Hex and compare that with fixed digests. A recording logger passed to the constructor shows
 * which calls were reported. The last test looks at destruction rather than results, and runs in a
 * child process because a wrong order would end it.
 */
#include "core/control/md5_calc.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// Keeps the format string and the function name of every message.
class RecordingLogger : public OZLLogger::ILogger {
public:
    void Log(const char* function, const uint32_t&, const uint32_t& level, const char* format, ...) override
    {
        functions.emplace_back(function);
        levels.push_back(level);
        formats.emplace_back(format);
    }
    // This overload gets no function name and stores an empty one, so index i stands for the same
    // message in all three vectors.
    void Log(const uint32_t& level, const char* format, ...) override
    {
        functions.emplace_back("");
        levels.push_back(level);
        formats.emplace_back(format);
    }
    void VLog(const char*, const uint32_t&, const uint32_t&, const char*, va_list) override {}
    void VLog(const uint32_t&, const char*, va_list) override {}

    std::vector<std::string> functions;
    std::vector<uint32_t> levels;
    std::vector<std::string> formats;
};

// Writes two lowercase digits for each byte, so 0x0c becomes "0c" and a 16-byte digest gives 32
// characters. The buffer's third character is for the terminator.
std::string Hex(const std::vector<uint8_t>& bytes)
{
    std::string text;
    char digits[3];
    for (uint8_t byte : bytes) {
        std::snprintf(digits, sizeof(digits), "%02x", byte);
        text += digits;
    }
    return text;
}

struct KnownDigest {
    std::string input;
    const char* md5;
};

TEST(MD5Calc, DigestsMatchTheKnownValuesAndTheObjectIsReused)
{
    RecordingLogger logger;
    MD5Calc md5(&logger);
    // "abc" stands twice in a row so that state left over from the first hash would change the
    // second result.
    const KnownDigest cases[] = {
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    };
    for (const KnownDigest& c : cases) {
        std::vector<uint8_t> digest;
        const uint64_t size = c.input.size();
        ASSERT_EQ(md5.GetMD5(reinterpret_cast<const uint8_t*>(c.input.data()), &size, &digest), STATUS_SUCCESS);
        EXPECT_EQ(Hex(digest), c.md5) << c.input;
    }
    EXPECT_TRUE(logger.formats.empty());
}

TEST(MD5Calc, RefusesAnEmptyOrMissingBuffer)
{
    RecordingLogger logger;
    MD5Calc md5(&logger);
    const uint8_t byte = 1;
    const uint64_t zero = 0;
    const uint64_t one = 1;
    // The 9 is a marker: it must survive both refused calls, which shows that the output is not
    // touched on failure.
    std::vector<uint8_t> digest{9};
    EXPECT_EQ(md5.GetMD5(&byte, &zero, &digest), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(md5.GetMD5(nullptr, &one, &digest), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(digest, std::vector<uint8_t>{9});
    ASSERT_EQ(logger.formats.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(logger.formats[i], "Could not calculate buffer MD5, buffer is invalid, ptr: %p, size: %llu");
        EXPECT_EQ(logger.functions[i], "MD5Calc::GetMD5");
        EXPECT_EQ(logger.levels[i], 2u);
    }
    // A refused call leaves nothing behind in the reusable hash.
    const uint64_t three = 3;
    ASSERT_EQ(md5.GetMD5(reinterpret_cast<const uint8_t*>("abc"), &three, &digest), STATUS_SUCCESS);
    EXPECT_EQ(Hex(digest), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(MD5Calc, ConcurrentCallersEachGetTheirOwnDigest)
{
    RecordingLogger logger;
    MD5Calc md5(&logger);
    std::vector<std::thread> threads;
    // Sized before the threads start, so each thread writes its own element and the vector never
    // reallocates under them.
    std::vector<std::string> results(4);
    const std::string inputs[] = {"a", "abc", "message digest", "abc"};
    for (size_t t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 200; ++round) {
                std::vector<uint8_t> digest;
                const uint64_t size = inputs[t].size();
                md5.GetMD5(reinterpret_cast<const uint8_t*>(inputs[t].data()), &size, &digest);
                // The first round stores the digest and later rounds compare with it. Once "mixed"
                // is stored no digest can equal it, so a single wrong round stays visible to the
                // checks after the join.
                if (round == 0 || Hex(digest) != results[t]) {
                    results[t] = round == 0 ? Hex(digest) : "mixed";
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(results[0], "0cc175b9c0f1b6a831c399e269772661");
    EXPECT_EQ(results[1], "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(results[2], "f96b697d7cb7938d525a2f31aaf161d0");
    EXPECT_EQ(results[3], "900150983cd24fb0d6963f7d28e17f72");
}

// The hash object belongs to its provider: the provider may close only after
// the hash is destroyed, which the platform enforces by ending the process.
TEST(MD5CalcDeathTest, ReleasesItsHashBeforeItsProvider)
{
    // The inner scope destroys the calculator while the logger still exists. Exit code 0 is
    // reached only if that destruction returns and nothing was logged.
    EXPECT_EXIT(
        {
            RecordingLogger logger;
            {
                MD5Calc calc(&logger);
                const uint8_t data[] = {'a'};
                const uint64_t size = sizeof(data);
                std::vector<uint8_t> digest;
                calc.GetMD5(data, &size, &digest);
            }
            std::exit(logger.formats.empty() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace

