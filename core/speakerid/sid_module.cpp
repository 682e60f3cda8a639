/*
 * Stands between incoming status reports and the sink: a detection triggers speaker identification
 * on the buffered audio and goes on with the speaker's id and score added, while other statuses
 * pass unchanged. Reports are accepted only once SetBuffers has supplied a ring and
 * UpdateConfiguration has succeeded. After one identification attempt, further detections are
 * dropped until Reset. lock_ guards the ring, format and flags and stays held during engine and
 * sink calls made for a report.
 */
#include "core/speakerid/sid_module.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <utility>

#include "core/results/verify_status_to_string.h"
#include "foundation/text_conversion.h"
#include "platform/software_tracing.h"

QV_TRACE_FILE();

namespace {

// Lower case without leading zeros: 31 gives "1f".
std::string Hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%x", value);
    return text;
}

// A pointer as the system's logs print one: 16 upper-case hexadecimal digits.
std::string PointerText(const void* pointer)
{
    char text[24];
    std::snprintf(text, sizeof(text), "%016" PRIX64, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pointer)));
    return text;
}

} // namespace

SidModule::SidModule(const GUID& phraseId, IVerifyStatusSink* sink, std::unique_ptr<ISidInstance>&& instance,
                     IDiagnosticsFactory* diagnostics)
    : id_(phraseId),
      idText_(GuidToWString(phraseId)),
      instance_(std::move(instance)),
      sink_(sink),
      diagnostics_(diagnostics),
      performanceLogger_(diagnostics_->GetPerformanceLogger(phraseId))
{
}

SidModule::~SidModule()
{
    // The explicit resets drop the logger before the engine instance, whatever the declaration
    // order of the members.
    performanceLogger_.reset();
    instance_.reset();
}

const GUID& SidModule::GetModuleId()
{
    return id_;
}

const GUID& SidModule::GetVendorId()
{
    return instance_->GetVendorId();
}

bool SidModule::SetBuffers(ICircularBuffer* /*reference*/, ICircularBuffer* primary)
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "SidModule::SetBuffers: %S ring %p", idText_, primary);
    bool set = false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Only the raw pointer is kept, so the ring must outlive its use here. Null is stored too:
        // the call answers false and later reports become errors.
        ring_ = primary;
        set = ring_ != nullptr;
    }
    QV_TRACE(TRACE_LEVEL_INFORMATION, "SidModule::SetBuffers: %S done", idText_);
    return set;
}

// New data needs no action, because the ring is read only when a detection arrives.
void SidModule::NotifyDataAvailable(bool /*last*/) {}

void SidModule::OnReferenceSignalLevelChanged(SignalLevel /*level*/, const uint64_t& /*position*/) {}

// Registration ends here and is not passed on to the sink.
void SidModule::AddKeyPhrase(const GUID& /*phraseId*/) {}

void SidModule::RemoveKeyPhrase(const GUID& /*phraseId*/) {}

NTSTATUS SidModule::UpdateConfiguration(const tWAVEFORMATEX& format, const uint8_t* data, const uint64_t& size)
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "SidModule::UpdateConfiguration: %S data %p, size %llu", idText_, data, size);
    int32_t result = 0;
    {
        std::lock_guard<std::mutex> hold(lock_);
        format_ = format;
        result = instance_->UpdateConfiguration(format, data, size);
        // A failed update also revokes an earlier good one: reports are refused until an update
        // succeeds.
        configured_ = result >= 0;
    }
    NTSTATUS status = STATUS_SUCCESS;
    if (result < 0) {
        QV_TRACE(TRACE_LEVEL_ERROR, "SidModule::UpdateConfiguration: %S engine failed, result 0x%08X", idText_,
                 result);
        status = STATUS_UNSUCCESSFUL;
    }
    QV_TRACE(TRACE_LEVEL_INFORMATION, "SidModule::UpdateConfiguration: %S status 0x%08X", idText_, status);
    return status;
}

NTSTATUS SidModule::Reset()
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "SidModule::Reset: %S", idText_);
    int32_t result = 0;
    {
        std::lock_guard<std::mutex> hold(lock_);
        result = instance_->Reset();
        // Allows the next detection to be identified; the ring and the configuration stay in
        // force.
        identified_ = false; // also when the engine failed
    }
    NTSTATUS status = STATUS_SUCCESS;
    if (result < 0) {
        QV_TRACE(TRACE_LEVEL_ERROR, "SidModule::Reset: %S engine failed, result 0x%08X", idText_, result);
        status = STATUS_UNSUCCESSFUL;
    }
    QV_TRACE(TRACE_LEVEL_INFORMATION, "SidModule::Reset: %S status 0x%08X", idText_, status);
    return status;
}

void SidModule::ReportError(const GUID& moduleId, const NTSTATUS& status, const std::string& message)
{
    // Must not take lock_: OnVerifyStatus calls this while holding it, and a std::mutex cannot be
    // locked twice by one thread.
    sink_->ReportError(moduleId, status, message);
}

