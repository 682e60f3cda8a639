/*
 * Drives a vendor's preprocessing library through its wrapper: audio in the input format goes in,
 * processed audio in the output format comes out. Initialize must succeed first, because it
 * allocates the library's context, hands over the configuration and derives the byte counts that
 * the later calls rely on. Each Process call then takes either one chunk or, once per stream, a
 * whole buffer as a burst, while a call without data flushes what the library still holds back.
 * The library's output starts late by its latency, so SkipLatency drops that many bytes from the
 * start, counted down across calls in bytesToSkip_. No lock guards this state, so calls on one
 * engine must not overlap.
 */
#include "core/preprocessing/pp_engine.h"

#include <algorithm>
#include <limits>

#include "core/preprocessing/pre_proc_log_callbacks.h"
#include "foundation/pool_tags.h"
#include "platform/software_tracing.h"

QV_TRACE_FILE();

namespace {

// These codes share one number space with the library's own results, which are passed on
// unchanged. The values also repeat: 1 is both no context and nothing to flush, 2 is both too
// little input and no configuration, so a caller can tell them apart only by the call it made.
constexpr int32_t kResultNoContext = 1;
constexpr int32_t kResultNothingToFlush = 1;
constexpr int32_t kResultTooLittleInput = 2;
constexpr int32_t kResultNoConfiguration = 2;
constexpr int32_t kResultOutputTooLarge = 3;

// Compared with the burst mask as a whole value, not bit by bit: with any value other than 1 or 2
// the engine works chunk by chunk.
constexpr uint32_t kBurstAlways = 1;
constexpr uint32_t kBurstOnKeyPhrase = 2;
// The key phrase must begin at least half a second into the capture.
constexpr uint64_t kMinimumBurstOnset10ms = 50;

// A latency in bytes, or -1 when it does not fit the signed 32-bit counts.
int64_t LatencyBytes(uint32_t bytesPer10ms, uint32_t latencyMs)
{
    // Widened before the multiplication so that the product cannot wrap at 32 bits. With 320 bytes
    // per 10 ms and a latency of 25 ms this gives 320 * 25 / 10 = 800 bytes.
    const int64_t bytes = (static_cast<int64_t>(bytesPer10ms) * latencyMs) / 10;
    return bytes <= std::numeric_limits<int32_t>::max() ? bytes : -1;
}

} // namespace

