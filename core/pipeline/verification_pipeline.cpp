#include "core/pipeline/verification_pipeline.h"

#include <algorithm>
#include <exception>

#include "core/results/error_status.h"
#include "core/results/verify_status_to_string.h"
#include "foundation/safe_mem_copy.h"
#include "platform/software_tracing.h"

QV_TRACE_FILE();

namespace {

constexpr uint64_t kFullRecordSize = sizeof(VerifyStatusRecord);
constexpr uint64_t kStatusOnlySize = sizeof(_Kalv_QV_Verify_Status);

bool IsNullGuid(const GUID& id)
{
    return id == GUID_NULL;
}

} // namespace

VerificationPipeline::VerificationPipeline(ReferenceBuffer* referenceBuffer, VerificationResultWaiter* waiter,
                                           IDiagnosticsFactory* diagnostics,
                                           std::unique_ptr<WovCircularBuffer>&& captureRing,
                                           std::unique_ptr<IKpdStatistics>&& statistics,
                                           std::vector<std::unique_ptr<IBufferProcessingModule>>&& ppModules,
                                           std::vector<std::unique_ptr<IWweModule>>&& wweModules,
                                           std::vector<std::unique_ptr<SidModule>>&& sidModules,
                                           const tWAVEFORMATEX* captureFormat, VerifyDataParserFactory* parserFactory)
    : referenceBuffer_(referenceBuffer), waiter_(waiter), diagnostics_(diagnostics),
      captureRing_(std::move(captureRing)), statistics_(std::move(statistics)), ppModules_(std::move(ppModules)),
      wweModules_(std::move(wweModules)), sidModules_(std::move(sidModules)), captureFormat_(*captureFormat),
      parserFactory_(parserFactory),
      roomCheck_(captureRing_.get(), captureFormat_.nBlockAlign, bufferModules_, wweModules_)
{
    bufferModules_.reserve(ppModules_.size() + 1);
    bufferModules_.push_back(referenceBuffer_);
    for (const auto& module : ppModules_) {
        bufferModules_.push_back(module.get());
    }
    tasks_.reserve(bufferModules_.size());
    for (IBufferProcessingModule* module : bufferModules_) {
        tasks_.push_back(std::make_unique<BufferModuleTask>(module));
    }
    for (const auto& module : wweModules_) {
        IWweModule* const target = module.get();
        referenceBuffer_->AddListener(
            [target](SignalLevel level, uint32_t position) {
                target->OnReferenceSignalLevelChanged(level, static_cast<uint64_t>(position));
            },
            target->GetModuleId());
    }
}

VerificationPipeline::~VerificationPipeline()
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "VerificationPipeline::~VerificationPipeline: entry");
    StopBufferModules();
    for (const auto& module : wweModules_) {
        waiter_->RemoveKeyPhrase(module->GetModuleId());
        referenceBuffer_->RemoveListener(module->GetModuleId());
    }
    // The tasks end before any module they feed goes, and the wake-word
    // modules (whose workers may still report) before the
    // speaker-identification modules they report to.
    tasks_.clear();
    wweModules_.clear();
    QV_TRACE(TRACE_LEVEL_INFORMATION, "VerificationPipeline::~VerificationPipeline: exit");
}

IWweModule* VerificationPipeline::FindWweModule(const GUID& phraseId) const
{
    for (const auto& module : wweModules_) {
        if (module->GetModuleId() == phraseId) {
            return module.get();
        }
    }
    return nullptr;
}

NTSTATUS VerificationPipeline::Arm(const GUID& phraseId)
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "VerificationPipeline::Arm: phrase %!GUID!", phraseId);
    NTSTATUS status = STATUS_NOT_FOUND;
    if (IsNullGuid(phraseId)) {
        for (const auto& module : wweModules_) {
            status = module->Arm();
            if (status < 0) {
                break;
            }
            waiter_->AddKeyPhrase(module->GetModuleId());
        }
    } else if (IWweModule* module = FindWweModule(phraseId)) {
        status = module->Arm();
        if (status >= 0) {
            waiter_->AddKeyPhrase(module->GetModuleId());
        }
    }
    QV_TRACE(TRACE_LEVEL_INFORMATION, "VerificationPipeline::Arm: exit, status 0x%08X", status);
    return status;
}

