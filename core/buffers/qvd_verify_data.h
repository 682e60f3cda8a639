#pragma once
#include <cstdint>
#include <string>

#include "core/buffers/i_verify_data.h"

// Points into the caller's buffer, which must outlive the object. A malformed
// header form throws std::runtime_error from the constructor.
class QvdVerifyData final : public IVerifyData {
public:
    QvdVerifyData(const uint8_t* data, const uint64_t* size);

    const uint32_t* GetVersion() override;
    void GetSpeechData(const uint8_t** data, uint64_t* size) override;
    const KalvoSpeechMetadataEx* GetMetadata() override;

    std::wstring ToString() const;

private:
    const uint32_t* version_;
    const KalvoSpeechMetadataEx* metadata_ = nullptr;
    // The speech size is kept by value: its field sits unaligned in the
    // caller's buffer.
    uint64_t speechSize_ = 0;
    const uint8_t* speech_ = nullptr;
};
