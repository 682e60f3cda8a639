#include "core/preprocessing/pp_module.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <string>

#include "core/config/config_text.h"
#include "core/results/error_status.h"
#include "foundation/text_conversion.h"
#include "platform/software_tracing.h"

QV_TRACE_FILE();

namespace {

// The geometry lies in the controller's block at any alignment, 18 header
// bytes and then 12 bytes per microphone.
std::string GeometryToString(const void* micGeometry)
{
    if (micGeometry == nullptr) {
        return "Empty geometry";
    }
    const auto* bytes = static_cast<const uint8_t*>(micGeometry);
    KSAUDIO_MIC_ARRAY_GEOMETRY header{};
    // Copied instead of cast, because reading a struct through a misaligned pointer is undefined.
    // Only the header is filled; the coordinates are read one by one below.
    std::memcpy(&header, bytes, KSAUDIO_MIC_ARRAY_GEOMETRY_HEADER_SIZE);
    std::string text = "Microphone array geometry:";
    text += "\n\tVersion: " + std::to_string(header.usVersion);
    text += "\n\tMicArrayType: " + std::to_string(header.usMicArrayType);
    text += "\n\tVerticalAngleBegin: " + std::to_string(header.wVerticalAngleBegin);
    text += "\n\tVerticalAngleEnd: " + std::to_string(header.wVerticalAngleEnd);
    text += "\n\tHorizontalAngleBegin: " + std::to_string(header.wHorizontalAngleBegin);
    text += "\n\tHorizontalAngleEnd: " + std::to_string(header.wHorizontalAngleEnd);
    text += "\n\tFrequencyBandLo: " + std::to_string(header.usFrequencyBandLo);
    text += "\n\tFrequencyBandHi: " + std::to_string(header.usFrequencyBandHi);
    text += "\n\tNumberOfMicrophones: " + std::to_string(header.usNumberOfMicrophones);
    for (uint32_t i = 0; i < header.usNumberOfMicrophones; ++i) {
        KSAUDIO_MICROPHONE_COORDINATES mic{};
        // The third microphone (i = 2) starts at byte 18 + 2 * 12 = 42. The block must therefore
        // hold 18 + 12 * usNumberOfMicrophones bytes.
        std::memcpy(&mic, bytes + KSAUDIO_MIC_ARRAY_GEOMETRY_HEADER_SIZE + i * sizeof(mic), sizeof(mic));
        text += "\nMicrophone " + std::to_string(i + 1) + " coordinates:";
        text += "\n\tXCoord: " + std::to_string(mic.wXCoord);
        text += "\n\tYCoord: " + std::to_string(mic.wYCoord);
        text += "\n\tZCoord: " + std::to_string(mic.wZCoord);
        text += "\n\tVerticalAngle: " + std::to_string(mic.wVerticalAngle);
        text += "\n\tHorizontalAngle: " + std::to_string(mic.wHorizontalAngle);
    }
    return text;
}

// A PCM format of channels of sampleBytes each, or false when a field
// would overflow.
bool MakePcmFormat(uint64_t channels, uint64_t sampleBytes, uint32_t samplesPerSec, tWAVEFORMATEX* format)
{
    // Computed in 64 bits so that the checks see the true values before they are narrowed. Six
    // channels of 2 bytes at 16000 Hz give a block of 12 bytes, 192000 bytes per second and 16
    // bits. On false, *format is left as it was.
    const uint64_t blockAlign = channels * sampleBytes;
    const uint64_t bytesPerSec = blockAlign * samplesPerSec;
    const uint64_t bits = 8 * sampleBytes;
    if (channels > std::numeric_limits<uint16_t>::max() || blockAlign > std::numeric_limits<uint16_t>::max() ||
        bytesPerSec > std::numeric_limits<uint32_t>::max() || bits > std::numeric_limits<uint16_t>::max()) {
        return false;
    }
    *format = {};
    format->wFormatTag = WAVE_FORMAT_PCM;
    format->nChannels = static_cast<uint16_t>(channels);
    format->nSamplesPerSec = samplesPerSec;
    format->nBlockAlign = static_cast<uint16_t>(blockAlign);
    format->nAvgBytesPerSec = static_cast<uint32_t>(bytesPerSec);
    format->wBitsPerSample = static_cast<uint16_t>(bits);
    format->cbSize = 0;
    return true;
}

// Marks a run active while it lasts and stopped on every way out of it.
class RunScope {
public:
    // Clears the stop that Stop or the end of the previous run left behind; with stopped_ still
    // true the loop in ProcessUnread would not be entered.
    RunScope(std::atomic<bool>* running, std::atomic<bool>* stopped) : running_(running), stopped_(stopped)
    {
        *running_ = true;
        *stopped_ = false;
    }
    ~RunScope()
    {
        *stopped_ = true;
        *running_ = false;
    }
    // A copy would have a destructor of its own and mark the run as ended too early.
    RunScope(const RunScope&) = delete;
    RunScope& operator=(const RunScope&) = delete;

private:
    std::atomic<bool>* running_;
    std::atomic<bool>* stopped_;
};

} // namespace