NTSTATUS VerificationPipeline::Disarm(const GUID& phraseId)
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "VerificationPipeline::Disarm: phrase %!GUID!", phraseId);
    NTSTATUS status = STATUS_SUCCESS;
    if (IsNullGuid(phraseId)) {
        for (const auto& module : wweModules_) {
            module->Disarm();
            waiter_->RemoveKeyPhrase(module->GetModuleId());
        }
    } else if (IWweModule* module = FindWweModule(phraseId)) {
        module->Disarm();
        waiter_->RemoveKeyPhrase(module->GetModuleId());
    } else {
        status = STATUS_NOT_FOUND;
    }
    QV_TRACE(TRACE_LEVEL_INFORMATION, "VerificationPipeline::Disarm: exit, status 0x%08X", status);
    return status;
}

NTSTATUS VerificationPipeline::CheckArguments(const uint8_t* data, const uint64_t* size, const uint8_t* out,
                                              const uint64_t* outSize) const
{
    if (data != nullptr && *size == 0) {
        QV_TRACE(TRACE_LEVEL_ERROR, "VerificationPipeline::Verify: input without size");
        return STATUS_INVALID_PARAMETER_2;
    }
    if (data == nullptr && *size != 0) {
        QV_TRACE(TRACE_LEVEL_ERROR, "VerificationPipeline::Verify: size %llu without input", *size);
        return STATUS_INVALID_PARAMETER_1;
    }
    if (out == nullptr) {
        QV_TRACE(TRACE_LEVEL_ERROR, "VerificationPipeline::Verify: no output buffer");
        return STATUS_INVALID_PARAMETER_3;
    }
    // One phrase needs only the status part; with several the caller must
    // learn which phrase was detected.
    const uint64_t required = wweModules_.size() >= 2 ? kFullRecordSize : kStatusOnlySize;
    if (*outSize < required) {
        QV_TRACE(TRACE_LEVEL_ERROR, "VerificationPipeline::Verify: output needs %llu bytes, %llu given", required,
                 *outSize);
        return STATUS_INVALID_PARAMETER_4;
    }
    return STATUS_SUCCESS;
}

bool VerificationPipeline::AnyArmed() const
{
    return std::any_of(wweModules_.begin(), wweModules_.end(),
                       [](const std::unique_ptr<IWweModule>& module) { return module->IsArmed(); });
}

NTSTATUS VerificationPipeline::Verify(const uint8_t* data, const uint64_t* size, uint8_t* out,
                                      const uint64_t* outSize, uint64_t* bytesReturned)
{
    return Verify(RequestDeadline(), data, size, out, outSize, bytesReturned);
}

NTSTATUS VerificationPipeline::Verify(const Deadline& deadline, const uint8_t* data, const uint64_t* size,
                                      uint8_t* out, const uint64_t* outSize, uint64_t* bytesReturned)
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "VerificationPipeline::Verify: entry, size %llu, output size %llu", *size,
             *outSize);
    *bytesReturned = 0;
    NTSTATUS status = CheckArguments(data, size, out, outSize);
    if (!AnyArmed()) {
        QV_TRACE(TRACE_LEVEL_ERROR, "VerificationPipeline::Verify: no wake-word module is armed");
        status = STATUS_UNSUCCESSFUL;
    }
    if (status >= 0) {
        try {
            status = Process(deadline, data, size, out, outSize, bytesReturned);
        } catch (const std::exception& error) {
            QV_TRACE(TRACE_LEVEL_ERROR, "VerificationPipeline::Verify: %s", error.what());
            *bytesReturned = 0;
            status = STATUS_UNSUCCESSFUL;
        }
    }
    QV_TRACE(TRACE_LEVEL_INFORMATION, "VerificationPipeline::Verify: exit, bytes returned %llu, status 0x%08X",
             *bytesReturned, status);
    return status;
}

