#include "core/wakeword/wwe_module.h"

#include <chrono>
#include <exception>
#include <sstream>
#include <string>
#include <utility>

#include "core/config/config_text.h"
#include "foundation/text_conversion.h"
#include "platform/software_tracing.h"

QV_TRACE_FILE();

namespace {

// bytes = (samples per second / 100) x block alignment x count; 0 on overflow.
uint64_t ChunkBytes(const tWAVEFORMATEX& format, uint64_t count10ms)
{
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
    : m_id(phraseId),
      m_idText(GuidToWString(phraseId)),
      m_sink(sink),
      m_tracker(std::move(tracker)),
      m_instance(std::move(instance)),
      m_event(std::make_unique<Event>()),
      m_diagnostics(diagnostics),
      m_performanceLogger(diagnostics->GetPerformanceLogger(phraseId))
{
    // The worker starts last: nothing after it can throw, so a failed
    // construction never leaves a worker behind.
    m_worker = std::async(std::launch::async, [this] { WorkerLoop(); });
}

WweModule::~WweModule()
{
    m_stopping.store(true);
    DisarmInternal();
    m_event->Set();
    if (m_worker.valid()) {
        if (m_worker.wait_for(std::chrono::milliseconds(kWorkerStopWarningMs)) != std::future_status::ready) {
            QV_TRACE(TRACE_LEVEL_ERROR, "WweModule::~WweModule: %S worker has not ended after %llu ms", m_idText,
                     kWorkerStopWarningMs);
        }
        m_worker.wait();
    }
}

const GUID& WweModule::GetModuleId()
{
    return m_id;
}

const GUID& WweModule::GetVendorId()
{
    return m_instance->GetVendorId();
}

bool WweModule::SetBuffers(ICircularBuffer* reference, ICircularBuffer* primary)
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "WweModule::SetBuffers: reference %p, primary %p", reference, primary);
    std::lock_guard<std::mutex> interface(m_interfaceLock);
    bool taken = false;
    if (IsArmed()) {
        QV_TRACE(TRACE_LEVEL_ERROR, "WweModule::SetBuffers: %S is armed", m_idText);
    } else if (!m_buffersSet && reference != nullptr && primary != nullptr) {
        std::lock_guard<std::mutex> chunk(m_chunkLock);
        m_referenceRing = reference;
        m_primaryRing = primary;
        if (m_configured && !ChunksFitRings()) {
            QV_TRACE(TRACE_LEVEL_ERROR, "WweModule::SetBuffers: %S chunks of %llu and %llu bytes exceed the rings",
                     m_idText, m_primaryChunkSize, m_referenceChunkSize);
            m_referenceRing = nullptr;
            m_primaryRing = nullptr;
        } else {
            m_buffersSet = true;
            taken = true;
        }
    }
    QV_TRACE(TRACE_LEVEL_INFORMATION, "WweModule::SetBuffers: buffers set %d", static_cast<int32_t>(m_buffersSet));
    return taken;
}

