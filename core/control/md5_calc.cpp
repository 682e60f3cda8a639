/*
 * Computes MD5 digests through the Windows BCrypt functions. The constructor opens the algorithm
 * and creates one reusable hash object, and GetMD5 feeds a buffer through that object under a
 * lock. A failed setup step is kept in initStatus_, and GetMD5 returns that status instead of
 * hashing.
 */
#include "core/control/md5_calc.h"

#include <algorithm>
#include <limits>

namespace {

constexpr uint32_t kErrorLevel = 2;
constexpr uint32_t kNoLine = 0xFFFFFFFFu;
constexpr const char* kGetMD5 = "MD5Calc::GetMD5";

} // namespace

MD5Calc::MD5Calc(OZLLogger::ILogger* logger) : logger_(logger)
{
    NTSTATUS status = BCryptOpenAlgorithmProvider(&algorithm_, BCRYPT_MD5_ALGORITHM, nullptr,
                                                  BCRYPT_HASH_REUSABLE_FLAG);
    if (!NT_SUCCESS(status)) {
        logger_->Log(kErrorLevel, "BCryptOpenAlgorithmProvider call failed with status: 0x%x", status);
        // A null handle tells the destructor that there is nothing to close.
        algorithm_ = nullptr;
        initStatus_ = status;
        return;
    }

    // The property is a 32-bit value read into a 64-bit variable. Starting from zero keeps the
    // upper half clear, so the number comes out right on a little-endian machine.
    uint64_t objectLength = 0;
    ULONG written = 0;
    status = BCryptGetProperty(algorithm_, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&objectLength),
                               sizeof(objectLength), &written, 0);
    if (!NT_SUCCESS(status)) {
        logger_->Log(kErrorLevel, "BCryptGetProperty call for %S failed with status: 0x%x", BCRYPT_OBJECT_LENGTH,
                      status);
        initStatus_ = status;
        return;
    }

    // BCrypt keeps the state of the hash in this buffer, so it must not be resized or freed while
    // hash_ exists.
    hashObject_.assign(objectLength, 0);
    status = BCryptCreateHash(algorithm_, &hash_, hashObject_.data(), static_cast<ULONG>(hashObject_.size()),
                              nullptr, 0, BCRYPT_HASH_REUSABLE_FLAG);
    if (!NT_SUCCESS(status)) {
        logger_->Log(kErrorLevel, "BCryptCreateHash call failed with status: 0x%x", status);
        hash_ = nullptr;
        initStatus_ = status;
        return;
    }

    uint64_t digestLength = 0;
    status = BCryptGetProperty(algorithm_, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&digestLength),
                               sizeof(digestLength), &written, 0);
    if (!NT_SUCCESS(status)) {
        logger_->Log(kErrorLevel, "BCryptGetProperty call for %S failed with status: 0x%x", BCRYPT_HASH_LENGTH,
                      status);
        initStatus_ = status;
        return;
    }
    digestLength_ = static_cast<uint32_t>(digestLength);
}

MD5Calc::~MD5Calc()
{
    // The hash goes before the provider it was created from. The buffer behind it is a member, so
    // it is still there while this body runs.
    if (hash_ != nullptr) {
        BCryptDestroyHash(hash_);
    }
    if (algorithm_ != nullptr) {
        BCryptCloseAlgorithmProvider(algorithm_, 0);
    }
}

NTSTATUS MD5Calc::GetMD5(const uint8_t* data, const uint64_t* size, std::vector<uint8_t>* digest)
{
    // Calls share one hash object, so the lock is held for the whole calculation. Otherwise the
    // bytes of two callers would mix in one digest.
    std::lock_guard<std::mutex> hold(lock_);
    // An empty buffer is refused rather than given the digest of no data.
    if (data == nullptr || *size == 0) {
        logger_->Log(kGetMD5, kNoLine, kErrorLevel,
                      "Could not calculate buffer MD5, buffer is invalid, ptr: %p, size: %llu", data,
                      static_cast<unsigned long long>(*size));
        return STATUS_INVALID_PARAMETER;
    }
    if (!NT_SUCCESS(initStatus_)) {
        logger_->Log(kGetMD5, kNoLine, kErrorLevel,
                      "Could not calculate buffer MD5, class instance was not properly initialized. Initialization "
                      "status: 0x%x.",
                      initStatus_);
        return initStatus_;
    }

    // One call takes a 32-bit count; a longer buffer is hashed in pieces so
    // that no byte is left out of the digest.
    uint64_t remaining = *size;
    const uint8_t* cursor = data;
    while (remaining != 0) {
        // A buffer of 5000000000 bytes is hashed as 4294967295 bytes and then 705032705.
        const ULONG piece = static_cast<ULONG>(std::min<uint64_t>(remaining, std::numeric_limits<ULONG>::max()));
        const NTSTATUS status = BCryptHashData(hash_, const_cast<PUCHAR>(cursor), piece, 0);
        if (!NT_SUCCESS(status)) {
            logger_->Log(kGetMD5, kNoLine, kErrorLevel, "BCryptHashData call for %S failed with status: 0x%x",
                          L"input buffer", status);
            // Discard the part already hashed, so the next digest starts clean.
            std::vector<uint8_t> discarded(digestLength_, 0);
            BCryptFinishHash(hash_, discarded.data(), static_cast<ULONG>(discarded.size()), 0);
            return status;
        }
        cursor += piece;
        remaining -= piece;
    }

    // The caller's vector is replaced only after the input has been hashed, so a failure in the
    // loop leaves it as it was. For MD5 it becomes 16 bytes long.
    digest->assign(digestLength_, 0);
    // Finishing also resets the reusable hash object, which makes it ready for the next call.
    return BCryptFinishHash(hash_, digest->data(), static_cast<ULONG>(digest->size()), 0);
}
