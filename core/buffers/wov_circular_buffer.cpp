/*
 * Adds a stored copy of the speech metadata to the byte ring, with a reset that clears both.
 * Metadata access takes no lock here.
 */
#include "core/buffers/wov_circular_buffer.h"

#include "core/buffers/speech_metadata_text.h"
#include "platform/software_tracing.h"

QV_TRACE_FILE();

WovCircularBuffer::WovCircularBuffer(const uint64_t& capacity) : CircularBuffer(capacity)
{
}

void WovCircularBuffer::SetMetadata(const KalvoSpeechMetadataEx& metadata)
{
    metadata_ = metadata;
    QV_TRACE(TRACE_LEVEL_INFORMATION, "WovCircularBuffer::SetMetadata: %S", KalvoSpeechMetadataToString(metadata_));
}

const KalvoSpeechMetadataEx& WovCircularBuffer::GetMetadata() const
{
    return metadata_;
}

void WovCircularBuffer::ResetPosition()
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "WovCircularBuffer::ResetPosition: entry");
    metadata_ = KalvoSpeechMetadataEx{};
    // The qualified name calls the base version directly; an unqualified call would recurse into
    // this override.
    CircularBuffer::ResetPosition();
    QV_TRACE(TRACE_LEVEL_INFORMATION, "WovCircularBuffer::ResetPosition: exit");
}