// Only stores its arguments; there is no context until Initialize. The wrapper is not owned and
// must outlive the engine, since the destructor still releases the context through it. Until
// SetOutputCapacity is called, a flush may be as large as the signed 32-bit maximum.
PpEngine::PpEngine(PreProcDllWrapper* wrapper, const GUID& vendor, uint32_t burstMask, const MetadataSource& metadata)
    : logCallbacks_{0, PreProcLogCallback, PreProcVLogCallback},
      vendor_(vendor),
      burstMask_(burstMask),
      metadata_(metadata),
      wrapper_(wrapper),
      outputCapacity_(static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
{
}

PpEngine::~PpEngine()
{
    ReleaseContext();
}

const GUID& PpEngine::GetModuleId()
{
    return vendor_;
}

// On success the engine has a configured context, a full latency still to skip and a burst still
// to decide. Every failure ends without a context, so the other calls then answer
// kResultNoContext.
int32_t PpEngine::Initialize(const PreProcConfig* config, const uint8_t* data, const uint32_t* size)
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "PpEngine::Initialize: data %p, size %u", data, size != nullptr ? *size : 0u);
    // Makes a repeated call start afresh: the earlier context is given back before its memory and
    // pointer are replaced.
    ReleaseContext();

    // Formats that give no whole bytes per 10 ms, or chunks of no bytes,
    // cannot be cut into chunks.
    if (config == nullptr || config->inputFormat == nullptr || config->outputFormat == nullptr || size == nullptr) {
        QV_TRACE(TRACE_LEVEL_ERROR, "PpEngine::Initialize: no configuration or formats");
        return kResultNoContext;
    }
    // Bytes per second divided by 100 gives bytes per 10 ms: 32000 bytes per second become 320.
    // With a chunk size of 2 the chunk is 640 bytes. The chunk products are 64-bit so that the
    // range check below sees the true value, and the zero check also protects the later divisions
    // by these counts.
    const uint32_t inputPer10ms = config->inputFormat->nAvgBytesPerSec / 100;
    const uint32_t outputPer10ms = config->outputFormat->nAvgBytesPerSec / 100;
    const uint64_t chunkInput = static_cast<uint64_t>(inputPer10ms) * config->chunkSize10ms;
    const uint64_t chunkOutput = static_cast<uint64_t>(outputPer10ms) * config->chunkSize10ms;
    if (chunkInput == 0 || chunkOutput == 0 || chunkInput > std::numeric_limits<int32_t>::max() ||
        chunkOutput > std::numeric_limits<int32_t>::max()) {
        QV_TRACE(TRACE_LEVEL_ERROR, "PpEngine::Initialize: unusable rates %u and %u bytes per 10 ms, chunk %u",
                 inputPer10ms, outputPer10ms, config->chunkSize10ms);
        return kResultNoContext;
    }

    uint32_t contextSize = 0;
    int32_t result = wrapper_->GetSize(config, &contextSize);
    // A size beyond the signed 32-bit range would widen to a request no
    // allocator can serve.
    if (result != 0 || contextSize == 0 || contextSize > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
        QV_TRACE(TRACE_LEVEL_ERROR, "PpEngine::Initialize: GetSize failed, result %d, size %u", result, contextSize);
        ReleaseContext();
        return kResultNoContext;
    }
    QV_TRACE(TRACE_LEVEL_INFORMATION, "PpEngine::Initialize: context size %u", contextSize);
    // The engine owns the context's memory: the library only says how much it needs and works
    // inside this block.
    const NTSTATUS allocated =
        MakeMemoryBlock(kPoolTypeNonPagedNx, kPoolTagPreprocessingContext, static_cast<uint64_t>(contextSize), &context_);
    if (!NT_SUCCESS(allocated)) {
        QV_TRACE(TRACE_LEVEL_ERROR, "PpEngine::Initialize: context allocation failed, status 0x%08X", allocated);
        ReleaseContext();
        return kResultNoContext;
    }

    // The library gets the address of this pointer and may change it, so later calls use
    // contextPointer_ and not the block's start. The block itself stays owned by context_.
    contextPointer_ = context_->Data();
    result = wrapper_->InitializeWithLog(&contextPointer_, config, &logCallbacks_);
    if (result != 0) {
        // The distinction matters only for the trace: any failure with log callbacks leads to a
        // second attempt without them.
        if (result == kPreProcResultNotSupported) {
            QV_TRACE(TRACE_LEVEL_INFORMATION, "PpEngine::Initialize: the library cannot initialise with log");
        } else {
            QV_TRACE(TRACE_LEVEL_ERROR, "PpEngine::Initialize: InitializeWithLog failed, result %d", result);
        }
        QV_TRACE(TRACE_LEVEL_INFORMATION, "PpEngine::Initialize: initialising without log");
        // The failed attempt may have left anything in the pointer.
        contextPointer_ = context_->Data();
        result = wrapper_->Initialize(&contextPointer_, config);
        if (result != 0) {
            QV_TRACE(TRACE_LEVEL_ERROR, "PpEngine::Initialize: Initialize failed, result %d", result);
            // contextReady_ is still false here, so this frees the memory without asking the
            // library to release a context it never set up.
            ReleaseContext();
            return result;
        }
    }
    // Set before SetConfig, which refuses to work without it, and so that a failing configuration
    // below makes ReleaseContext call the library's Release.
    contextReady_ = true;
    QV_TRACE(TRACE_LEVEL_INFORMATION, "PpEngine::Initialize: context %p", contextPointer_);
    burstPending_ = true;

    // Stored before UpdateLatency runs, which turns milliseconds into bytes with the two per-10-ms
    // counts.
    inputBytesPer10ms_ = inputPer10ms;
    outputBytesPer10ms_ = outputPer10ms;
    chunkInputBytes_ = static_cast<uint32_t>(chunkInput);
    chunkOutputBytes_ = static_cast<uint32_t>(chunkOutput);

    // The configuration goes in before the latency is asked for, so the latency read is that of
    // the configured library. If the configuration failed, ReleaseContext below clears the counts
    // again.
    result = SetConfig(data, size);
    UpdateLatency();
    if (result != 0) {
        ReleaseContext();
    }
    QV_TRACE(TRACE_LEVEL_INFORMATION, "PpEngine::Initialize: result %d", result);
    return result;
}

