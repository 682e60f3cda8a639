#include "core/wakeword/wwe_module.h"

#include <chrono>
#include <exception>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "core/config/config_text.h"
#include "foundation/text_conversion.h"
#include "platform/software_tracing.h"

QV_TRACE_FILE();

namespace {

// bytes = (samples per second / 100) x block alignment x count; 0 on overflow.
uint64_t ChunkBytes(const tWAVEFORMATEX& format, uint64_t count10ms)
{
    // At 16000 samples per second and a block alignment of 2, 10 ms take 160 x 2 = 320 bytes, and
    // a count of 3 gives 960. A 32-bit times a 16-bit value cannot overflow 64 bits, so only the
    // product with the count is checked.
    const uint64_t frame = static_cast<uint64_t>(format.nSamplesPerSec / 100) * format.nBlockAlign;
    uint64_t bytes = 0;
    if (__builtin_mul_overflow(frame, count10ms, &bytes)) {
        return 0;
    }
    return bytes;
}

} // namespace

WweModule::WweModule(const GUID& phraseId, IVerifyStatusSink* sink, std::unique_ptr<IVerifyResultTracker>&& tracker,
                     std::unique_ptr<IWweInstance>&& instance, IDiagnosticsFactory* diagnostics)
    : id_(phraseId),
      idText_(GuidToWString(phraseId)),
      sink_(sink),
      tracker_(std::move(tracker)),
      instance_(std::move(instance)),
      event_(std::make_unique<Event>()),
      diagnostics_(diagnostics),
      performanceLogger_(diagnostics->GetPerformanceLogger(phraseId))
{
    // The worker starts last: nothing after it can throw, so a failed
    // construction never leaves a worker behind.
    worker_ = std::async(std::launch::async, [this] { WorkerLoop(); });
}

// The stop flag goes up before the event is set, so a worker woken in TakeNotice finds it and
// leaves. Disarming in between waits out a chunk pair in progress and makes the worker abandon the
// rest of its round.
WweModule::~WweModule()
{
    stopping_.store(true);
    DisarmInternal();
    event_->Set();
    if (worker_.valid()) {
        if (worker_.wait_for(std::chrono::milliseconds(kWorkerStopWarningMs)) != std::future_status::ready) {
            QV_TRACE(TRACE_LEVEL_ERROR, "WweModule::~WweModule: %S worker has not ended after %llu ms", idText_,
                     kWorkerStopWarningMs);
        }
        // The wait above only decides whether to trace. This one has no limit, because the worker
        // uses the members that are destroyed next.
        worker_.wait();
    }
}

const GUID& WweModule::GetModuleId()
{
    return id_;
}

const GUID& WweModule::GetVendorId()
{
    return instance_->GetVendorId();
}

// Rings are accepted once: after a success, further calls return false and keep the first pair.
// Without a valid configuration the size check is left to UpdateConfiguration, which makes it when
// rings are set.
bool WweModule::SetBuffers(ICircularBuffer* reference, ICircularBuffer* primary)
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "WweModule::SetBuffers: reference %p, primary %p", reference, primary);
    std::lock_guard<std::mutex> interface(interfaceLock_);
    bool taken = false;
    if (IsArmed()) {
        QV_TRACE(TRACE_LEVEL_ERROR, "WweModule::SetBuffers: %S is armed", idText_);
    } else if (!buffersSet_ && reference != nullptr && primary != nullptr) {
        std::lock_guard<std::mutex> chunk(chunkLock_);
        referenceRing_ = reference;
        primaryRing_ = primary;
        if (configured_ && !ChunksFitRings()) {
            QV_TRACE(TRACE_LEVEL_ERROR, "WweModule::SetBuffers: %S chunks of %llu and %llu bytes exceed the rings",
                     idText_, primaryChunkSize_, referenceChunkSize_);
            referenceRing_ = nullptr;
            primaryRing_ = nullptr;
        } else {
            buffersSet_ = true;
            taken = true;
        }
    }
    QV_TRACE(TRACE_LEVEL_INFORMATION, "WweModule::SetBuffers: buffers set %d", static_cast<int32_t>(buffersSet_));
    return taken;
}