// Takes over the output ring and the engine, both of which must be non-null; the body uses the
// members because the parameters have been moved from. The raw pointers are borrowed. Diagnostics,
// error sink, handler factory and registry may be null, and each use of them is guarded; the input
// ring is needed as soon as Process runs.
PpModule::PpModule(ICircularBuffer* input, std::unique_ptr<ICircularBuffer>&& output,
                   std::unique_ptr<PpEngine>&& engine, IErrorSink* errorSink, ParameterHandlerFactory* handlerFactory,
                   IParameterHandlerRegistry* registry, IDiagnosticsFactory* diagnostics)
    : input_(input),
      diagnostics_(diagnostics),
      output_(std::move(output)),
      engine_(std::move(engine)),
      errorSink_(errorSink),
      handlerFactory_(handlerFactory),
      registry_(registry)
{
    if (diagnostics_ != nullptr) {
        performanceLogger_ = diagnostics_->GetPerformanceLogger(engine_->GetModuleId());
    }
    // A flush never delivers more than the output ring can take.
    engine_->SetOutputCapacity(output_->GetCapacity());
    QV_TRACE(TRACE_LEVEL_INFORMATION, "PpModule::PpModule: %!GUID!", engine_->GetModuleId());
}

PpModule::~PpModule()
{
    // The task must have ended before this: Stop only asks a run to end, and a run still active
    // would go on using members that are being destroyed.
    Uninitialize();
}

const GUID& PpModule::GetModuleId() const
{
    return engine_->GetModuleId();
}

// The ring stays owned by the module, so the pointer is valid only as long as the module lives.
ICircularBuffer* PpModule::GetBuffer()
{
    return output_.get();
}