// size must not be null, even when data is.
int32_t PpEngine::SetConfig(const uint8_t* data, const uint32_t* size)
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "PpEngine::SetConfig: data %p, size %u", data, *size);
    if (!contextReady_) {
        QV_TRACE(TRACE_LEVEL_ERROR, "PpEngine::SetConfig: no context");
        return kResultNoContext;
    }
    // Read as signed, a size of 0x80000000 or more is negative and is refused together with 0.
    if (data == nullptr || static_cast<int32_t>(*size) <= 0) {
        QV_TRACE(TRACE_LEVEL_ERROR, "PpEngine::SetConfig: the library needs configuration data");
        return kResultNoConfiguration;
    }
    const int32_t result = wrapper_->SetConfig(contextPointer_, data, *size);
    QV_TRACE(TRACE_LEVEL_INFORMATION, "PpEngine::SetConfig: result %d", result);
    return result;
}

// A latency that cannot be read or represented does not fail the engine: it counts as 0, so
// nothing is skipped at the start.
void PpEngine::UpdateLatency()
{
    const int32_t result = wrapper_->GetLatency(contextPointer_, &latency_);
    const int64_t inputBytes = result == 0 ? LatencyBytes(inputBytesPer10ms_, latency_) : -1;
    const int64_t outputBytes = result == 0 ? LatencyBytes(outputBytesPer10ms_, latency_) : -1;
    if (result != 0) {
        QV_TRACE(TRACE_LEVEL_WARNING, "PpEngine::UpdateLatency: GetLatency failed, result %d", result);
        inputLatencyBytes_ = 0;
        outputLatencyBytes_ = 0;
    } else if (inputBytes < 0 || outputBytes < 0) {
        // A latency beyond any ring the system keeps: nothing to skip or flush.
        QV_TRACE(TRACE_LEVEL_WARNING, "PpEngine::UpdateLatency: latency %u ms is out of range", latency_);
        inputLatencyBytes_ = 0;
        outputLatencyBytes_ = 0;
    } else {
        inputLatencyBytes_ = static_cast<int32_t>(inputBytes);
        outputLatencyBytes_ = static_cast<int32_t>(outputBytes);
        QV_TRACE(TRACE_LEVEL_INFORMATION, "PpEngine::UpdateLatency: %d input and %d output latency bytes",
                 inputLatencyBytes_, outputLatencyBytes_);
    }
    // The whole output latency is due again. HoldsOutput compares the two values, and while they
    // are equal it reports that nothing has come out yet.
    bytesToSkip_ = outputLatencyBytes_;
}

// size must not be null, also when data is null to ask for a flush. Output and consumed count are
// cleared first, so a refused call leaves both empty. An ordinary call takes one chunk however
// much is offered, so the caller has to advance by *consumed and call again. A success with empty
// output is normal while the latency is being skipped.
int32_t PpEngine::Process(const uint8_t* data, const uint64_t* size, std::vector<uint8_t>* out, uint64_t* consumed)
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "PpEngine::Process: data %p, size %llu", data,
             static_cast<unsigned long long>(*size));
    *consumed = 0;
    out->clear();
    int32_t result = 0;
    if (!contextReady_) {
        QV_TRACE(TRACE_LEVEL_ERROR, "PpEngine::Process: no context");
        result = kResultNoContext;
    } else if (data != nullptr) {
        if (static_cast<uint64_t>(chunkInputBytes_) > *size) {
            QV_TRACE(TRACE_LEVEL_ERROR, "PpEngine::Process: %llu bytes are less than one chunk of %u",
                     static_cast<unsigned long long>(*size), chunkInputBytes_);
            result = kResultTooLittleInput;
        } else {
            result = ProcessChunk(data, size, out, consumed);
        }
    } else if (!HoldsOutput()) {
        // Also the answer for a library with no latency, where bytesToSkip_ and the latency are
        // both 0.
        QV_TRACE(TRACE_LEVEL_ERROR, "PpEngine::Process: nothing has come out of the library to flush");
        result = kResultNothingToFlush;
    } else {
        result = Flush(out);
        if (result == 0) {
            // A stream that ends before the library gave out its whole
            // latency: what is left of the delayed start comes out first.
            SkipLatency(out);
        }
    }
    QV_TRACE(TRACE_LEVEL_INFORMATION, "PpEngine::Process: size %llu, output %llu, result %d",
             static_cast<unsigned long long>(*size), static_cast<unsigned long long>(out->size()), result);
    return result;
}