NTSTATUS WweModule::UpdateConfiguration(const tWAVEFORMATEX& primary, const tWAVEFORMATEX& reference,
                                        const void* data, const uint64_t& size)
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "WweModule::UpdateConfiguration: data %p, size %llu", data, size);
    performanceLogger_->Log(kPerformanceKindConfiguration, "InputFormat: %s", WaveFormatToString(primary).c_str());
    std::lock_guard<std::mutex> interface(interfaceLock_);
    {
        // The worker reads the formats for its dumps under the chunk lock.
        std::lock_guard<std::mutex> chunk(chunkLock_);
        primaryFormat_ = primary;
        referenceFormat_ = reference;
    }
    NTSTATUS status = STATUS_SUCCESS;
    if (IsArmed()) {
        QV_TRACE(TRACE_LEVEL_ERROR, "WweModule::UpdateConfiguration: %S is armed", idText_);
        status = STATUS_UNSUCCESSFUL;
    } else {
        std::lock_guard<std::mutex> chunk(chunkLock_);
        // Cleared before the engine is asked, so a refusal or an exception leaves the module
        // unconfigured and Arm fails, even if an earlier configuration had worked.
        configured_ = false;
        primaryChunkSize_ = 0;
        referenceChunkSize_ = 0;
        // A new chunk size needs new scratch buffers.
        primaryScratch_.reset();
        referenceScratch_.reset();
        const int32_t result = instance_->UpdateConfiguration(primary, reference, data, size);
        if (result < 0) {
            QV_TRACE(TRACE_LEVEL_ERROR, "WweModule::UpdateConfiguration: engine refused, result 0x%08X", result);
            status = STATUS_UNSUCCESSFUL;
        } else {
            primaryBlockAlign_ = primary.nBlockAlign;
            referenceBlockAlign_ = reference.nBlockAlign;
            const uint64_t count = instance_->GetChunkSizeIn10Ms();
            primaryChunkSize_ = ChunkBytes(primary, count);
            referenceChunkSize_ = ChunkBytes(reference, count);
            QV_TRACE(TRACE_LEVEL_INFORMATION, "WweModule::UpdateConfiguration: %llu x 10 ms, chunks %llu and %llu",
                     count, primaryChunkSize_, referenceChunkSize_);
            // ChunkBytes reports an overflow as 0, so it is refused here. ArmAt relies on this
            // check when it divides by the primary block alignment.
            if (primaryChunkSize_ == 0 || referenceChunkSize_ == 0 || primaryBlockAlign_ == 0 ||
                referenceBlockAlign_ == 0) {
                QV_TRACE(TRACE_LEVEL_ERROR, "WweModule::UpdateConfiguration: %S chunk size is 0", idText_);
                status = STATUS_UNSUCCESSFUL;
            } else if (buffersSet_ && !ChunksFitRings()) {
                QV_TRACE(TRACE_LEVEL_ERROR, "WweModule::UpdateConfiguration: %S chunks exceed the rings", idText_);
                status = STATUS_UNSUCCESSFUL;
            }
        }
        configured_ = NT_SUCCESS(status);
    }
    QV_TRACE(TRACE_LEVEL_INFORMATION, "WweModule::UpdateConfiguration: status 0x%08X", status);
    return status;
}

// Arming an armed module succeeds and changes nothing. A new arming starts at the primary ring's
// current write position, so audio already in the rings is not verified.
NTSTATUS WweModule::Arm()
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "WweModule::Arm: %S", idText_);
    std::lock_guard<std::mutex> interface(interfaceLock_);
    NTSTATUS status = STATUS_SUCCESS;
    if (configured_ && buffersSet_) {
        if (!IsArmed()) {
            ArmAt(primaryRing_->GetWritePosition());
        }
    } else {
        QV_TRACE(TRACE_LEVEL_INFORMATION, "WweModule::Arm: configured %d, buffers set %d",
                 static_cast<int32_t>(configured_), static_cast<int32_t>(buffersSet_));
        status = STATUS_UNSUCCESSFUL;
    }
    QV_TRACE(TRACE_LEVEL_INFORMATION, "WweModule::Arm: status 0x%08X", status);
    return status;
}

void WweModule::ArmAt(uint64_t position)
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "WweModule::ArmAt: %S at %llu", idText_, position);
    std::lock_guard<std::mutex> state(stateLock_);
    armed_ = true;
    ++armGeneration_;
    // Notices from before belong to no stream of this arming.
    noticePending_ = false;
    streamEndPending_ = false;
    primaryReadPosition_ = position;
    referenceReadPosition_ = (position / primaryBlockAlign_) * referenceBlockAlign_;
    QV_TRACE(TRACE_LEVEL_INFORMATION, "WweModule::ArmAt: read positions %llu and %llu", primaryReadPosition_.load(),
             referenceReadPosition_.load());
}

void WweModule::Disarm()
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "WweModule::Disarm: %S", idText_);
    std::lock_guard<std::mutex> interface(interfaceLock_);
    DisarmInternal();
    QV_TRACE(TRACE_LEVEL_INFORMATION, "WweModule::Disarm: done");
}