NTSTATUS WweModule::UpdateConfiguration(const tWAVEFORMATEX& primary, const tWAVEFORMATEX& reference,
                                        const void* data, const uint64_t& size)
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "WweModule::UpdateConfiguration: data %p, size %llu", data, size);
    m_performanceLogger->Log(kPerformanceKindConfiguration, "InputFormat: %s", WaveFormatToString(primary).c_str());
    std::lock_guard<std::mutex> interface(m_interfaceLock);
    {
        // The worker reads the formats for its dumps under the chunk lock.
        std::lock_guard<std::mutex> chunk(m_chunkLock);
        m_primaryFormat = primary;
        m_referenceFormat = reference;
    }
    NTSTATUS status = STATUS_SUCCESS;
    if (IsArmed()) {
        QV_TRACE(TRACE_LEVEL_ERROR, "WweModule::UpdateConfiguration: %S is armed", m_idText);
        status = STATUS_UNSUCCESSFUL;
    } else {
        std::lock_guard<std::mutex> chunk(m_chunkLock);
        m_configured = false;
        m_primaryChunkSize = 0;
        m_referenceChunkSize = 0;
        // A new chunk size needs new scratch buffers.
        m_primaryScratch.reset();
        m_referenceScratch.reset();
        const int32_t result = m_instance->UpdateConfiguration(primary, reference, data, size);
        if (result < 0) {
            QV_TRACE(TRACE_LEVEL_ERROR, "WweModule::UpdateConfiguration: engine refused, result 0x%08X", result);
            status = STATUS_UNSUCCESSFUL;
        } else {
            m_primaryBlockAlign = primary.nBlockAlign;
            m_referenceBlockAlign = reference.nBlockAlign;
            const uint64_t count = m_instance->GetChunkSizeIn10Ms();
            m_primaryChunkSize = ChunkBytes(primary, count);
            m_referenceChunkSize = ChunkBytes(reference, count);
            QV_TRACE(TRACE_LEVEL_INFORMATION, "WweModule::UpdateConfiguration: %llu x 10 ms, chunks %llu and %llu",
                     count, m_primaryChunkSize, m_referenceChunkSize);
            if (m_primaryChunkSize == 0 || m_referenceChunkSize == 0 || m_primaryBlockAlign == 0 ||
                m_referenceBlockAlign == 0) {
                QV_TRACE(TRACE_LEVEL_ERROR, "WweModule::UpdateConfiguration: %S chunk size is 0", m_idText);
                status = STATUS_UNSUCCESSFUL;
            } else if (m_buffersSet && !ChunksFitRings()) {
                QV_TRACE(TRACE_LEVEL_ERROR, "WweModule::UpdateConfiguration: %S chunks exceed the rings", m_idText);
                status = STATUS_UNSUCCESSFUL;
            }
        }
        m_configured = NT_SUCCESS(status);
    }
    QV_TRACE(TRACE_LEVEL_INFORMATION, "WweModule::UpdateConfiguration: status 0x%08X", status);
    return status;
}

NTSTATUS WweModule::Arm()
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "WweModule::Arm: %S", m_idText);
    std::lock_guard<std::mutex> interface(m_interfaceLock);
    NTSTATUS status = STATUS_SUCCESS;
    if (m_configured && m_buffersSet) {
        if (!IsArmed()) {
            ArmAt(m_primaryRing->GetWritePosition());
        }
    } else {
        QV_TRACE(TRACE_LEVEL_INFORMATION, "WweModule::Arm: configured %d, buffers set %d",
                 static_cast<int32_t>(m_configured), static_cast<int32_t>(m_buffersSet));
        status = STATUS_UNSUCCESSFUL;
    }
    QV_TRACE(TRACE_LEVEL_INFORMATION, "WweModule::Arm: status 0x%08X", status);
    return status;
}

void WweModule::ArmAt(uint64_t position)
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "WweModule::ArmAt: %S at %llu", m_idText, position);
    std::lock_guard<std::mutex> state(m_stateLock);
    m_armed = true;
    ++m_armGeneration;
    // Notices from before belong to no stream of this arming.
    m_noticePending = false;
    m_streamEndPending = false;
    m_primaryReadPosition = position;
    m_referenceReadPosition = (position / m_primaryBlockAlign) * m_referenceBlockAlign;
    QV_TRACE(TRACE_LEVEL_INFORMATION, "WweModule::ArmAt: read positions %llu and %llu", m_primaryReadPosition,
             m_referenceReadPosition);
}

void WweModule::Disarm()
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "WweModule::Disarm: %S", m_idText);
    std::lock_guard<std::mutex> interface(m_interfaceLock);
    DisarmInternal();
    QV_TRACE(TRACE_LEVEL_INFORMATION, "WweModule::Disarm: done");
}

void WweModule::DisarmInternal()
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "WweModule::DisarmInternal: %S", m_idText);
    {
        std::lock_guard<std::mutex> state(m_stateLock);
        m_armed = false;
    }
    // Waits for a chunk pair in progress; none starts until the next arming.
    std::lock_guard<std::mutex> chunk(m_chunkLock);
    m_streamFailed = false;
    m_streamFailure.clear();
    QV_TRACE(TRACE_LEVEL_INFORMATION, "WweModule::DisarmInternal: done");
}

