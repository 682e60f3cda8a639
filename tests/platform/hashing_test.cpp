/*
 * Checks the MD5 calls against published digests and checks the status codes for bad arguments.
 * The usual path is to open a provider, create a hash on it, feed data, finish, then destroy the
 * hash and close the provider. The fixture holds one provider and one reusable hash for the tests
 * that share that setup, while the provider tests open their own to try other flags and lifetimes.
 * A hash has to be destroyed before its provider is closed.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/hashing.h"

namespace {

// The digest is lower-case hex, as Hex() writes it. Tests pick entries of the table below by index
// (2 is "abc", 3 "message digest", 6 the 80 digits), so new entries belong at its end.
struct Md5Vector {
    std::string message;
    const char* digest;
};

// The test suite of RFC 1321.
const Md5Vector kRfc1321[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

// Two digits per byte with the leading zero kept: byte 0x0c gives "0c". Without the padding the
// digest of "a", which starts with that byte, would come out a character short.
std::string Hex(const std::vector<UCHAR>& bytes)
{
    std::string text;
    char digits[3];
    for (UCHAR byte : bytes) {
        std::snprintf(digits, sizeof(digits), "%02x", byte);
        text += digits;
    }
    return text;
}

// The hash calls take a non-const pointer even for input, hence the cast. Nothing is copied, so
// the string must outlive the use of the pointer.
PUCHAR Bytes(const std::string& text)
{
    return reinterpret_cast<PUCHAR>(const_cast<char*>(text.data()));
}

// The provider and one reusable hash object, set up as the configuration
// digests set them up.
class Md5Test : public testing::Test {
protected:
    // The object length has to be read before the hash is created, because the caller supplies the
    // memory the hash works in. That buffer must not be resized or freed while the handle is open.
    void SetUp() override
    {
        ASSERT_EQ(BCryptOpenAlgorithmProvider(&algorithm_, BCRYPT_MD5_ALGORITHM, nullptr, BCRYPT_HASH_REUSABLE_FLAG),
                  STATUS_SUCCESS);
        const uint64_t objectLength = ReadLength(BCRYPT_OBJECT_LENGTH);
        ASSERT_GT(objectLength, 0u);
        ASSERT_LT(objectLength, 0x10000u); // only the low DWORD was written
        object_.assign(objectLength, 0);
        ASSERT_EQ(BCryptCreateHash(algorithm_, &hash_, object_.data(), static_cast<ULONG>(object_.size()), nullptr, 0,
                                   BCRYPT_HASH_REUSABLE_FLAG),
                  STATUS_SUCCESS);
        ASSERT_EQ(ReadLength(BCRYPT_HASH_LENGTH), 16u);
    }

    // Into a zeroed 64-bit value, 8 bytes offered; a DWORD comes back.
    uint64_t ReadLength(LPCWSTR property)
    {
        // Must start at zero, since only 4 of the 8 bytes get written. With all bits set
        // beforehand, a length of 16 would read as 0xFFFFFFFF00000010.
        uint64_t value = 0;
        ULONG written = 0;
        EXPECT_EQ(BCryptGetProperty(algorithm_, property, reinterpret_cast<PUCHAR>(&value), sizeof(value), &written, 0),
                  STATUS_SUCCESS);
        EXPECT_EQ(written, 4u);
        return value;
    }

    // Destroys the hash before closing the provider, as closing with a live hash is fatal.
    // GoogleTest calls this even after a failed ASSERT in SetUp, so either handle may still be
    // null.
    void TearDown() override
    {
        if (hash_ != nullptr) {
            EXPECT_EQ(BCryptDestroyHash(hash_), STATUS_SUCCESS);
        }
        if (algorithm_ != nullptr) {
            EXPECT_EQ(BCryptCloseAlgorithmProvider(algorithm_, 0), STATUS_SUCCESS);
        }
    }

    // Finishing also resets the reusable hash, so the next call starts a new message on the same
    // handle. A test that feeds data without finishing would spoil the following digest.
    std::string Digest(const std::string& message)
    {
        EXPECT_EQ(BCryptHashData(hash_, Bytes(message), static_cast<ULONG>(message.size()), 0), STATUS_SUCCESS);
        std::vector<UCHAR> digest(16, 0);
        EXPECT_EQ(BCryptFinishHash(hash_, digest.data(), 16, 0), STATUS_SUCCESS);
        return Hex(digest);
    }

    BCRYPT_ALG_HANDLE algorithm_ = nullptr;
    BCRYPT_HASH_HANDLE hash_ = nullptr;
    std::vector<UCHAR> object_;
};

TEST_F(Md5Test, OneReusableObjectDigestsEveryVectorInTurn)
{
    // The second round starts with the empty message right after the 80-byte one, so any state
    // left over from a finished digest would show.
    for (int round = 0; round < 2; ++round) {
        for (const auto& [message, digest] : kRfc1321) {
            EXPECT_EQ(Digest(message), digest) << '"' << message << '"';
        }
    }
}

TEST_F(Md5Test, DataInPiecesDigestsAsOneBuffer)
{
    const auto& [message, digest] = kRfc1321[6];
    // The message has 80 bytes and MD5 works in blocks of 64. The cuts give 1 + 79, 55 + 25, 64 +
    // 16 and 79 + 1 bytes, so the first piece ends inside a block, exactly on its border, or past
    // it.
    for (size_t split : {size_t{1}, size_t{55}, size_t{64}, size_t{79}}) {
        ASSERT_EQ(BCryptHashData(hash_, Bytes(message), static_cast<ULONG>(split), 0), STATUS_SUCCESS);
        ASSERT_EQ(BCryptHashData(hash_, Bytes(message) + split, static_cast<ULONG>(message.size() - split), 0),
                  STATUS_SUCCESS);
        std::vector<UCHAR> out(16);
        ASSERT_EQ(BCryptFinishHash(hash_, out.data(), 16, 0), STATUS_SUCCESS);
        EXPECT_EQ(Hex(out), digest) << split;
    }
}

TEST_F(Md5Test, PropertySizeQueriesAndBadProperties)
{
    ULONG written = 0;
    // A null output with size 0 only asks for the size.
    EXPECT_EQ(BCryptGetProperty(algorithm_, BCRYPT_HASH_LENGTH, nullptr, 0, &written, 0), STATUS_SUCCESS);
    EXPECT_EQ(written, 4u);
    // One byte less than the 4 the property needs.
    UCHAR small[3];
    EXPECT_EQ(BCryptGetProperty(algorithm_, BCRYPT_HASH_LENGTH, small, sizeof(small), &written, 0),
              STATUS_BUFFER_TOO_SMALL);
    DWORD value = 0;
    EXPECT_EQ(BCryptGetProperty(algorithm_, L"BlockLength", reinterpret_cast<PUCHAR>(&value), 4, &written, 0),
              STATUS_NOT_SUPPORTED);
    EXPECT_EQ(BCryptGetProperty(algorithm_, nullptr, reinterpret_cast<PUCHAR>(&value), 4, &written, 0),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(BCryptGetProperty(algorithm_, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&value), 4, nullptr, 0),
              STATUS_INVALID_PARAMETER);
    // A hash object answers the digest length too.
    EXPECT_EQ(BCryptGetProperty(hash_, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&value), 4, &written, 0),
              STATUS_SUCCESS);
    EXPECT_EQ(value, 16u);
}

TEST_F(Md5Test, WrongHandlesAndArgumentsAreRefused)
{
    UCHAR digest[16];
    UCHAR byte = 0;
    BCRYPT_HASH_HANDLE other = nullptr;
    // Live handles of the wrong kind: the calls must tell a hash from a provider, not just reject
    // null.
    auto* hashAsAlgorithm = reinterpret_cast<BCRYPT_ALG_HANDLE>(hash_);
    auto* algorithmAsHash = reinterpret_cast<BCRYPT_HASH_HANDLE>(algorithm_);

    EXPECT_EQ(BCryptHashData(nullptr, &byte, 1, 0), STATUS_INVALID_HANDLE);
    EXPECT_EQ(BCryptHashData(algorithmAsHash, &byte, 1, 0), STATUS_INVALID_HANDLE);
    EXPECT_EQ(BCryptFinishHash(nullptr, digest, 16, 0), STATUS_INVALID_HANDLE);
    EXPECT_EQ(BCryptDestroyHash(nullptr), STATUS_INVALID_HANDLE);
    EXPECT_EQ(BCryptDestroyHash(algorithmAsHash), STATUS_INVALID_HANDLE);
    EXPECT_EQ(BCryptCloseAlgorithmProvider(nullptr, 0), STATUS_INVALID_HANDLE);
    EXPECT_EQ(BCryptCloseAlgorithmProvider(hashAsAlgorithm, 0), STATUS_INVALID_HANDLE);
    EXPECT_EQ(BCryptCreateHash(hashAsAlgorithm, &other, nullptr, 0, nullptr, 0, 0), STATUS_INVALID_HANDLE);
    // The count pointer is null here as well, which alone would give an invalid parameter, so the
    // expected status shows that the handle is checked first.
    EXPECT_EQ(BCryptGetProperty(nullptr, BCRYPT_HASH_LENGTH, digest, 4, nullptr, 0), STATUS_INVALID_HANDLE);

    EXPECT_EQ(BCryptHashData(hash_, nullptr, 1, 0), STATUS_INVALID_PARAMETER);
    // One byte short of the 16-byte digest. The size must be right even though the array behind it
    // is large enough.
    EXPECT_EQ(BCryptFinishHash(hash_, digest, 15, 0), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(BCryptFinishHash(hash_, nullptr, 16, 0), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(BCryptCreateHash(algorithm_, nullptr, nullptr, 0, nullptr, 0, 0), STATUS_INVALID_PARAMETER);
    UCHAR tooSmall[8];
    EXPECT_EQ(BCryptCreateHash(algorithm_, &other, tooSmall, sizeof(tooSmall), nullptr, 0, 0),
              STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(other, nullptr);

    // None of this disturbed the object in use.
    EXPECT_EQ(Digest("abc"), kRfc1321[2].digest);
}

TEST(Md5ProviderTest, OnlyMd5IsOffered)
{
    // Starts as a non-null value, so the null check after the failed open proves that the call
    // cleared it.
    BCRYPT_ALG_HANDLE algorithm = reinterpret_cast<BCRYPT_ALG_HANDLE>(uintptr_t{1});
    EXPECT_EQ(BCryptOpenAlgorithmProvider(&algorithm, L"SHA256", nullptr, 0), STATUS_NOT_FOUND);
    EXPECT_EQ(algorithm, nullptr);
    EXPECT_EQ(BCryptOpenAlgorithmProvider(&algorithm, nullptr, nullptr, 0), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(BCryptOpenAlgorithmProvider(nullptr, BCRYPT_MD5_ALGORITHM, nullptr, 0), STATUS_INVALID_PARAMETER);
}

// Neither the provider nor the hash gets the reusable flag, and no object memory is passed in. The
// first finish must give the right digest and end the use of the hash.
TEST(Md5ProviderTest, OneShotHashWithoutCallerBufferFinishesOnce)
{
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    ASSERT_EQ(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_MD5_ALGORITHM, nullptr, 0), STATUS_SUCCESS);
    BCRYPT_HASH_HANDLE hash = nullptr;
    ASSERT_EQ(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0), STATUS_SUCCESS);
    const std::string message = "message digest";
    ASSERT_EQ(BCryptHashData(hash, Bytes(message), static_cast<ULONG>(message.size()), 0), STATUS_SUCCESS);
    std::vector<UCHAR> digest(16);
    ASSERT_EQ(BCryptFinishHash(hash, digest.data(), 16, 0), STATUS_SUCCESS);
    EXPECT_EQ(Hex(digest), kRfc1321[3].digest);
    // Not reusable: the finished object can only be destroyed.
    EXPECT_EQ(BCryptHashData(hash, Bytes(message), 1, 0), STATUS_INVALID_HANDLE);
    EXPECT_EQ(BCryptFinishHash(hash, digest.data(), 16, 0), STATUS_INVALID_HANDLE);
    EXPECT_EQ(BCryptDestroyHash(hash), STATUS_SUCCESS);
    EXPECT_EQ(BCryptCloseAlgorithmProvider(algorithm, 0), STATUS_SUCCESS);
}

// The fixture sets the flag on both the provider and the hash; here the provider is opened without
// it. One hash then has to get through the whole table, which a one-shot hash could not do after
// its first finish.
TEST(Md5ProviderTest, ReusableFlagOnTheHashAloneMakesItReusable)
{
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    ASSERT_EQ(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_MD5_ALGORITHM, nullptr, 0), STATUS_SUCCESS);
    BCRYPT_HASH_HANDLE hash = nullptr;
    ASSERT_EQ(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, BCRYPT_HASH_REUSABLE_FLAG), STATUS_SUCCESS);
    std::vector<UCHAR> digest(16);
    for (const auto& [message, expected] : kRfc1321) {
        ASSERT_EQ(BCryptHashData(hash, Bytes(message), static_cast<ULONG>(message.size()), 0), STATUS_SUCCESS);
        ASSERT_EQ(BCryptFinishHash(hash, digest.data(), 16, 0), STATUS_SUCCESS);
        EXPECT_EQ(Hex(digest), expected);
    }
    EXPECT_EQ(BCryptDestroyHash(hash), STATUS_SUCCESS);
    EXPECT_EQ(BCryptCloseAlgorithmProvider(algorithm, 0), STATUS_SUCCESS);
}

// The block runs in a child process, so the handles it leaves open do not touch this one. The
// child must die with "hash object" in its error output; dying for another reason fails the test.
TEST(Md5ProviderDeathTest, ClosingAProviderBeforeItsHashIsFatal)
{
    EXPECT_DEATH(
        {
            BCRYPT_ALG_HANDLE algorithm = nullptr;
            BCRYPT_HASH_HANDLE hash = nullptr;
            BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_MD5_ALGORITHM, nullptr, 0);
            BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0);
            BCryptCloseAlgorithmProvider(algorithm, 0);
        },
        "hash object");
}

// The counterpart of the death test: with two hashes on one provider, closing succeeds once both
// have been destroyed.
TEST(Md5ProviderTest, AProviderClosesOnceEveryHashOfItIsDestroyed)
{
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    ASSERT_EQ(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_MD5_ALGORITHM, nullptr, 0), STATUS_SUCCESS);
    BCRYPT_HASH_HANDLE first = nullptr;
    BCRYPT_HASH_HANDLE second = nullptr;
    ASSERT_EQ(BCryptCreateHash(algorithm, &first, nullptr, 0, nullptr, 0, 0), STATUS_SUCCESS);
    ASSERT_EQ(BCryptCreateHash(algorithm, &second, nullptr, 0, nullptr, 0, 0), STATUS_SUCCESS);
    EXPECT_EQ(BCryptDestroyHash(first), STATUS_SUCCESS);
    EXPECT_EQ(BCryptDestroyHash(second), STATUS_SUCCESS);
    EXPECT_EQ(BCryptCloseAlgorithmProvider(algorithm, 0), STATUS_SUCCESS);
}

} // namespace