// Takes no interface lock, since Reset calls it with that lock held and a std::mutex cannot be
// locked twice by one thread. The state lock is given up before the chunk lock is taken: the
// worker takes the state lock while holding the chunk lock, so the opposite nesting could
// deadlock.
void WweModule::DisarmInternal()
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "WweModule::DisarmInternal: %S", idText_);
    {
        std::lock_guard<std::mutex> state(stateLock_);
        armed_ = false;
    }
    // Waits for a chunk pair in progress; none starts until the next arming.
    std::lock_guard<std::mutex> chunk(chunkLock_);
    streamFailed_ = false;
    streamFailure_.clear();
    QV_TRACE(TRACE_LEVEL_INFORMATION, "WweModule::DisarmInternal: done");
}

bool WweModule::IsArmed()
{
    std::lock_guard<std::mutex> state(stateLock_);
    return armed_;
}

// True means the worker was outside an engine call at some moment since entry, not that it stays
// outside. The lock is tried before the clock is read, so a deadline already passed still gives
// true when the lock is free.
bool WweModule::WaitForEngine(std::chrono::steady_clock::time_point deadline)
{
    // The worker holds the chunk lock through each chunk pair's engine call
    // and lets it go between pairs. Once the hold is set, a release counted
    // after this point ends the last call the worker will start, even when
    // it takes the lock again at once to see the hold.
    // Polled: a timed lock is invisible to the thread sanitizer.
    const uint64_t releases = chunkLockReleases_.load();
    for (;;) {
        if (chunkLock_.try_lock()) {
            chunkLock_.unlock();
            return true;
        }
        if (chunkLockReleases_.load() != releases) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(kEnginePollInterval);
    }
}

void WweModule::HoldEngineCalls()
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "WweModule::HoldEngineCalls: %S", idText_);
    held_.store(true);
}

void WweModule::ResumeEngineCalls()
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "WweModule::ResumeEngineCalls: %S", idText_);
    held_.store(false);
}

std::vector<RingReading> WweModule::GetRingReadings()
{
    uint64_t primary = 0;
    uint64_t reference = 0;
    {
        std::lock_guard<std::mutex> state(stateLock_);
        if (!armed_) {
            return {};
        }
        primary = primaryReadPosition_.load();
        reference = referenceReadPosition_.load();
    }
    // The rings and alignments change only while the module is not armed.
    return {{primaryRing_, primary, primaryBlockAlign_}, {referenceRing_, reference, referenceBlockAlign_}};
}

bool WweModule::IsArmedAt(uint64_t& generation)
{
    std::lock_guard<std::mutex> state(stateLock_);
    generation = armGeneration_;
    return armed_;
}

// Notices merge until the worker takes them: three calls with last set only on the second lead to
// one round that also ends the stream. Clearing workerWaiting_ at the first wake keeps the event
// from being set again for the same wait.
void WweModule::NotifyDataAvailable(bool last)
{
    bool wake = false;
    {
        std::lock_guard<std::mutex> state(stateLock_);
        // A module that is not armed verifies nothing, and its next arming
        // starts a new stream.
        if (armed_) {
            noticePending_ = true;
            streamEndPending_ = streamEndPending_ || last;
            // A busy worker takes the notice when its round ends: only a
            // waiting one is woken.
            wake = std::exchange(workerWaiting_, false);
        }
    }
    if (wake) {
        event_->Set();
    }
}

void WweModule::OnReferenceSignalLevelChanged(SignalLevel level, const uint64_t& position)
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "WweModule::OnReferenceSignalLevelChanged: level %d at %llu",
             static_cast<int32_t>(level), position);
    instance_->OnReferenceSignalLevelChanged(level, position);
    QV_TRACE(TRACE_LEVEL_INFORMATION, "WweModule::OnReferenceSignalLevelChanged: done");
}

NTSTATUS WweModule::Reset()
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "WweModule::Reset: %S", idText_);
    std::lock_guard<std::mutex> interface(interfaceLock_);
    const bool wasArmed = IsArmed();
    DisarmInternal();
    instance_->Reset();
    // A notice that was pending is dropped by the arming below; the event
    // stays as it is, since a worker may already have been told to wake.
    {
        std::lock_guard<std::mutex> chunk(chunkLock_);
        primaryDump_.reset();
        referenceDump_.reset();
    }
    if (wasArmed) {
        ArmAt(0); // the rings start again at 0 after a pipeline reset
    }
    held_.store(false);
    QV_TRACE(TRACE_LEVEL_INFORMATION, "WweModule::Reset: status 0x%08X", STATUS_SUCCESS);
    return STATUS_SUCCESS;
}