// Expects at least one chunk of input, which Process has checked.
int32_t PpEngine::ProcessChunk(const uint8_t* data, const uint64_t* size, std::vector<uint8_t>* out,
                               uint64_t* consumed)
{
    const PreProcProcessBlock block{0, 0, data, 0};
    PreProcBurstParams params{};
    // The burst decision comes first because a burst takes the whole buffer, while the ordinary
    // path below takes only its first chunk.
    if (CheckBurstConditions(block, size, &params)) {
        if (ProcessBurst(params, out, consumed) == 0) {
            SkipLatency(out);
            return 0;
        }
        // A failed burst falls back to one ordinary chunk.
    }
    // Replaces whatever a failed burst left in the buffer and sizes it for exactly one chunk, as
    // the library writes through a bare pointer.
    out->assign(chunkOutputBytes_, 0);
    const int32_t result = wrapper_->Process(contextPointer_, &block, out->data());
    if (result == 0) {
        *consumed = chunkInputBytes_;
        SkipLatency(out);
    } else {
        *consumed = 0;
        out->clear();
    }
    return result;
}

// Decides once per stream, on the first chunk after Initialize or Reset, whether the buffer goes
// to the library in one burst. params is filled only when the decision is made.
bool PpEngine::CheckBurstConditions(const PreProcProcessBlock& block, const uint64_t* size,
                                    PreProcBurstParams* params)
{
    if (!burstPending_) {
        return false;
    }
    params->block = block;
    // Whole 10 ms frames only: 3300 bytes at 320 per frame give 10 frames, and the last 100 bytes
    // are not reported as consumed.
    params->frames = static_cast<uint32_t>(*size / inputBytesPer10ms_);
    bool burst = false;
    if (burstMask_ == kBurstAlways) {
        burst = true;
        params->onset10ms = kPreProcNoPosition;
        params->end10ms = kPreProcNoPosition;
    } else if (burstMask_ == kBurstOnKeyPhrase) {
        // Asked for at this moment, not at construction, so the metadata is whatever the source
        // gives when the first chunk arrives.
        const KalvoSpeechMetadataEx& metadata = metadata_();
        const uint64_t begin = metadata.KeyPhraseStart;
        const uint64_t end = metadata.CommandStart;
        // Turns a byte position into units of 10 ms, rounded down. At 320 bytes per 10 ms,
        // position 16000 gives 160000 / 320 = 500, then 50, which just meets the minimum; position
        // 15999 gives 49 and rules the burst out.
        const uint64_t onset = ((begin * 10) / inputBytesPer10ms_) / 10;
        const uint64_t end10 = ((end * 10) / inputBytesPer10ms_) / 10;
        params->onset10ms = static_cast<uint32_t>(onset);
        params->end10ms = static_cast<uint32_t>(end10);
        QV_TRACE(TRACE_LEVEL_INFORMATION,
                 "Burst conditions. Key phrase begin in 10ms(Onset): %llu , required %llu, key phrase begin: %llu, key "
                 "phrase end: %lluBuffer size: %llu",
                 static_cast<unsigned long long>(onset), static_cast<unsigned long long>(kMinimumBurstOnset10ms),
                 static_cast<unsigned long long>(begin), static_cast<unsigned long long>(end),
                 static_cast<unsigned long long>(*size));
        // The key phrase must have a length and end inside this buffer, since the burst gets
        // nothing beyond it.
        burst = onset >= kMinimumBurstOnset10ms && begin < end && end < *size;
    }
    // Cleared whatever the outcome: a refused or failed burst is not tried again before the next
    // Reset or Initialize.
    burstPending_ = false;
    QV_TRACE(TRACE_LEVEL_INFORMATION, "PpEngine::CheckBurstConditions: burst %d", burst ? 1 : 0);
    return burst;
}

// Leaves the output unskipped, and on failure unusable; ProcessChunk deals with both.
int32_t PpEngine::ProcessBurst(const PreProcBurstParams& params, std::vector<uint8_t>* out, uint64_t* consumed)
{
    // One output frame for each input frame, 10 ms each: 10 frames at 320 output bytes make 3200
    // bytes. The product is formed in 64 bits so it cannot wrap.
    out->assign(static_cast<size_t>(static_cast<uint64_t>(outputBytesPer10ms_) * params.frames), 0);
    QV_TRACE(TRACE_LEVEL_INFORMATION, "PpEngine::ProcessBurst: %u frames, onset %u, end %u", params.frames,
             params.onset10ms, params.end10ms);
    const int32_t result = wrapper_->BurstProcess(contextPointer_, &params, out->data());
    if (result == 0) {
        *consumed = static_cast<uint64_t>(inputBytesPer10ms_) * params.frames;
    } else {
        QV_TRACE(TRACE_LEVEL_ERROR, "PpEngine::ProcessBurst: BurstProcess failed, result %d", result);
        *consumed = 0;
    }
    QV_TRACE(TRACE_LEVEL_INFORMATION, "PpEngine::ProcessBurst: consumed %llu, result %d",
             static_cast<unsigned long long>(*consumed), result);
    return result;
}

