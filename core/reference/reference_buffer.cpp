#include "core/reference/reference_buffer.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <string>

#include "core/buffers/circular_buffer.h"
#include "core/config/config_text.h"
#include "core/reference/strided_copy.h"
#include "platform/software_tracing.h"

QV_TRACE_FILE();

namespace {

// Why a capture format cannot be cut into frames with the reference channels
// at their end, or nullptr when it can.
const char* CaptureFormatFault(const tWAVEFORMATEX& capture, const tWAVEFORMATEX& reference,
                               uint32_t samplesPerChunk)
{
    const uint32_t bytesPerSample = capture.wBitsPerSample / 8u;
    if (capture.wBitsPerSample == 0 || capture.wBitsPerSample % 8u != 0) {
        return "the capture sample width is not a whole number of bytes";
    }
    if (bytesPerSample > std::numeric_limits<uint8_t>::max()) {
        return "the capture sample width is too large";
    }
    if (capture.nChannels == 0) {
        return "the capture format has no channels";
    }
    if (reference.nChannels > capture.nChannels) {
        return "the capture format has fewer channels than reference channels";
    }
    if (capture.nBlockAlign != static_cast<uint32_t>(capture.nChannels) * bytesPerSample) {
        return "the capture block alignment does not match its channels";
    }
    const uint64_t chunkBytes = static_cast<uint64_t>(samplesPerChunk) * capture.nBlockAlign;
    if (chunkBytes == 0 || chunkBytes > std::numeric_limits<uint32_t>::max()) {
        return "the capture chunk size is out of range";
    }
    return nullptr;
}

// Raises the stopped flag on every way out of a run, an exception included,
// so that a failed run never leaves the module refusing its resets.
class StoppedOnExit {
public:
    explicit StoppedOnExit(std::atomic<bool>& stopped) : stopped_(stopped) {}
    ~StoppedOnExit() { stopped_ = true; }
    StoppedOnExit(const StoppedOnExit&) = delete;
    StoppedOnExit& operator=(const StoppedOnExit&) = delete;

private:
    std::atomic<bool>& stopped_;
};

// a * b, or the largest value when the product does not fit.
uint64_t SaturatingProduct(uint64_t a, uint64_t b)
{
    return b != 0 && a > std::numeric_limits<uint64_t>::max() / b ? std::numeric_limits<uint64_t>::max() : a * b;
}

} // namespace

ReferenceBuffer::ReferenceBuffer(std::unique_ptr<ICircularBuffer>&& ring,
                                 std::unique_ptr<ISignalLevelDetector>&& detector,
                                 std::unique_ptr<IBitDepthConverter>&& converter, IErrorSink* errorSink,
                                 const uint32_t& samplesPerChunk)
    : output_(std::move(ring)),
      detector_(std::move(detector)),
      converter_(std::move(converter)),
      errorSink_(errorSink),
      minimumCapacity_(output_ ? output_->GetCapacity() : 0),
      samplesPerChunk_(samplesPerChunk)
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "ReferenceBuffer::ReferenceBuffer: %u samples per chunk", samplesPerChunk_);
}

const GUID& ReferenceBuffer::GetModuleId() const
{
    return kModuleId;
}

ICircularBuffer* ReferenceBuffer::GetBuffer()
{
    return output_.get();
}

void ReferenceBuffer::Configure(ICircularBuffer* input, const tWAVEFORMATEX (&formats)[4])
{
    const char* fault = input == nullptr ? "no input ring" : CaptureFormatFault(formats[0], formats[1], samplesPerChunk_);
    if (fault == nullptr && static_cast<uint64_t>(samplesPerChunk_) * formats[0].nBlockAlign > input->GetCapacity()) {
        fault = "a chunk is longer than the input ring";
    }
    if (fault != nullptr) {
        // Refused whole: an earlier graph's ring and formats must not be used
        // with this graph, so Process reports the module as not configured.
        configured_ = false;
        input_ = nullptr;
        readPosition_ = 0;
        QV_TRACE(TRACE_LEVEL_ERROR, "ReferenceBuffer::Configure: refused: %s", fault);
        return;
    }

    input_ = input;
    readPosition_ = 0;
    std::memcpy(formats_, formats, sizeof(formats_));
    // Whole frames; the check above keeps the product within 32 bits.
    chunkBytes_ = samplesPerChunk_ * formats_[0].nBlockAlign;

    const uint8_t inBytes = static_cast<uint8_t>(formats_[0].wBitsPerSample / 8u);
    // One chunk's reference samples, gathered before they are judged and converted.
    gathered_.resize(static_cast<size_t>(samplesPerChunk_) * formats_[1].nChannels * inBytes);
    detector_->SetSampleWidth(inBytes);
    converter_->Configure(inBytes, formats_[3].wBitsPerSample / 8u);

    configured_ = true;
    QV_TRACE(TRACE_LEVEL_INFORMATION, "ReferenceBuffer::Configure: capture format: %s",
             WaveFormatToString(formats_[0]));
    QV_TRACE(TRACE_LEVEL_INFORMATION, "ReferenceBuffer::Configure: output format: %s",
             WaveFormatToString(formats_[3]));
}