NTSTATUS PpModule::Initialize(const uint8_t* data, const uint64_t* size, const WovFormatDescriptor* descriptor,
                              const uint16_t* outChannels, const uint8_t* outBytesPerSample,
                              const uint32_t* chunk10ms, const void* micGeometry, uint32_t* latencyMs)
{
    if (size == nullptr || descriptor == nullptr || outChannels == nullptr || outBytesPerSample == nullptr ||
        chunk10ms == nullptr) {
        QV_TRACE(TRACE_LEVEL_ERROR, "PpModule::Initialize: missing argument");
        return STATUS_INVALID_PARAMETER;
    }
    QV_TRACE(TRACE_LEVEL_INFORMATION, "PpModule::Initialize: data %p, size %llu, descriptor %s, chunk %u, %s",
             static_cast<const void*>(data), static_cast<unsigned long long>(*size), WovFormatToString(*descriptor),
             *chunk10ms, GeometryToString(micGeometry));
    if (initialized_) {
        QV_TRACE(TRACE_LEVEL_INFORMATION, "PpModule::Initialize: already initialised");
        return 1;
    }
    ClearParameterHandlers();

    NTSTATUS result = STATUS_SUCCESS;
    const WovFormatDescriptor capture = *descriptor;
    tWAVEFORMATEX inputFormat{};
    if (!MakePcmFormat(static_cast<uint64_t>(capture.MicChannels) + capture.RefChannels, capture.ContainerSize,
                       capture.SamplesPerSec, &inputFormat) ||
        !MakePcmFormat(*outChannels, *outBytesPerSample, capture.SamplesPerSec, &outputFormat_)) {
        QV_TRACE(TRACE_LEVEL_ERROR, "PpModule::Initialize: the formats cannot be represented");
        result = STATUS_UNSUCCESSFUL;
    }
    uint32_t latency = 0;
    if (NT_SUCCESS(result)) {
        const std::string inputText = WaveFormatToString(inputFormat);
        QV_TRACE(TRACE_LEVEL_INFORMATION, "PpModule::Initialize: input format %s", inputText);
        if (performanceLogger_) {
            performanceLogger_->Log(kPerformanceKindConfiguration, "InputFormat: %s", inputText.c_str());
        }
        QV_TRACE(TRACE_LEVEL_INFORMATION, "PpModule::Initialize: output format %s", WaveFormatToString(outputFormat_));

        const PreProcConfig config{0,
                                   0,
                                   &inputFormat,
                                   &outputFormat_,
                                   static_cast<const KSAUDIO_MIC_ARRAY_GEOMETRY*>(micGeometry),
                                   capture.MicChannels,
                                   *chunk10ms,
                                   1};
        const uint32_t size32 = static_cast<uint32_t>(*size);
        const int32_t engineResult = engine_->Initialize(&config, data, &size32);
        if (engineResult != 0) {
            QV_TRACE(TRACE_LEVEL_ERROR, "PpModule::Initialize: engine Initialize failed, result %d", engineResult);
            result = STATUS_UNSUCCESSFUL;
        }
    }
    if (NT_SUCCESS(result)) {
        const int32_t latencyResult = engine_->GetLatency(&latency);
        if (latencyResult != 0) {
            QV_TRACE(TRACE_LEVEL_ERROR, "PpModule::Initialize: GetLatency failed, result %d", latencyResult);
            result = STATUS_UNSUCCESSFUL;
        } else if (latencyMs != nullptr) {
            *latencyMs = latency;
        }
    }
    if (NT_SUCCESS(result)) {
        const uint64_t chunkBytes = static_cast<uint64_t>(inputFormat.nAvgBytesPerSec / 100) * *chunk10ms;
        if (chunkBytes == 0 || chunkBytes > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
            QV_TRACE(TRACE_LEVEL_ERROR, "PpModule::Initialize: unusable chunk of %llu bytes",
                     static_cast<unsigned long long>(chunkBytes));
            result = STATUS_UNSUCCESSFUL;
        } else {
            chunkBytes_ = static_cast<int32_t>(chunkBytes);
            // The filled-up leftover and the flushed latency, in frames of
            // the capture rate, rounded up.
            const uint64_t rate = capture.SamplesPerSec;
            streamEndFrames_ = rate / 100 * *chunk10ms + (uint64_t{latency} * rate + 999) / 1000;
        }
    }
    if (NT_SUCCESS(result) && handlerFactory_ != nullptr && registry_ != nullptr) {
        // A library without parameter contexts simply has no handlers.
        if (NT_SUCCESS(handlerFactory_->CreateHandlers(engine_.get(), &parameterHandlers_))) {
            for (const auto& handler : parameterHandlers_) {
                const NTSTATUS registered = registry_->Register(handler.get());
                if (IsError(registered)) {
                    QV_TRACE(TRACE_LEVEL_ERROR, "PpModule::Initialize: registering %!GUID! failed, status 0x%08X",
                             handler->GetModuleId(), registered);
                    ClearParameterHandlers();
                    result = registered;
                    break;
                }
            }
        }
    }
    initialized_ = result == STATUS_SUCCESS;
    QV_TRACE(TRACE_LEVEL_INFORMATION, "PpModule::Initialize: status 0x%08X", result);
    return result;
}

// Add listeners while no run is active, because NotifyListeners walks the same vector during a
// run. They survive Initialize and Reset, but Uninitialize drops them.
void PpModule::AddListener(const std::function<void(bool)>& listener)
{
    listeners_.push_back(listener);
}