NTSTATUS VerificationPipeline::Process(const Deadline& deadline, const uint8_t* data, const uint64_t* size,
                                       uint8_t* out, const uint64_t* outSize, uint64_t* bytesReturned)
{
    // A task that outlived an earlier stop (or a request that ended in an
    // exception) may still be reading the capture ring: it ends before this
    // request touches the ring, and before its module runs again. One held
    // in an engine call fails the request, ring and modules untouched.
    if (!WaitForTasks(deadline)) {
        QV_TRACE(TRACE_LEVEL_ERROR,
                 "VerificationPipeline::Verify: a task of an earlier request still runs after %llu ms",
                 static_cast<unsigned long long>(waiter_->GetTimeoutMs()));
        return STATUS_UNSUCCESSFUL;
    }

    // Released on every way out, the exception included.
    const std::unique_ptr<IVerifyData> input = parserFactory_->Create(data, size);
    const uint8_t* speech = nullptr;
    uint64_t speechSize = 0;
    input->GetSpeechData(&speech, &speechSize);
    const KalvoSpeechMetadataEx* metadata = input->GetMetadata();

    // A refused request leaves the capture as it was: its metadata is not
    // taken and nothing of it is dumped. A request that adds no speech lets
    // the stream end.
    const NTSTATUS refused = speech != nullptr && speechSize != 0 ? CheckSpeech(speechSize) : CheckStreamEnd();
    if (refused < 0) {
        return refused;
    }

    // The first metadata of a capture describes the whole capture.
    if (firstMetadata_ && metadata != nullptr) {
        firstMetadata_ = false;
        captureRing_->SetMetadata(*metadata);
        statistics_->OnMetadata(*metadata);
    }

    VerifyStatusRecord record{};
    if (speech != nullptr) {
        if (!rawDump_) {
            rawDump_ = diagnostics_->CreateDumpWriter(&captureFormat_, "RAW");
        }
        // CheckSpeech kept the speech within the ring, which is far below 4 GiB.
        const uint32_t dumpSize = static_cast<uint32_t>(speechSize);
        rawDump_->Write(speech, &dumpSize);
        if (captureRing_->Write(speech, speechSize) != ICircularBuffer::kOk) {
            QV_TRACE(TRACE_LEVEL_ERROR, "VerificationPipeline::Verify: capture ring refused %llu bytes", speechSize);
            return STATUS_UNSUCCESSFUL;
        }
    }

    if (!StartTasks(deadline)) {
        QV_TRACE(TRACE_LEVEL_ERROR, "VerificationPipeline::Verify: the reference task did not end within %llu ms",
                 static_cast<unsigned long long>(waiter_->GetTimeoutMs()));
        return STATUS_UNSUCCESSFUL;
    }

    NTSTATUS status = waiter_->Wait(&record, deadline);
    if (IsError(status)) {
        QV_TRACE(TRACE_LEVEL_ERROR, "VerificationPipeline::Verify: wait failed, status 0x%08X", status);
    } else {
        // A copy: the packed record's field is not aligned for a GUID.
        const GUID detected = record.DetetedVaPhraseId;
        for (size_t index = 0; index < wweModules_.size(); ++index) {
            if (wweModules_[index]->GetModuleId() == detected) {
                record.VerifyStatus.ConfigId = static_cast<uint8_t>(index);
                break;
            }
        }
        QV_TRACE(TRACE_LEVEL_INFORMATION, "VerificationPipeline::Verify: result %S", VerifyStatusToString(record));
        const uint64_t count = std::min(*outSize, kFullRecordSize);
        *bytesReturned = count;
        status = SafeMemCopy(out, count, &record, count);
        if (IsError(status)) {
            *bytesReturned = 0;
        }
    }

    StopBufferModules();
    statistics_->OnStatus(record);
    if (record.VerifyStatus.Status != 5) {
        statistics_->Flush();
    }
    return status;
}

NTSTATUS VerificationPipeline::CheckSpeech(uint64_t speechSize)
{
    // The ring is read in whole frames: a part of a frame would shift every
    // later frame's channels. (A graph without a frame size reads nothing.)
    const uint64_t frameBytes = captureFormat_.nBlockAlign;
    if (frameBytes != 0 && speechSize % frameBytes != 0) {
        QV_TRACE(TRACE_LEVEL_ERROR, "VerificationPipeline::Verify: %llu bytes of speech are not whole frames of %llu",
                 speechSize, frameBytes);
        return STATUS_INVALID_PARAMETER;
    }
    // Every reader of every ring the speech reaches, the wake-word workers
    // included: a worker whose chunks were overwritten gives its stream up.
    if (!roomCheck_.Fits(speechSize)) {
        QV_TRACE(TRACE_LEVEL_ERROR, "VerificationPipeline::Verify: %llu bytes of speech would overwrite unread audio",
                 speechSize);
        return STATUS_UNSUCCESSFUL;
    }
    return STATUS_SUCCESS;
}

NTSTATUS VerificationPipeline::CheckStreamEnd()
{
    // Without speech the modules may end the stream, and write more than
    // their unread input.
    if (!roomCheck_.StreamEndFits()) {
        QV_TRACE(TRACE_LEVEL_ERROR, "VerificationPipeline::Verify: the end of the stream would overwrite unread audio");
        return STATUS_UNSUCCESSFUL;
    }
    return STATUS_SUCCESS;
}

VerificationPipeline::Deadline VerificationPipeline::RequestDeadline() const
{
    const uint64_t timeoutMs = waiter_->GetTimeoutMs();
    if (timeoutMs == 0) {
        return std::nullopt;
    }
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
}