void ReferenceBuffer::Process()
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "ReferenceBuffer::Process: read position %llu, chunk bytes %u", readPosition_,
             chunkBytes_);
    if (!configured_) {
        Report(STATUS_UNSUCCESSFUL, "Reference buffer is not configured.");
        QV_TRACE(TRACE_LEVEL_INFORMATION, "ReferenceBuffer::Process: exit, not configured");
        return;
    }

    stopped_ = false;
    {
        const StoppedOnExit stoppedOnExit(stopped_);
        try {
            ProcessChunks();
        } catch (const std::exception& failure) {
            Report(STATUS_UNSUCCESSFUL, std::string("Reference buffer processing failed: ") + failure.what());
        } catch (...) {
            Report(STATUS_UNSUCCESSFUL, "Reference buffer processing failed: unknown exception.");
        }
    }
    QV_TRACE(TRACE_LEVEL_INFORMATION, "ReferenceBuffer::Process: exit, read position %llu", readPosition_);
}

void ReferenceBuffer::ProcessChunks()
{
    // One chunk-sized copy for wrapped chunks, allocated at the first wrap.
    std::unique_ptr<uint8_t[]> copy;
    uint64_t available = input_->GetWritePosition() - readPosition_;
    while (!stopped_ && available >= chunkBytes_) {
        std::lock_guard<std::mutex> lock(dataLock_);
        const uint64_t end = readPosition_ + chunkBytes_;
        const uint8_t* chunk = nullptr;
        int32_t answer = input_->GetPointer(readPosition_, end, chunk);
        if (answer == ICircularBuffer::kWraps) {
            answer = input_->CopyOut(readPosition_, end, copy);
            chunk = copy.get();
        }
        if (answer != ICircularBuffer::kOk) {
            Report(STATUS_UNSUCCESSFUL,
                   "Reference buffer could not read input buffer data. Error code: " + std::to_string(answer));
            break;
        }
        if (!NT_SUCCESS(WriteReferenceChannels(chunk, chunkBytes_))) {
            break;
        }

        SignalLevel level = SignalLevel::Silence;
        uint64_t changePosition = 0;
        if (detector_->Update(samplePosition_, level, changePosition)) {
            std::lock_guard<std::mutex> listenersLock(listenerLock_);
            for (const auto& [id, listener] : listeners_) {
                listener(level, static_cast<uint32_t>(changePosition));
            }
        }

        readPosition_ += chunkBytes_;
        samplePosition_ += samplesPerChunk_;
        available = input_->GetWritePosition() - readPosition_;
    }
}

NTSTATUS ReferenceBuffer::WriteReferenceChannels(const uint8_t* data, uint32_t length)
{
    const uint32_t bytesPerSample = formats_[0].wBitsPerSample / 8u;
    const uint32_t frameBytes = bytesPerSample * formats_[0].nChannels;
    const uint32_t referenceBytes = bytesPerSample * formats_[1].nChannels;
    if (referenceBytes == 0) {
        // No reference channel: nothing to write and nothing to judge.
        return STATUS_SUCCESS;
    }
    // Configure keeps the reference channels within the frame, so they are
    // the last referenceBytes of every frame.
    const uint32_t frames = length / frameBytes;
    const uint64_t size = static_cast<uint64_t>(frames) * referenceBytes;
    CopyStrided(data + (frameBytes - referenceBytes), frameBytes, gathered_.data(), referenceBytes, frames,
                referenceBytes);
    // The whole chunk goes into the ring in one write, in channel order.
    const NTSTATUS status = converter_->Process(gathered_.data(), size, output_.get());
    if (!NT_SUCCESS(status)) {
        Report(status,
               "Bit depth converter process call failed. Data was not written to reference buffer. Error code: " +
                   std::to_string(status));
        return status;
    }
    detector_->AddSamples(gathered_.data(), size, static_cast<uint8_t>(bytesPerSample));
    return STATUS_SUCCESS;
}