bool WweModule::ChunksFitRings() const
{
    return primaryChunkSize_ <= primaryRing_->GetCapacity() &&
           referenceChunkSize_ <= referenceRing_->GetCapacity();
}

// Only pairs complete in both rings count; the rest waits for a later notice. With chunks of 960
// and 3840 bytes and 3000 and 8000 bytes unread, that is 3 against 2, so 2.
uint64_t WweModule::CountChunkPairs()
{
    if (primaryChunkSize_ == 0 || referenceChunkSize_ == 0) {
        return 0;
    }
    const uint64_t primaryWritten = primaryRing_->GetWritePosition();
    const uint64_t referenceWritten = referenceRing_->GetWritePosition();
    // A ring reset behind the read position holds nothing new yet.
    const uint64_t primaryPairs =
        primaryWritten > primaryReadPosition_ ? (primaryWritten - primaryReadPosition_) / primaryChunkSize_ : 0;
    const uint64_t referencePairs = referenceWritten > referenceReadPosition_
                                        ? (referenceWritten - referenceReadPosition_) / referenceChunkSize_
                                        : 0;
    return primaryPairs < referencePairs ? primaryPairs : referencePairs;
}

// Hands out a pointer straight into the ring when the chunk is contiguous there, and copies only
// when it wraps. The scratch buffer is allocated at the first wrap and kept until the next
// configuration; each stream has its own, as both chunks of a pair may wrap.
bool WweModule::ReadChunk(ICircularBuffer* ring, uint64_t position, uint64_t size,
                          std::unique_ptr<uint8_t[]>& scratch, const uint8_t*& chunk)
{
    const uint64_t end = position + size;
    int32_t result = ring->GetPointer(position, end, chunk);
    if (result == ICircularBuffer::kOk) {
        return true;
    }
    if (result == ICircularBuffer::kWraps) {
        if (!scratch) {
            scratch = std::make_unique<uint8_t[]>(size);
        }
        result = ring->CopyOut(position, end, scratch);
        if (result == ICircularBuffer::kOk) {
            chunk = scratch.get();
            return true;
        }
    }
    std::ostringstream text;
    text << "Failed to read input buffer: " << static_cast<const void*>(ring) << ", read offset : " << position
         << ", read data size: " << size << ". Error code : " << result;
    FailStream(text.str());
    return false;
}

void WweModule::DumpChunkPair(const uint8_t* primary, const uint8_t* reference)
{
    if (!primaryDump_ || !referenceDump_) {
        const std::string name = WStringToUtf8(idText_);
        primaryDump_ = diagnostics_->CreateDumpWriter(&primaryFormat_, name + "_PP");
        referenceDump_ = diagnostics_->CreateDumpWriter(&referenceFormat_, name + "_REF");
    }
    const uint32_t primarySize = static_cast<uint32_t>(primaryChunkSize_);
    const uint32_t referenceSize = static_cast<uint32_t>(referenceChunkSize_);
    int32_t result = primaryDump_->Write(primary, &primarySize);
    if (result >= 0) {
        result = referenceDump_->Write(reference, &referenceSize);
    }
    // A failed write costs only the dump: the pair is still verified and the stream goes on.
    if (result < 0) {
        QV_TRACE(TRACE_LEVEL_ERROR, "WweModule::DumpChunkPair: write failed 0x%08X, chunks %p (%u) and %p (%u)", result,
                 primary, primarySize, reference, referenceSize);
    }
}

bool WweModule::ProcessChunkPair()
{
    const uint8_t* primary = nullptr;
    const uint8_t* reference = nullptr;
    if (!ReadChunk(primaryRing_, primaryReadPosition_, primaryChunkSize_, primaryScratch_, primary) ||
        !ReadChunk(referenceRing_, referenceReadPosition_, referenceChunkSize_, referenceScratch_, reference)) {
        return false;
    }
    DumpChunkPair(primary, reference);
    _Kalv_QV_Verify_Status status = DefaultVerifyStatus();
    performanceLogger_->InvokeWithLogs(
        kPerformanceKindVerify, "Verify",
        [&] { status = instance_->Verify(primary, primaryChunkSize_, reference, referenceChunkSize_); },
        primaryChunkSize_);
    // Moving both positions together keeps the streams aligned. They move before the tracker is
    // called, so a pair the engine has seen counts as read even if the tracker throws.
    primaryReadPosition_ += primaryChunkSize_;
    referenceReadPosition_ += referenceChunkSize_;
    if (tracker_->OnResult(status)) {
        const uint32_t code = status.Status;
        const uint32_t start = status.KeyphraseStart;
        const uint32_t end = status.KeyphraseEnd;
        performanceLogger_->Log(kPerformanceKindVerify, "%u, %u, %u", code, start, end);
    }
    return true;
}

