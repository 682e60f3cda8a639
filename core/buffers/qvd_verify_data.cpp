/*
 * Splits a verify request's input into version, metadata and speech without copying the speech or
 * the metadata. The constructor does all the parsing and the getters return what it found. A
 * buffer that starts with the magic GUID is read as a header followed by its elements; other input
 * is taken as raw speech with version 0 and no metadata.
 */
#include "core/buffers/qvd_verify_data.h"

#include <cstring>
#include <sstream>
#include <stdexcept>

#include "core/buffers/speech_metadata_text.h"
#include "platform/software_tracing.h"
#include "quorane/verify_input.h"

QV_TRACE_FILE();

namespace {

// The version is handed out by pointer, so these constants give it an address that stays valid and
// aligned, whatever the caller's buffer looks like.
constexpr uint32_t kVersion0 = 0;
constexpr uint32_t kVersion1 = 1;

// Hands out the named elements of the header form one after the other.
class ElementCursor {
public:
    ElementCursor(const uint8_t* cursor, uint64_t remaining) : cursor_(cursor), remaining_(remaining) {}

    const uint8_t* Take(const char* name, uint64_t count)
    {
        // Comparing the count with what is left, instead of adding it to the cursor, means that
        // even a huge speech size read from the buffer cannot wrap around.
        if (remaining_ < count) {
            std::ostringstream text;
            text << "Not enough serialized data to get " << name << ", residual data size: " << remaining_
                 << ", required: " << count;
            throw std::runtime_error(text.str());
        }
        const uint8_t* element = cursor_;
        cursor_ += count;
        remaining_ -= count;
        return element;
    }

    uint64_t Remaining() const
    {
        return remaining_;
    }

private:
    const uint8_t* cursor_;
    uint64_t remaining_;
};

} // namespace

QvdVerifyData::QvdVerifyData(const uint8_t* data, const uint64_t* size) : version_(&kVersion0)
{
    const uint64_t total = size != nullptr ? *size : 0;
    QV_TRACE(TRACE_LEVEL_INFORMATION, "QvdVerifyData::QvdVerifyData: data %p, size %llu", data, total);
    // The length is tested before the comparison, so input shorter than a GUID is not read past
    // its end and counts as raw speech.
    if (data != nullptr && total >= sizeof(GUID) && std::memcmp(data, &kVerifyInputMagic, sizeof(GUID)) == 0) {
        ElementCursor cursor(data + sizeof(GUID), total - sizeof(GUID));
        uint32_t version = 0;
        // Copied bytewise because an element may start at any alignment.
        std::memcpy(&version, cursor.Take("Version", sizeof(uint32_t)), sizeof(version));
        if (version >= 1) {
            metadata_ = reinterpret_cast<const KalvoSpeechMetadataEx*>(
                cursor.Take("Speech Metadata", sizeof(KalvoSpeechMetadataEx)));
            std::memcpy(&speechSize_, cursor.Take("Speech Data Size", sizeof(uint64_t)), sizeof(speechSize_));
            // The size just read from the buffer is itself checked by Take, which throws if fewer
            // bytes remain.
            speech_ = cursor.Take("Speech Size", speechSize_);
            // In version 1 the speech must end the buffer exactly. A higher version may carry
            // further bytes, which are ignored.
            if (version == 1 && cursor.Remaining() != 0) {
                std::ostringstream text;
                text << "Invalid buffer size for version 1: " << total << ", residual data: " << cursor.Remaining();
                throw std::runtime_error(text.str());
            }
            // Higher versions are read by the version 1 layout and also reported as 1.
            version_ = &kVersion1;
        }
        // A version-0 header carries nothing more: no metadata and no speech.
    } else {
        speech_ = data;
        speechSize_ = total;
    }
    QV_TRACE(TRACE_LEVEL_INFORMATION, "QvdVerifyData::QvdVerifyData: %S", ToString());
}

const uint32_t* QvdVerifyData::GetVersion()
{
    return version_;
}

void QvdVerifyData::GetSpeechData(const uint8_t** data, uint64_t* size)
{
    // Either output may be null when the caller wants just the other.
    if (data != nullptr) {
        *data = speech_;
    }
    if (size != nullptr) {
        *size = speechSize_;
    }
}

const KalvoSpeechMetadataEx* QvdVerifyData::GetMetadata()
{
    return metadata_;
}

std::wstring QvdVerifyData::ToString() const
{
    std::wostringstream text;
    text << L"QvdVerifyData: " << L"\n\t Version: " << *version_ << L"\n"
         << KalvoSpeechMetadataPointerToString(metadata_) << L"\n\t SpeechDataSize: " << speechSize_
         << L"\n\t SpeechDataPtr: " << static_cast<const void*>(speech_);
    return text.str();
}