// Converts a position in units of 10 ms to a byte offset, rounded down. At 32000 bytes per second,
// position 150 is 1500 ms and gives 48000; with a streamSize of 40000 the result is 40000.
uint64_t SidModule::KeyphraseOffset(uint32_t position10ms, uint32_t bytesPerSecond, uint64_t streamSize)
{
    // In 128 bits, so that no position of the engine wraps into a wrong but
    // plausible offset; an offset past the stream is held at its end.
    const unsigned __int128 offset =
        static_cast<unsigned __int128>(position10ms) * 10u * bytesPerSecond / 1000u;
    return offset > streamSize ? streamSize : static_cast<uint64_t>(offset);
}

void SidModule::OnVerifyStatus(const VerifyStatusRecord& record)
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "SidModule::OnVerifyStatus: %S %S", idText_, VerifyStatusToString(record));
    {
        // Held to the end of the report, so Reset and UpdateConfiguration cannot interrupt an
        // identification. The sink must not call back into a method that takes this lock.
        std::lock_guard<std::mutex> hold(lock_);
        std::string error;
        const uint32_t code = record.VerifyStatus.Status;
        // Comes first, so that reports of every status, not just detections, are refused in this
        // state.
        if (!configured_ || ring_ == nullptr) {
            error = "Failed to report verification status, invalid module state, configured : " +
                    std::string(configured_ ? "1" : "0") + ", buffer ptr: 0x" + PointerText(ring_);
        } else if (code != kVerifyStatusDetected) {
            sink_->OnVerifyStatus(record);
        } else if (identified_) {
            QV_TRACE(TRACE_LEVEL_INFORMATION, "SidModule::OnVerifyStatus: %S already identified, detection dropped",
                     idText_);
        } else {
            error = IdentifyLocked(record);
        }
        // Empty text means no error. The sink gets the general failure status; an engine or ring
        // code appears only in the text.
        if (!error.empty()) {
            ReportError(id_, STATUS_UNSUCCESSFUL, error);
        }
    }
    QV_TRACE(TRACE_LEVEL_INFORMATION, "SidModule::OnVerifyStatus: %S done", idText_);
}

// Caller holds lock_ and has checked configured_ and ring_. Sends the completed record itself and
// returns empty text, or returns the error text and sends nothing.
std::string SidModule::IdentifyLocked(const VerifyStatusRecord& record)
{
    // Read once, so that the range, the size given to the engine and the offset limits agree even
    // if writing continues.
    const uint64_t end = ring_->GetWritePosition();
    const uint8_t* pointer = nullptr;
    // The ring refuses a range it no longer holds whole, so the engine is never
    // handed bytes outside its storage.
    const int32_t read = ring_->GetPointer(0, end, pointer);
    if (read != ICircularBuffer::kOk) {
        return "Cannot read data from buffer. Read circular buffer status: 0x" + Hex(static_cast<uint32_t>(read)) +
               ". End offset: " + std::to_string(end);
    }
    // Set after the read but before the engine runs: a failed read leaves the next detection free
    // to try, while a failed identification uses up the attempt.
    identified_ = true;

    const uint32_t bytesPerSecond = format_.nAvgBytesPerSec;
    const uint64_t begin = KeyphraseOffset(record.VerifyStatus.KeyphraseStart, bytesPerSecond, end);
    const uint64_t finish = KeyphraseOffset(record.VerifyStatus.KeyphraseEnd, bytesPerSecond, end);
    // Starts as the failure fill, so an engine that answers success without
    // writing leaves a defined result.
    _Kalv_QV_Speaker_Identify_Status speaker = NotIdentifiedSpeaker();
    // Stays a failure unless the engine call replaces it.
    int32_t status = E_FAIL;
    // The lambda refers to locals, so it has to run before InvokeWithLogs returns.
    performanceLogger_->InvokeWithLogs(
        kPerformanceKindVerify, "SidIdentify",
        [&] { status = instance_->Identify(pointer, end, begin, finish, speaker); }, 0);
    if (status < 0) {
        return "Cannot identify speaker: 0x" + Hex(static_cast<uint32_t>(status));
    }

    VerifyStatusRecord copy = record;
    const uint32_t id = speaker.Id;
    const float score = speaker.Score;
    // Keeps the low eight bits, as the record's field takes one byte: id 257 is reported as 1.
    copy.VerifyStatus.SpeakerId = static_cast<uint8_t>(id & 0xFFu);
    copy.VerifyStatus.SvScoreResult = score;
    // Otherwise the status stays at detected. Id and score are filled in either way.
    if (speaker.Identified == 0) {
        copy.VerifyStatus.Status = kVerifyStatusSpeakerNotIdentified;
    }
    QV_TRACE(TRACE_LEVEL_INFORMATION, "SidModule::OnVerifyStatus: %S identified %u", idText_,
             static_cast<uint32_t>(speaker.Identified));
    sink_->OnVerifyStatus(copy);
    return {};
}