bool WweModule::IsArmed()
{
    std::lock_guard<std::mutex> state(m_stateLock);
    return m_armed;
}

bool WweModule::IsArmedAt(uint64_t& generation)
{
    std::lock_guard<std::mutex> state(m_stateLock);
    generation = m_armGeneration;
    return m_armed;
}

void WweModule::NotifyDataAvailable(bool last)
{
    bool wake = false;
    {
        std::lock_guard<std::mutex> state(m_stateLock);
        // A module that is not armed verifies nothing, and its next arming
        // starts a new stream.
        if (m_armed) {
            m_noticePending = true;
            m_streamEndPending = m_streamEndPending || last;
            // A busy worker takes the notice when its round ends: only a
            // waiting one is woken.
            wake = std::exchange(m_workerWaiting, false);
        }
    }
    if (wake) {
        m_event->Set();
    }
}

void WweModule::OnReferenceSignalLevelChanged(SignalLevel level, const uint64_t& position)
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "WweModule::OnReferenceSignalLevelChanged: level %d at %llu",
             static_cast<int32_t>(level), position);
    m_instance->OnReferenceSignalLevelChanged(level, position);
    QV_TRACE(TRACE_LEVEL_INFORMATION, "WweModule::OnReferenceSignalLevelChanged: done");
}

NTSTATUS WweModule::Reset()
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "WweModule::Reset: %S", m_idText);
    std::lock_guard<std::mutex> interface(m_interfaceLock);
    const bool wasArmed = IsArmed();
    DisarmInternal();
    m_instance->Reset();
    // A notice that was pending is dropped by the arming below; the event
    // stays as it is, since a worker may already have been told to wake.
    {
        std::lock_guard<std::mutex> chunk(m_chunkLock);
        m_primaryDump.reset();
        m_referenceDump.reset();
    }
    if (wasArmed) {
        ArmAt(0); // the rings start again at 0 after a pipeline reset
    }
    QV_TRACE(TRACE_LEVEL_INFORMATION, "WweModule::Reset: status 0x%08X", STATUS_SUCCESS);
    return STATUS_SUCCESS;
}

bool WweModule::ChunksFitRings() const
{
    return m_primaryChunkSize <= m_primaryRing->GetCapacity() &&
           m_referenceChunkSize <= m_referenceRing->GetCapacity();
}

uint64_t WweModule::CountChunkPairs()
{
    if (m_primaryChunkSize == 0 || m_referenceChunkSize == 0) {
        return 0;
    }
    const uint64_t primaryWritten = m_primaryRing->GetWritePosition();
    const uint64_t referenceWritten = m_referenceRing->GetWritePosition();
    // A ring reset behind the read position holds nothing new yet.
    const uint64_t primaryPairs =
        primaryWritten > m_primaryReadPosition ? (primaryWritten - m_primaryReadPosition) / m_primaryChunkSize : 0;
    const uint64_t referencePairs = referenceWritten > m_referenceReadPosition
                                        ? (referenceWritten - m_referenceReadPosition) / m_referenceChunkSize
                                        : 0;
    return primaryPairs < referencePairs ? primaryPairs : referencePairs;
}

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
    if (!m_primaryDump || !m_referenceDump) {
        const std::string name = WStringToUtf8(m_idText);
        m_primaryDump = m_diagnostics->CreateDumpWriter(&m_primaryFormat, name + "_PP");
        m_referenceDump = m_diagnostics->CreateDumpWriter(&m_referenceFormat, name + "_REF");
    }
    const uint32_t primarySize = static_cast<uint32_t>(m_primaryChunkSize);
    const uint32_t referenceSize = static_cast<uint32_t>(m_referenceChunkSize);
    int32_t result = m_primaryDump->Write(primary, &primarySize);
    if (result >= 0) {
        result = m_referenceDump->Write(reference, &referenceSize);
    }
    if (result < 0) {
        QV_TRACE(TRACE_LEVEL_ERROR, "WweModule::DumpChunkPair: write failed 0x%08X, chunks %p (%u) and %p (%u)", result,
                 primary, primarySize, reference, referenceSize);
    }
}