// Removes the delayed start from the output, over as many calls as it takes. With 800 bytes to
// skip and outputs of 320, the first two calls return nothing and leave 480 and then 160; the
// third drops 160 bytes and keeps 160.
void PpEngine::SkipLatency(std::vector<uint8_t>* out)
{
    const uint64_t n = out->size();
    const uint64_t s = static_cast<uint64_t>(std::max(bytesToSkip_, 0));
    if (n > s) {
        out->erase(out->begin(), out->begin() + static_cast<std::ptrdiff_t>(s));
        QV_TRACE(TRACE_LEVEL_INFORMATION, "PpEngine::SkipLatency: %llu of %llu output bytes kept",
                 static_cast<unsigned long long>(out->size()), static_cast<unsigned long long>(n));
        if (s != 0) {
            QV_TRACE(TRACE_LEVEL_INFORMATION, "PpEngine::SkipLatency: skipped %llu bytes",
                     static_cast<unsigned long long>(s));
        }
        bytesToSkip_ = 0;
    } else {
        // Also taken when output and skip are equal: the output is emptied and the remaining skip
        // becomes 0.
        bytesToSkip_ = static_cast<int32_t>(s - n);
        out->clear();
        QV_TRACE(TRACE_LEVEL_INFORMATION, "PpEngine::SkipLatency: %d bytes still to skip", bytesToSkip_);
    }
}

// Fetches the audio still inside the library at the end of a stream. The library's residual data
// is preferred; if it cannot give any, chunks of silence are fed in to push the audio out. An
// empty output with result 0 means there was nothing left.
int32_t PpEngine::Flush(std::vector<uint8_t>* out)
{
    uint32_t count = 0;
    // Without a buffer this call only asks for the number of residual frames; the second call
    // below fetches them.
    int32_t result = wrapper_->GetResidualData(contextPointer_, nullptr, &count);
    if (result == 0) {
        if (count == 0) {
            QV_TRACE(TRACE_LEVEL_INFORMATION, "PpEngine::Flush: no residual data");
            return 0;
        }
        // The count is in frames of 10 ms: 3 frames at 320 bytes are 960 bytes. The size is
        // checked before the buffer is allocated.
        const uint64_t bytes = static_cast<uint64_t>(outputBytesPer10ms_) * count;
        if (!FitsOutput(bytes)) {
            QV_TRACE(TRACE_LEVEL_ERROR, "PpEngine::Flush: %u residual frames would be %llu bytes, beyond %llu",
                     count, static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(outputCapacity_));
            return kResultOutputTooLarge;
        }
        out->assign(static_cast<size_t>(bytes), 0);
        result = wrapper_->GetResidualData(contextPointer_, out->data(), &count);
        if (result != 0) {
            QV_TRACE(TRACE_LEVEL_ERROR, "PpEngine::Flush: GetResidualData failed, result %d", result);
            out->clear();
        }
        return result;
    }

    // Without residual output, silence pushes the delayed audio out.
    QV_TRACE(TRACE_LEVEL_INFORMATION, "PpEngine::Flush: no residual data entry, result %d", result);
    // Rounded down to whole chunks, since the library writes a full chunk each time: 800 latency
    // bytes with chunks of 320 give 640. A latency shorter than one chunk gives 0, and the loop
    // below then does not run.
    const uint32_t outputLatency = static_cast<uint32_t>(std::max(outputLatencyBytes_, 0));
    const uint32_t flushBytes = outputLatency - outputLatency % chunkOutputBytes_;
    if (!FitsOutput(flushBytes)) {
        QV_TRACE(TRACE_LEVEL_ERROR, "PpEngine::Flush: %u latency bytes are beyond %llu", flushBytes,
                 static_cast<unsigned long long>(outputCapacity_));
        return kResultOutputTooLarge;
    }
    out->assign(flushBytes, 0);
    // One chunk of zeros is enough, as every round feeds the same block.
    const std::vector<uint8_t> silence(chunkInputBytes_, 0);
    QV_TRACE(TRACE_LEVEL_INFORMATION, "PpEngine::Flush: chunks of %u bytes for %d input latency bytes",
             chunkInputBytes_, inputLatencyBytes_);
    const uint64_t inputLatency = static_cast<uint64_t>(std::max(inputLatencyBytes_, 0));
    // With 800 input latency bytes and chunks of 320, fed grows to 320 and then 640; a third chunk
    // would reach 960 and is not fed. k counts the chunks and places each output behind the one
    // before.
    uint64_t fed = 0;
    uint64_t k = 0;
    result = 0;
    // Never more chunks than the output holds, whatever the two latencies say.
    while (fed + chunkInputBytes_ <= inputLatency && (k + 1) * chunkOutputBytes_ <= out->size()) {
        const PreProcProcessBlock block{0, 0, silence.data(), 0};
        result = wrapper_->Process(contextPointer_, &block, out->data() + k * chunkOutputBytes_);
        if (result != 0) {
            // A failure discards the chunks already flushed, so the caller gets either the whole
            // tail or none of it.
            out->clear();
            QV_TRACE(TRACE_LEVEL_ERROR, "PpEngine::Flush: Process failed, result %d", result);
            break;
        }
        fed += chunkInputBytes_;
        ++k;
    }
    return result;
}