bool VerificationPipeline::WaitForTask(BufferModuleTask& task, const Deadline& deadline)
{
    if (!deadline) {
        task.Wait();
        return true;
    }
    return task.WaitUntil(*deadline);
}

bool VerificationPipeline::WaitForTasks(const Deadline& deadline)
{
    return std::all_of(tasks_.begin(), tasks_.end(),
                       [&deadline](const std::unique_ptr<BufferModuleTask>& task) {
                           return WaitForTask(*task, deadline);
                       });
}

void VerificationPipeline::HoldEngineCalls()
{
    for (const auto& module : wweModules_) {
        module->HoldEngineCalls();
    }
}

void VerificationPipeline::ResumeEngineCalls()
{
    for (const auto& module : wweModules_) {
        module->ResumeEngineCalls();
    }
}

bool VerificationPipeline::WaitUntilIdle(const Deadline& deadline)
{
    if (!WaitForTasks(deadline)) {
        return false;
    }
    return !deadline || std::all_of(wweModules_.begin(), wweModules_.end(),
                                    [&deadline](const std::unique_ptr<IWweModule>& module) {
                                        return module->WaitForEngine(*deadline);
                                    });
}

bool VerificationPipeline::StartTasks(const Deadline& deadline)
{
    // The reference chunks of the whole request are in their ring before any
    // preprocessing task can announce the end of the stream: a wake-word worker
    // that sees the end while its reference chunks are still missing would end
    // the stream early and lose the detection. The reference buffer is first
    // in the list.
    // A level listener held in its engine holds the reference task: the
    // request then fails, and the task is waited for by the next request.
    tasks_.front()->Start();
    if (!WaitForTask(*tasks_.front(), deadline)) {
        return false;
    }
    for (size_t index = 1; index < tasks_.size(); ++index) {
        tasks_[index]->Start();
    }
    return true;
}

NTSTATUS VerificationPipeline::StopBufferModules()
{
    for (IBufferProcessingModule* module : bufferModules_) {
        module->Stop();
    }
    // A task still running after its wait is waited for again by the next
    // stop, the next request or the destructor.
    NTSTATUS result = STATUS_SUCCESS;
    for (const auto& task : tasks_) {
        if (!task->WaitFor(taskWait_)) {
            QV_TRACE(TRACE_LEVEL_ERROR, "VerificationPipeline::StopBufferModules: a task did not stop within %lld ms",
                     static_cast<long long>(taskWait_.count()));
            result = STATUS_BUFFER_TASK_TIMEOUT;
        }
    }
    return result;
}

NTSTATUS VerificationPipeline::Reset()
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "VerificationPipeline::Reset: entry");
    statistics_->Flush();

    NTSTATUS status = StopBufferModules();
    if (status < 0) {
        QV_TRACE(TRACE_LEVEL_ERROR, "VerificationPipeline::Reset: tasks still running, status 0x%08X", status);
    } else {
        for (const auto& module : wweModules_) {
            const NTSTATUS moduleStatus = module->Reset();
            if (IsError(moduleStatus)) {
                QV_TRACE(TRACE_LEVEL_ERROR, "VerificationPipeline::Reset: module %!GUID! answered 0x%08X",
                         module->GetModuleId(), moduleStatus);
                status = moduleStatus;
            }
        }
        for (const auto& module : sidModules_) {
            const NTSTATUS moduleStatus = module->Reset();
            if (IsError(moduleStatus)) {
                QV_TRACE(TRACE_LEVEL_ERROR, "VerificationPipeline::Reset: module %!GUID! answered 0x%08X",
                         module->GetModuleId(), moduleStatus);
                status = moduleStatus;
            }
        }
        waiter_->Reset();
        for (IBufferProcessingModule* module : bufferModules_) {
            if (!module->Reset()) {
                QV_TRACE(TRACE_LEVEL_ERROR, "VerificationPipeline::Reset: buffer module %!GUID! did not reset",
                         module->GetModuleId());
                status = STATUS_UNSUCCESSFUL;
            }
        }
        captureRing_->ResetPosition();
        // Only a capture that was reset starts over; after a stop that timed
        // out the ring still holds the capture its metadata describes.
        firstMetadata_ = true;
    }
    // The next speech starts a new dump.
    rawDump_.reset();
    QV_TRACE(TRACE_LEVEL_INFORMATION, "VerificationPipeline::Reset: exit, status 0x%08X", status);
    return status;
}