bool WweModule::ProcessChunkPair()
{
    const uint8_t* primary = nullptr;
    const uint8_t* reference = nullptr;
    if (!ReadChunk(m_primaryRing, m_primaryReadPosition, m_primaryChunkSize, m_primaryScratch, primary) ||
        !ReadChunk(m_referenceRing, m_referenceReadPosition, m_referenceChunkSize, m_referenceScratch, reference)) {
        return false;
    }
    DumpChunkPair(primary, reference);
    _Kalv_QV_Verify_Status status = DefaultVerifyStatus();
    m_performanceLogger->InvokeWithLogs(
        kPerformanceKindVerify, "Verify",
        [&] { status = m_instance->Verify(primary, m_primaryChunkSize, reference, m_referenceChunkSize); },
        m_primaryChunkSize);
    m_primaryReadPosition += m_primaryChunkSize;
    m_referenceReadPosition += m_referenceChunkSize;
    if (m_tracker->OnResult(status)) {
        const uint32_t code = status.Status;
        const uint32_t start = status.KeyphraseStart;
        const uint32_t end = status.KeyphraseEnd;
        m_performanceLogger->Log(kPerformanceKindVerify, "%u, %u, %u", code, start, end);
    }
    return true;
}

bool WweModule::VerifyChunkPair()
{
    bool verified = false;
    try {
        verified = ProcessChunkPair();
    } catch (const std::exception& failure) {
        QV_TRACE(TRACE_LEVEL_ERROR, "WweModule::WorkerLoop: %S chunk pair failed: %s", m_idText, failure.what());
        FailStream(failure.what());
    }
    return verified;
}

bool WweModule::TakeNotice(WorkerNotice& notice)
{
    for (;;) {
        {
            std::lock_guard<std::mutex> state(m_stateLock);
            if (m_stopping.load()) {
                return false;
            }
            if (m_noticePending) {
                m_noticePending = false;
                m_workerWaiting = false;
                notice.arming = m_armGeneration;
                notice.streamEnded = std::exchange(m_streamEndPending, false);
                return true;
            }
            m_workerWaiting = true;
        }
        m_event->Wait(0);
    }
}

bool WweModule::IsArmedIn(uint64_t arming)
{
    uint64_t current = 0;
    return !m_stopping.load() && IsArmedAt(current) && current == arming;
}

void WweModule::WorkerLoop()
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "WweModule::WorkerLoop: %S started", m_idText);
    WorkerNotice notice;
    while (TakeNotice(notice)) {
        std::unique_lock<std::mutex> chunk(m_chunkLock);
        // Counted once, after the notice was taken: an end notice covers
        // exactly the pairs written before it, and a pair written since comes
        // with a notice of its own.
        uint64_t pairs = IsArmedIn(notice.arming) && !m_streamFailed ? CountChunkPairs() : 0;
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
                chunk.unlock();
                chunk.lock();
            }
        }
    }
    QV_TRACE(TRACE_LEVEL_INFORMATION, "WweModule::WorkerLoop: %S ended", m_idText);
}

void WweModule::EndStream()
{
    if (!m_streamFailed) {
        try {
            m_tracker->Finalize();
            return;
        } catch (const std::exception& failure) {
            FailStream(failure.what());
        }
    }
    // Each end of a failed stream answers its request with the failure at
    // once, instead of leaving it to time out.
    try {
        m_sink->ReportError(m_id, STATUS_UNSUCCESSFUL, m_streamFailure);
    } catch (const std::exception& failure) {
        QV_TRACE(TRACE_LEVEL_ERROR, "WweModule::EndStream: %S could not report: %s", m_idText, failure.what());
    }
}

void WweModule::FailStream(const std::string& message)
{
    QV_TRACE(TRACE_LEVEL_ERROR, "WweModule::FailStream: %S gives its stream up: %s", m_idText, message.c_str());
    m_streamFailed = true;
    m_streamFailure = message;
}