void PpModule::Uninitialize()
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "PpModule::Uninitialize: entry");
    Stop();
    Reset();
    ClearParameterHandlers();
    listeners_.clear();
    chunkBytes_ = 0;
    streamEndFrames_ = 0;
    initialized_ = false;
    QV_TRACE(TRACE_LEVEL_INFORMATION, "PpModule::Uninitialize: exit");
}

void PpModule::Process()
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "PpModule::Process: read position %llu",
             static_cast<unsigned long long>(readPosition_));
    if (!initialized_) {
        Report("Pp module is not initialized.");
        QV_TRACE(TRACE_LEVEL_INFORMATION, "PpModule::Process: exit, not initialised");
        return;
    }

    // Declared outside the try block, so the run still counts as active while a failure is being
    // reported, and the flags are restored after that.
    const RunScope run(&running_, &stopped_);
    try {
        ProcessUnread();
    } catch (const std::exception& failure) {
        // Nobody reads the task's future: the waiting verify learns of it here.
        Report(std::string("Pp module processing failed: ") + failure.what());
    }
    QV_TRACE(TRACE_LEVEL_INFORMATION, "PpModule::Process: exit, read position %llu",
             static_cast<unsigned long long>(readPosition_));
}

// With chunks of 1920 bytes, an engine that takes one chunk per call and 5000 bytes captured, the
// first call processes two chunks, leaves the read position at 3840 and notifies false, then true.
// If the next call still finds 5000, the stream ends: the remaining 1160 bytes are padded to 1920,
// the read position becomes 5760, that chunk notifies false and FinishStream sends the final true.
void PpModule::ProcessUnread()
{
    const uint64_t chunkBytes = static_cast<uint64_t>(chunkBytes_);
    // Taken before anything is read: no new capture data ends the stream.
    const bool endOfStream = input_->GetWritePosition() == lastWritePosition_;
    // data will point into the ring, into copy when the range wraps, or into padded, so both
    // owners have to live until the loop is done.
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    std::unique_ptr<uint8_t[]> copy;
    std::vector<uint8_t> padded;
    // ReadInput overwrites lastWritePosition_, which is why endOfStream is worked out before this
    // call. On failure the error has already been reported and no listener is notified.
    if (!ReadInput(&data, &size, &copy)) {
        return;
    }
    if (endOfStream && size % chunkBytes != 0) {
        // The leftover is filled up with silence to whole chunks.
        padded.assign(data, data + size);
        // 1160 bytes give (0 + 1) * 1920. An exact multiple, including an empty leftover, does not
        // get here and gains no extra chunk of silence.
        padded.resize((size / chunkBytes + 1) * chunkBytes, 0);
        data = padded.data();
        size = padded.size();
    }
    QV_TRACE(TRACE_LEVEL_INFORMATION, "PpModule::Process: %llu bytes at %p", static_cast<unsigned long long>(size),
             static_cast<const void*>(data));
    const uint64_t initialSize = size;
    bool more = size >= chunkBytes;
    while (!stopped_ && more) {
        // Locked per chunk and not per run, so that a Reset from another thread waits for one
        // chunk at most before it gets its answer.
        std::unique_lock<std::mutex> lock(processingLock_);
        const uint64_t before = size;
        const bool processed = ProcessChunk(&data, &size);
        // Counted chunk by chunk, so that a failing chunk leaves the read
        // position after the last one consumed. The silence that filled up
        // the last chunk counts too: the stream moves on by whole chunks, as
        // the reference does, and the capture frames under the silence are
        // skipped once (the read position may pass the write position).
        readPosition_ += before - size;
        if (!processed) {
            break;
        }
        more = size >= chunkBytes;
        // At the end of a stream the flush below sends the one final notice:
        // a final notice here too would end the stream before the flushed
        // audio, and its second verdict would answer the next request.
        NotifyListeners(!more && !endOfStream);
        lock.unlock();
        if (stopped_) {
            break;
        }
    }
    // Reached also when a stop or a failed chunk has ended the loop early. The loop's lock is
    // released by now, as FinishStream takes the same non-recursive mutex.
    if (endOfStream) {
        FinishStream();
    }
    QV_TRACE(TRACE_LEVEL_INFORMATION, "PpModule::Process: %llu bytes consumed",
             static_cast<unsigned long long>(initialSize - size));
}

