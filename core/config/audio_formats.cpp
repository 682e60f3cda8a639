/*
 * Derives the PCM formats of the graph from a capture descriptor and checks the rings they will
 * need. BuildAudioFormats asks for the output channel count, builds each format in a local array
 * and publishes them together. CheckRingCapacities runs on the finished configuration, so it needs
 * both Formats and BufferSeconds filled in.
 */
#include "core/config/audio_formats.h"

#include <limits>

#include "core/buffers/circular_buffer_factory.h"
#include "platform/software_tracing.h"

QV_TRACE_FILE();

namespace {

constexpr uint64_t kMaxWord = std::numeric_limits<uint16_t>::max();
constexpr uint64_t kMaxDword = std::numeric_limits<uint32_t>::max();

// A PCM format of `channels` channels of `sampleBytes` bytes; false when its
// block alignment or byte rate does not fit its field.
bool MakePcmFormat(uint64_t channels, uint64_t sampleBytes, uint32_t samplesPerSec, tWAVEFORMATEX* format)
{
    // Computed in 64 bits so that the tests below see the true values: 65535 microphone and 1
    // reference channel make 65536, which is refused instead of being cut to 0.
    const uint64_t blockAlign = channels * sampleBytes;
    const uint64_t bitsPerSample = 8 * sampleBytes;
    if (channels > kMaxWord || blockAlign > kMaxWord || bitsPerSample > kMaxWord ||
        blockAlign * samplesPerSec > kMaxDword) {
        return false;
    }
    format->wFormatTag = WAVE_FORMAT_PCM;
    format->nChannels = static_cast<WORD>(channels);
    format->nSamplesPerSec = samplesPerSec;
    // Six channels of 4 bytes at 16000 samples per second give a block alignment of 24 and 384000
    // bytes per second.
    format->nAvgBytesPerSec = static_cast<DWORD>(blockAlign * samplesPerSec);
    format->nBlockAlign = static_cast<WORD>(blockAlign);
    format->wBitsPerSample = static_cast<WORD>(bitsPerSample);
    format->cbSize = 0;
    return true;
}

} // namespace

// Refuses zero microphones, which also makes BuildAudioFormats fail for such a descriptor.
NTSTATUS GetOutputChannelCount(const void* /*micGeometry*/, uint16_t micChannels, uint16_t* outChannels)
{
    if (micChannels == 0 || outChannels == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *outChannels = 1;
    return STATUS_SUCCESS;
}

NTSTATUS BuildAudioFormats(const WovFormatDescriptor* descriptor, uint8_t outputSampleBytes, const void* micGeometry,
                           QvConfiguration* out)
{
    if (descriptor == nullptr || out == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // The descriptor is packed: the trace takes a copy, never a reference to the field.
    const uint32_t micChannels = descriptor->MicChannels;
    QV_TRACE(TRACE_LEVEL_INFORMATION, "BuildAudioFormats: mic channels %u", micChannels);
    uint16_t outputChannels = 0;
    NTSTATUS status = GetOutputChannelCount(micGeometry, descriptor->MicChannels, &outputChannels);
    if (!NT_SUCCESS(status)) {
        QV_TRACE(TRACE_LEVEL_ERROR, "BuildAudioFormats: GetOutputChannelCount failed, status 0x%08X", status);
        return status;
    }
    QV_TRACE(TRACE_LEVEL_INFORMATION, "BuildAudioFormats: output channels %u", outputChannels);

    const uint64_t containerBytes = descriptor->ContainerSize;
    const uint32_t rate = descriptor->SamplesPerSec;
    // Built locally first, so a format that fails leaves the caller's configuration untouched.
    tWAVEFORMATEX formats[kQvFormatCount] = {};
    // The capture format carries microphone and reference channels together, in the descriptor's
    // container size; the two output formats use outputSampleBytes. Without reference channels the
    // reference formats still succeed, with a block alignment and byte rate of 0.
    const bool representable =
        MakePcmFormat(uint64_t{descriptor->MicChannels} + descriptor->RefChannels, containerBytes, rate,
                      &formats[kCaptureFormat]) &&
        MakePcmFormat(descriptor->RefChannels, containerBytes, rate, &formats[kReferenceFormat]) &&
        MakePcmFormat(outputChannels, outputSampleBytes, rate, &formats[kPreprocessedFormat]) &&
        MakePcmFormat(descriptor->RefChannels, outputSampleBytes, rate, &formats[kReferenceOutputFormat]);
    if (!representable) {
        QV_TRACE(TRACE_LEVEL_ERROR,
                 "BuildAudioFormats: formats overflow (mic %u, ref %u, container %u, rate %u), status 0x%08X",
                 descriptor->MicChannels, descriptor->RefChannels, descriptor->ContainerSize, rate,
                 STATUS_INVALID_PARAMETER);
        return STATUS_INVALID_PARAMETER;
    }
    for (size_t i = 0; i < kQvFormatCount; ++i) {
        out->Formats[i] = formats[i];
    }
    return STATUS_SUCCESS;
}

NTSTATUS CheckRingCapacities(const QvConfiguration& configuration)
{
    for (size_t i = 0; i < kQvFormatCount; ++i) {
        // For 10 seconds the highest byte rate that passes is 26843545, as 268435450 is still
        // within the bound of 268435456. A format with byte rate 0 passes as well.
        const uint64_t capacity = uint64_t{configuration.BufferSeconds} * configuration.Formats[i].nAvgBytesPerSec;
        if (capacity > kMaxRingCapacity) {
            QV_TRACE(TRACE_LEVEL_ERROR,
                     "CheckRingCapacities: format %llu needs a ring of %llu bytes, more than %llu, status 0x%08X",
                     static_cast<uint64_t>(i), capacity, kMaxRingCapacity, STATUS_INVALID_PARAMETER);
            return STATUS_INVALID_PARAMETER;
        }
    }
    return STATUS_SUCCESS;
}