bool ReferenceBuffer::Reset()
{
    std::lock_guard<std::mutex> lock(dataLock_);
    const bool stopped = stopped_;
    QV_TRACE(TRACE_LEVEL_INFORMATION, "ReferenceBuffer::Reset: stopped %d", stopped ? 1 : 0);
    if (stopped) {
        readPosition_ = 0;
        samplePosition_ = 0;
        output_->ResetPosition();
        detector_->Reset();
    }
    QV_TRACE(TRACE_LEVEL_INFORMATION, "ReferenceBuffer::Reset: %s", stopped ? "done" : "refused while running");
    return stopped;
}

void ReferenceBuffer::Stop()
{
    stopped_ = true;
    QV_TRACE(TRACE_LEVEL_INFORMATION, "ReferenceBuffer::Stop: stop requested");
    // Taking the data lock waits for the chunk in progress.
    std::lock_guard<std::mutex> lock(dataLock_);
    QV_TRACE(TRACE_LEVEL_INFORMATION, "ReferenceBuffer::Stop: stopped");
}

uint64_t ReferenceBuffer::GetReadPosition() const
{
    return readPosition_;
}

uint32_t ReferenceBuffer::GetSamplesPerChunk() const
{
    return samplesPerChunk_;
}

void ReferenceBuffer::SizeBuffer(const uint64_t& inputCapacity, const tWAVEFORMATEX (&formats)[4])
{
    // The frames the input ring holds, and one second more, as reference
    // samples at the output width: a request as long as the input ring is
    // written here whole before a reader starts, and a wake-word module's
    // reference read trails by the preprocessing latency and a leftover chunk.
    const uint64_t frames =
        formats[0].nBlockAlign != 0 ? inputCapacity / formats[0].nBlockAlign + formats[0].nSamplesPerSec : 0;
    const uint64_t frameBytes = uint64_t{formats[1].nChannels} * (formats[3].wBitsPerSample / 8u);
    const uint64_t capacity = std::max(minimumCapacity_, SaturatingProduct(frames, frameBytes));
    QV_TRACE(TRACE_LEVEL_INFORMATION, "ReferenceBuffer::SizeBuffer: input capacity %llu, output capacity %llu",
             inputCapacity, capacity);
    if (capacity != 0 && (!output_ || output_->GetCapacity() != capacity)) {
        output_ = std::make_unique<CircularBuffer>(capacity);
    }
}

void ReferenceBuffer::AddListener(const Listener& listener, const GUID& id)
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "ReferenceBuffer::AddListener: %!GUID!", id);
    {
        std::lock_guard<std::mutex> lock(listenerLock_);
        listeners_[id] = listener;
    }
    QV_TRACE(TRACE_LEVEL_INFORMATION, "ReferenceBuffer::AddListener: added");
}

void ReferenceBuffer::RemoveListener(const GUID& id)
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "ReferenceBuffer::RemoveListener: %!GUID!", id);
    {
        std::lock_guard<std::mutex> lock(listenerLock_);
        if (id == GUID_NULL) {
            listeners_.clear();
        } else if (listeners_.erase(id) == 0) {
            QV_TRACE(TRACE_LEVEL_WARNING, "ReferenceBuffer::RemoveListener: no listener under %!GUID!", id);
        }
    }
    QV_TRACE(TRACE_LEVEL_INFORMATION, "ReferenceBuffer::RemoveListener: done");
}

void ReferenceBuffer::Report(NTSTATUS status, const std::string& message)
{
    QV_TRACE(TRACE_LEVEL_ERROR, "ReferenceBuffer::Report: status 0x%08X: %s", status, message);
    if (errorSink_ != nullptr) {
        errorSink_->ReportError(kModuleId, status, message);
    }
}