// Offers everything between the read position and the current write position as one contiguous
// block. With nothing to read it still returns true and leaves *data null and *size 0, so that the
// caller can go on to end the stream.
bool PpModule::ReadInput(const uint8_t** data, uint64_t* size, std::unique_ptr<uint8_t[]>* copy)
{
    const uint64_t writePosition = input_->GetWritePosition();
    // Taken also when the new capture lies wholly under the silence of the
    // last stream end: the next request without input ends the stream.
    lastWritePosition_ = writePosition;
    // Less-than matters as well as equality: after a padded end the read position may be 5760 with
    // the write position at 5500, and the unsigned subtraction below would wrap. Once 6000 bytes
    // are written, reading resumes with the 240 bytes from 5760 on.
    if (writePosition <= readPosition_) {
        return true;
    }
    const uint8_t* pointer = nullptr;
    int32_t answer = input_->GetPointer(readPosition_, writePosition, pointer);
    // A contiguous range is used in place without a copy. CopyOut replaces the answer, so the one
    // check below covers both ways.
    if (answer == ICircularBuffer::kWraps) {
        answer = input_->CopyOut(readPosition_, writePosition, *copy);
        pointer = copy->get();
    }
    if (answer != ICircularBuffer::kOk) {
        Report("Pp module could not read input buffer data. Error code: " + std::to_string(answer));
        return false;
    }
    *data = pointer;
    *size = writePosition - readPosition_;
    return true;
}

void PpModule::FinishStream()
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "PpModule::FinishStream: entry");
    std::lock_guard<std::mutex> lock(processingLock_);
    // Before the first output of a stream, and always with a library without
    // latency, the library holds nothing: the stream simply ends.
    if (!engine_->HoldsOutput()) {
        QV_TRACE(TRACE_LEVEL_INFORMATION, "PpModule::FinishStream: nothing to flush");
        NotifyListeners(true);
        return;
    }
    // Null data is the engine's signal to flush. A flush that yields no bytes still counts as
    // success and sends the final notice; a failed one has been reported and sends none.
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    if (ProcessChunk(&data, &size)) {
        NotifyListeners(true);
    }
}

// Call it with processingLock_ held: the engine and chunkOutput_ are shared state. The buffer is a
// member so that its storage is reused from chunk to chunk.
bool PpModule::ProcessChunk(const uint8_t** data, uint64_t* size)
{
    if (!RunPreprocessing(data, size, &chunkOutput_)) {
        return false;
    }
    // Success without output is normal, for instance while the engine is still dropping the
    // library's delayed start. Nothing is written or dumped then.
    if (chunkOutput_.empty()) {
        return true;
    }
    // The ring comes first, so only audio that was delivered is dumped. A failed dump also makes
    // the chunk fail, although its audio is already in the ring.
    return WriteOutput(chunkOutput_) && DumpOutput(chunkOutput_);
}

// On success moves *data and *size past what the engine consumed, which is how the loop in
// ProcessUnread reaches the next chunk. On failure both stay unchanged, so the read position does
// not move.
bool PpModule::RunPreprocessing(const uint8_t** data, uint64_t* size, std::vector<uint8_t>* out)
{
    int32_t result = 0;
    uint64_t consumed = 0;
    // Captures locals by reference, so it must have run by the time InvokeWithLogs returns: result
    // and consumed are read right after.
    const auto run = [&]() { result = engine_->Process(*data, size, out, &consumed); };
    if (performanceLogger_) {
        performanceLogger_->InvokeWithLogs(kPerformanceKindVerify, "PreProcProcess", run, 0);
    } else {
        run();
    }
    if (result != 0) {
        Report("Preprocessing failed. Error code: " + std::to_string(result));
        return false;
    }
    if (*data != nullptr) {
        // The limit keeps the unsigned *size from wrapping below zero, which would send the loop
        // past the end of the data.
        consumed = std::min(consumed, *size);
        *data += consumed;
        *size -= consumed;
    }
    return true;
}