// An exception leaving this call would end WorkerLoop and stay in the future, and no more notices
// would be taken. Turned into a stream failure, it reaches the sink when the stream ends.
bool WweModule::VerifyChunkPair()
{
    bool verified = false;
    try {
        verified = ProcessChunkPair();
    } catch (const std::exception& failure) {
        QV_TRACE(TRACE_LEVEL_ERROR, "WweModule::WorkerLoop: %S chunk pair failed: %s", idText_, failure.what());
        FailStream(failure.what());
    }
    return verified;
}

// The worker checks for a notice and marks itself waiting under one hold of the state lock, so a
// notice is either seen here or finds workerWaiting_ set and sets the event. After a wake the
// flags are checked again, since an arming may have dropped the notice behind it.
bool WweModule::TakeNotice(WorkerNotice& notice)
{
    for (;;) {
        {
            std::lock_guard<std::mutex> state(stateLock_);
            if (stopping_.load()) {
                return false;
            }
            if (noticePending_) {
                noticePending_ = false;
                workerWaiting_ = false;
                notice.arming = armGeneration_;
                notice.streamEnded = std::exchange(streamEndPending_, false);
                return true;
            }
            workerWaiting_ = true;
        }
        event_->Wait(0);
    }
}

bool WweModule::IsArmedIn(uint64_t arming)
{
    uint64_t current = 0;
    return !stopping_.load() && !held_.load() && IsArmedAt(current) && current == arming;
}

// With 3 pairs counted, the first two are each followed by a release of the chunk lock; the third
// leaves 0, and the next pass ends the stream if the notice says so. A failed pair also brings the
// count to 0, so an end notice is answered in the same round.
void WweModule::WorkerLoop()
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "WweModule::WorkerLoop: %S started", idText_);
    WorkerNotice notice;
    while (TakeNotice(notice)) {
        std::unique_lock<std::mutex> chunk(chunkLock_);
        // Counted once, after the notice was taken: an end notice covers
        // exactly the pairs written before it, and a pair written since comes
        // with a notice of its own.
        uint64_t pairs = IsArmedIn(notice.arming) && !streamFailed_ ? CountChunkPairs() : 0;
        // A disarm, a reset or a new arming since the notice makes it stale.
        while (IsArmedIn(notice.arming)) {
            if (pairs == 0) {
                if (notice.streamEnded) {
                    QV_TRACE(TRACE_LEVEL_INFORMATION, "WweModule::WorkerLoop: last %d, pairs %llu",
                             static_cast<int32_t>(notice.streamEnded), pairs);
                    EndStream();
                }
                break;
            }
            // A failed pair is not retried: the stream is given up.
            pairs = VerifyChunkPair() ? pairs - 1 : 0;
            if (pairs > 0) {
                // Between two pairs a disarm can take the lock.
                chunkLockReleases_.fetch_add(1);
                chunk.unlock();
                // The loop condition is tested again after relocking, so a disarm that came in
                // between stops the round before rings or read positions are touched.
                chunk.lock();
            }
        }
        chunkLockReleases_.fetch_add(1);
    }
    QV_TRACE(TRACE_LEVEL_INFORMATION, "WweModule::WorkerLoop: %S ended", idText_);
}

// Runs on the worker with the chunk lock held, so the tracker and the sink must not call Disarm or
// Reset from here: the thread would wait for its own lock. A failure in Finalize goes on to the
// report below.
void WweModule::EndStream()
{
    if (!streamFailed_) {
        try {
            tracker_->Finalize();
            return;
        } catch (const std::exception& failure) {
            FailStream(failure.what());
        }
    }
    // Each end of a failed stream answers its request with the failure at
    // once, instead of leaving it to time out.
    try {
        sink_->ReportError(id_, STATUS_UNSUCCESSFUL, streamFailure_);
    } catch (const std::exception& failure) {
        QV_TRACE(TRACE_LEVEL_ERROR, "WweModule::EndStream: %S could not report: %s", idText_, failure.what());
    }
}

// Does not disarm: the worker keeps taking notices but counts no more pairs, so this text stays
// until DisarmInternal clears it.
void WweModule::FailStream(const std::string& message)
{
    QV_TRACE(TRACE_LEVEL_ERROR, "WweModule::FailStream: %S gives its stream up: %s", idText_, message.c_str());
    streamFailed_ = true;
    streamFailure_ = message;
}