bool PpEngine::FitsOutput(uint64_t bytes) const
{
    return bytes <= outputCapacity_;
}

bool PpEngine::HoldsOutput()
{
    // The skip shrinks only when the library delivers output; with no latency
    // there is never anything to skip or to flush.
    return contextReady_ && bytesToSkip_ < outputLatencyBytes_;
}

// Limits what Flush may produce; ordinary chunks and bursts are not checked against it. The value
// is kept across Reset and a new Initialize.
void PpEngine::SetOutputCapacity(uint64_t bytes)
{
    outputCapacity_ = bytes;
}

// Asks the library anew instead of returning the stored latency, and leaves the skip and flush
// counts as they are.
int32_t PpEngine::GetLatency(uint32_t* latencyMs)
{
    if (!contextReady_) {
        return kResultNoContext;
    }
    return wrapper_->GetLatency(contextPointer_, latencyMs);
}

// Prepares the same context for a new stream; configuration and byte counts stay. The burst may be
// decided again in every case, even without a context or when the library fails.
int32_t PpEngine::Reset()
{
    if (!contextReady_) {
        QV_TRACE(TRACE_LEVEL_INFORMATION, "PpEngine::Reset: no context");
        burstPending_ = true;
        return kResultNoContext;
    }
    const int32_t result = wrapper_->Reset(contextPointer_);
    if (result != 0) {
        QV_TRACE(TRACE_LEVEL_ERROR, "PpEngine::Reset: Reset failed, result %d", result);
        burstPending_ = true;
        return result;
    }
    // Restored only after the library has reset itself, as the new stream then starts with its
    // full delay again. Until new output arrives, HoldsOutput is false and a flush is refused.
    bytesToSkip_ = outputLatencyBytes_;
    burstPending_ = true;
    return 0;
}

int32_t PpEngine::GetContextCount(uint32_t* count)
{
    return contextReady_ ? wrapper_->GetContextCount(contextPointer_, count) : kResultNoContext;
}

int32_t PpEngine::GetContextId(uint32_t index, GUID* id)
{
    return contextReady_ ? wrapper_->GetContextId(contextPointer_, index, id) : kResultNoContext;
}

// A null id gets the same answer as a missing context, because the id is dereferenced for the
// library.
int32_t PpEngine::GetContext(const GUID* id, void* buffer, uint32_t* size)
{
    if (!contextReady_ || id == nullptr) {
        return kResultNoContext;
    }
    return wrapper_->GetContext(contextPointer_, *id, buffer, size);
}

// May be called in any state and more than once: contextReady_ ensures that the library releases a
// context only once, and only if it was initialised.
void PpEngine::ReleaseContext()
{
    if (contextReady_) {
        // Must come before the block is freed below, because the library's context lives in that
        // memory.
        const int32_t result = wrapper_->Release(contextPointer_);
        QV_TRACE(TRACE_LEVEL_INFORMATION, "PpEngine::ReleaseContext: context %p, result %d", contextPointer_,
                 result);
        contextReady_ = false;
    }
    context_.reset();
    contextPointer_ = nullptr;
    chunkInputBytes_ = 0;
    chunkOutputBytes_ = 0;
    latency_ = 0;
    // With latency and skip both 0, HoldsOutput stays false until a new Initialize.
    outputLatencyBytes_ = 0;
    outputBytesPer10ms_ = 0;
    bytesToSkip_ = 0;
    burstPending_ = true;
}
