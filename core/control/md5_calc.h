#pragma once
// MD5 over one reusable hash object, created once. Callers are serialized on
// a lock because the hash object holds the running hash.
#include <cstdint>
#include <mutex>
#include <vector>

#include "core/control/i_md5_calc.h"
#include "platform/hashing.h"
#include "platform/types.h"
#include "quorane/ozl_logger.h"

class MD5Calc : public IMD5Calc {
public:
    // logger is not owned. A failed set-up is logged and kept: every later
    // GetMD5 answers its status.
    explicit MD5Calc(OZLLogger::ILogger* logger);
    ~MD5Calc() override;

    MD5Calc(const MD5Calc&) = delete;
    MD5Calc& operator=(const MD5Calc&) = delete;

    NTSTATUS GetMD5(const uint8_t* data, const uint64_t* size, std::vector<uint8_t>* digest) override;

private:
    std::mutex lock_;
    NTSTATUS initStatus_ = STATUS_SUCCESS;
    BCRYPT_ALG_HANDLE algorithm_ = nullptr;
    BCRYPT_HASH_HANDLE hash_ = nullptr;
    std::vector<uint8_t> hashObject_;
    uint32_t digestLength_ = 16;
    OZLLogger::ILogger* const logger_;
};