bool PpModule::WriteOutput(const std::vector<uint8_t>& out)
{
    const uint64_t size = out.size();
    const int32_t answer = output_->Write(out.data(), size);
    if (answer != 0) {
        Report("Pp module could not write data to output buffer. Error code: " + std::to_string(answer));
        return false;
    }
    return true;
}

bool PpModule::DumpOutput(const std::vector<uint8_t>& out)
{
    // Created with the first output, when Initialize has already filled outputFormat_. Reset drops
    // the writer, so the next stream gets a new one. Having no writer is not an error.
    if (!dumpWriter_ && diagnostics_ != nullptr) {
        dumpWriter_ = diagnostics_->CreateDumpWriter(&outputFormat_, WStringToUtf8(GuidToWString(GetModuleId())));
    }
    if (!dumpWriter_) {
        return true;
    }
    const uint32_t count = static_cast<uint32_t>(out.size());
    const int32_t status = dumpWriter_->Write(out.data(), &count);
    if (status < 0) {
        QV_TRACE(TRACE_LEVEL_ERROR, "PpModule::DumpOutput: dump write failed, status 0x%08X", status);
        return false;
    }
    return true;
}

// Both callers hold processingLock_, so a listener must not call Reset or Uninitialize, which
// would lock the same mutex again on the same thread. Calling Stop is allowed, since it takes no
// lock.
void PpModule::NotifyListeners(bool last)
{
    for (const auto& listener : listeners_) {
        listener(last);
    }
}

// Returns false and changes nothing while a run is active, even between two of its chunks.
bool PpModule::Reset()
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "PpModule::Reset: stopped %d", stopped_.load() ? 1 : 0);
    std::lock_guard<std::mutex> lock(processingLock_);
    // A stop only asks a run to end: the run may still be on its way out.
    const bool stopped = !running_;
    if (stopped) {
        // Engine, output ring and positions are rewound together, since the read position counts
        // from the start of the stream. The input ring is not touched here; position 0 fits only a
        // ring that also starts again from 0.
        engine_->Reset();
        output_->ResetPosition();
        readPosition_ = 0;
        lastWritePosition_ = 0;
        dumpWriter_.reset();
    }
    QV_TRACE(TRACE_LEVEL_INFORMATION, "PpModule::Reset: %s", stopped ? "done" : "refused while running");
    return stopped;
}

void PpModule::Stop()
{
    // The run looks at the flag between chunks. Stop does not wait for the
    // chunk in progress: a library that hangs would hold the verify with it.
    // The pipeline waits for the task before the module's next run or reset.
    stopped_ = true;
    QV_TRACE(TRACE_LEVEL_INFORMATION, "PpModule::Stop: stop requested");
}

// Bytes consumed since the last Reset, including the silence added at a stream end. A stop does
// not change it.
uint64_t PpModule::GetReadPosition() const
{
    return readPosition_;
}

uint64_t PpModule::GetStreamEndFrames() const
{
    return streamEndFrames_;
}

// Handlers leave the registry before they are released, because it was given raw pointers to them.
// With an empty list this does nothing.
void PpModule::ClearParameterHandlers()
{
    if (registry_ != nullptr) {
        for (const auto& handler : parameterHandlers_) {
            registry_->Unregister(handler.get());
        }
    }
    parameterHandlers_.clear();
}

// Does not throw or end the run by itself: callers return or break on their own. The status passed
// on is the same for every failure, so the specific error code travels in the message text.
// Without a sink only the trace remains.
void PpModule::Report(const std::string& message)
{
    QV_TRACE(TRACE_LEVEL_ERROR, "PpModule::Report: %!GUID!: %s", GetModuleId(), message);
    if (errorSink_ != nullptr) {
        errorSink_->ReportError(GetModuleId(), STATUS_UNSUCCESSFUL, message);
    }
}
