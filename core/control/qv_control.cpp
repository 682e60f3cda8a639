/*
 * Runs the host's requests against one current pipeline and passes each through a guard that turns
 * exceptions into statuses. A configuration arrives either whole, parsed straight from the
 * caller's blob, or in pieces that the store collects until the preprocessing blob triggers the
 * assembly. Both routes end in ApplyConfiguration, which compares digests and then either resets
 * the pipeline or replaces it. A reset that finds the graph inside an engine call stays owed in
 * resetPending_ and is carried out by a later request, so the code that waits, resets or replaces
 * the graph has to keep that flag and the pipeline in step.
 */
#include "core/control/qv_control.h"

#include <chrono>
#include <cstring>
#include <exception>

#include "core/config/config_entry_size.h"
#include "core/config/mic_array_geometry.h"
#include "platform/software_tracing.h"

QV_TRACE_FILE();

namespace {

// Runs one operation and turns whatever it throws into a failure status, so
// that no exception reaches the host.
template <typename Operation>
NTSTATUS Guarded(const char* name, Operation&& operation)
{
    try {
        return operation();
    } catch (const std::exception& error) {
        QV_TRACE(TRACE_LEVEL_ERROR, "%s: %s", name, error.what());
    } catch (const NTSTATUS thrown) {
        QV_TRACE(TRACE_LEVEL_ERROR, "%s: status 0x%08X thrown", name, thrown);
        // A thrown status always reports a failure.
        if (thrown < 0) {
            return thrown;
        }
    } catch (...) {
        QV_TRACE(TRACE_LEVEL_ERROR, "%s: unknown exception", name);
    }
    // Reached after any exception that carried no failure status. A thrown 0xC0000001 is negative
    // as a signed value and was returned above, while a thrown 0 ends here, so an operation that
    // threw never reports success.
    return STATUS_UNSUCCESSFUL;
}

// Takes the phrase from the first 16 bytes of the record. Arm and Disarm call this before entering
// Guarded, so the record must be readable up to there.
GUID PhraseOf(const SetArmedRecord* record)
{
    // The caller's buffer may sit at any alignment.
    GUID phrase{};
    std::memcpy(&phrase, record, sizeof(phrase));
    return phrase;
}

} // namespace

// performanceLogger_ is fetched through the parameter hub, not hub_: members are initialized in
// declaration order and hub_ is declared later, so it has no value yet at that point. The hub must
// not be null.
QvControl::QvControl(std::unique_ptr<IWovConfigurationParser>&& parser, std::unique_ptr<IModuleGraphBuilder>&& builder,
                     std::unique_ptr<IWovConfigurationStore>&& store,
                     std::unique_ptr<ParameterHandlerRegistry>&& registry, IMD5Calc* md5, IDiagnosticsHub* hub)
    : parser_(std::move(parser)), builder_(std::move(builder)), store_(std::move(store)),
      performanceLogger_(hub->GetFactory()->GetPerformanceLogger(kModuleId)), registry_(std::move(registry)),
      hub_(hub), md5_(md5)
{
}

// The explicit reset matters because registry_ is declared after pipeline_, and implicit
// destruction in reverse order would destroy the registry first.
QvControl::~QvControl()
{
    // The pipeline goes first, while the builder's parts it borrowed and the
    // registry its modules registered with still exist.
    pipeline_.reset();
}

// Acts on the current pipeline as it stands; a reset that is still owed is left to the next Verify
// or GetParameter.
NTSTATUS QvControl::Arm(const SetArmedRecord* record)
{
    const GUID phrase = PhraseOf(record);
    QV_TRACE(TRACE_LEVEL_INFORMATION, "QvControl::Arm: entry, phrase %!GUID!", phrase);
    const NTSTATUS status = Guarded("QvControl::Arm", [&] {
        return pipeline_ ? pipeline_->Arm(phrase) : STATUS_UNSUCCESSFUL;
    });
    QV_TRACE(TRACE_LEVEL_INFORMATION, "QvControl::Arm: exit, status 0x%08X", status);
    return status;
}

NTSTATUS QvControl::Disarm(const SetArmedRecord* record)
{
    const GUID phrase = PhraseOf(record);
    QV_TRACE(TRACE_LEVEL_INFORMATION, "QvControl::Disarm: entry, phrase %!GUID!", phrase);
    const NTSTATUS status = Guarded("QvControl::Disarm", [&] {
        return pipeline_ ? pipeline_->Disarm(phrase) : STATUS_UNSUCCESSFUL;
    });
    QV_TRACE(TRACE_LEVEL_INFORMATION, "QvControl::Disarm: exit, status 0x%08X", status);
    return status;
}

NTSTATUS QvControl::Reset()
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "QvControl::Reset: entry");
    const NTSTATUS status = Guarded("QvControl::Reset", [&] { return ResetPipeline(); });
    QV_TRACE(TRACE_LEVEL_INFORMATION, "QvControl::Reset: exit, status 0x%08X", status);
    return status;
}

NTSTATUS QvControl::ResetPipeline()
{
    if (!pipeline_) {
        return STATUS_SUCCESS;
    }
    // Stopping a task or a worker held in an engine call would wait for that
    // call. No further call starts from here on; the reset waits for the
    // calls in progress within the time-out, and is otherwise carried out
    // before the next request.
    pipeline_->HoldEngineCalls();
    // Set before the attempt, because CarryOutPendingReset does nothing while the flag is clear.
    // If the wait runs out or something throws, the flag simply stays set and the reset remains
    // owed.
    resetPending_ = true;
    NTSTATUS status = STATUS_SUCCESS;
    if (!CarryOutPendingReset(pipeline_->RequestDeadline(), &status)) {
        QV_TRACE(TRACE_LEVEL_ERROR,
                 "QvControl::ResetPipeline: the graph is still in an engine call, the reset follows before the next "
                 "request");
        return STATUS_DEVICE_BUSY;
    }
    return status;
}

bool QvControl::CarryOutPendingReset(const VerificationPipeline::Deadline& deadline, NTSTATUS* status)
{
    // The flag is only set while a pipeline exists and is cleared when the pipeline is replaced,
    // which is why pipeline_ is used below without a null check.
    if (!resetPending_) {
        *status = STATUS_SUCCESS;
        return true;
    }
    if (!pipeline_->WaitUntilIdle(deadline)) {
        return false;
    }
    const NTSTATUS reset = pipeline_->Reset();
    if (reset == STATUS_BUFFER_TASK_TIMEOUT) {
        // Nothing was reset: a task was still on its way out.
        return false;
    }
    // Any result other than the task time-out settles the debt, a failure included; that failure
    // reaches the caller through *status, while the return value only says that the reset no
    // longer waits.
    resetPending_ = false;
    hub_->NewSession();
    *status = reset;
    return true;
}

NTSTATUS QvControl::UpdateQvConfiguration(const uint8_t* data, uint64_t size)
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "QvControl::UpdateQvConfiguration: entry, data %p, size %llu", data, size);
    const NTSTATUS status = Guarded("QvControl::UpdateQvConfiguration", [&] {
        hub_->NewSession();
        // The timed lambda returns nothing, so the outcome leaves it through this variable.
        NTSTATUS result = STATUS_UNSUCCESSFUL;
        performanceLogger_->InvokeWithLogs(
            kPerformanceKindConfiguration, "QvControl::UpdateQvConfiguration",
            [&] {
                // The parsed entries point into data, so this object must not outlive the call.
                // What is kept for later comparison is digests, not entries.
                QvConfiguration configuration;
                const void* geometry = geometry_ ? geometry_->Data() : nullptr;
                result = parser_->Parse(data, &size, geometry, &configuration);
                if (!NT_SUCCESS(result)) {
                    return;
                }
                // Set before the build, because the factory decides by the current flags whether a
                // dump writer is real or a null one.
                hub_->SetFlags(configuration.Flags);
                result = ApplyConfiguration(configuration, geometry);
            },
            size);
        return result;
    });
    QV_TRACE(TRACE_LEVEL_INFORMATION, "QvControl::UpdateQvConfiguration: exit, status 0x%08X", status);
    return status;
}

// Only stores the geometry; the current graph is not touched. The next UpdateQvConfiguration uses
// it, and since the geometry has its own digest, even an otherwise identical blob then causes a
// rebuild. The piecewise route takes its geometry from the store instead.
NTSTATUS QvControl::UpdateMicGeoConfiguration(const uint8_t* data, uint64_t size)
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "QvControl::UpdateMicGeoConfiguration: entry, data %p, size %llu", data, size);
    const NTSTATUS status = Guarded("QvControl::UpdateMicGeoConfiguration", [&] {
        return CopyMicArrayGeometry(reinterpret_cast<const KSAUDIO_MIC_ARRAY_GEOMETRY*>(data), size, &geometry_);
    });
    QV_TRACE(TRACE_LEVEL_INFORMATION, "QvControl::UpdateMicGeoConfiguration: exit, status 0x%08X", status);
    return status;
}

NTSTATUS QvControl::UpdatePPConfiguration(const uint8_t* data, uint64_t size)
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "QvControl::UpdatePPConfiguration: entry, data %p, size %llu", data, size);
    const NTSTATUS status = Guarded("QvControl::UpdatePPConfiguration", [&] {
        const NTSTATUS stored = store_->UpdatePPConfiguration(data, size);
        if (!NT_SUCCESS(stored)) {
            return stored;
        }
        // Set before the reload and kept if that fails, so a later reference update tries the
        // assembly again.
        ppConfigured_ = true;
        return ReloadConfiguration();
    });
    QV_TRACE(TRACE_LEVEL_INFORMATION, "QvControl::UpdatePPConfiguration: exit, status 0x%08X", status);
    return status;
}

NTSTATUS QvControl::UpdateReferenceWovConfiguration(const uint8_t* data, uint64_t size)
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "QvControl::UpdateReferenceWovConfiguration: entry, data %p, size %llu", data,
             size);
    const NTSTATUS status = Guarded("QvControl::UpdateReferenceWovConfiguration", [&] {
        const NTSTATUS stored = store_->UpdateReferenceWovConfiguration(data, size);
        // Before the preprocessing blob has arrived the entries are only stored; afterwards each
        // successful update reloads the configuration at once.
        if (!NT_SUCCESS(stored) || !ppConfigured_) {
            return stored;
        }
        return ReloadConfiguration();
    });
    QV_TRACE(TRACE_LEVEL_INFORMATION, "QvControl::UpdateReferenceWovConfiguration: exit, status 0x%08X", status);
    return status;
}

// Begins a new piecewise set: earlier pieces are dropped even if the new blob is then rejected.
// The current pipeline keeps running until UpdatePPConfiguration assembles the new set.
NTSTATUS QvControl::UpdateWovConfiguration(const uint8_t* data, uint64_t size)
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "QvControl::UpdateWovConfiguration: entry, data %p, size %llu", data, size);
    const NTSTATUS status = Guarded("QvControl::UpdateWovConfiguration", [&] {
        hub_->NewSession();
        store_->Clear();
        ppConfigured_ = false;
        return store_->UpdateWovConfiguration(data, size);
    });
    QV_TRACE(TRACE_LEVEL_INFORMATION, "QvControl::UpdateWovConfiguration: exit, status 0x%08X", status);
    return status;
}

NTSTATUS QvControl::Verify(const uint8_t* input, uint64_t inputSize, uint8_t* output, uint64_t outputSize,
                           uint64_t* bytesReturned)
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "QvControl::Verify: entry, input %p, size %llu, output %p, size %llu", input,
             inputSize, output, outputSize);
    *bytesReturned = 0;
    // Tells a returned status from a thrown one. A pipeline that returns a failure keeps the byte
    // count it reported; only an exception sets it back to zero.
    bool answered = false;
    const NTSTATUS status = Guarded("QvControl::Verify", [&] {
        NTSTATUS result = STATUS_UNSUCCESSFUL;
        if (pipeline_) {
            // One time-out for the whole request, the reset it may carry out first included.
            const VerificationPipeline::Deadline deadline = pipeline_->RequestDeadline();
            NTSTATUS reset = STATUS_SUCCESS;
            if (!CarryOutPendingReset(deadline, &reset)) {
                QV_TRACE(TRACE_LEVEL_ERROR,
                         "QvControl::Verify: the pending reset still waits for an engine call, request refused");
            } else {
                performanceLogger_->InvokeWithLogs(
                    kPerformanceKindVerify, "QvControl::Verify",
                    [&] {
                        result = pipeline_->Verify(deadline, input, &inputSize, output, &outputSize, bytesReturned);
                    },
                    inputSize);
            }
        }
        answered = true;
        return result;
    });
    if (!answered) {
        // Whatever the request placed before it failed is not an answer.
        *bytesReturned = 0;
    }
    // Runs for refused and failed requests too, and also without a pipeline.
    hub_->OnVerifyDone();
    QV_TRACE(TRACE_LEVEL_INFORMATION, "QvControl::Verify: exit, bytes returned %llu, status 0x%08X", *bytesReturned,
             status);
    return status;
}

NTSTATUS QvControl::GetParameter(const uint8_t* request, uint64_t requestSize, uint8_t* reply, uint64_t replySize,
                                 uint64_t* bytesReturned)
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "QvControl::GetParameter: entry, request %p, size %llu, reply %p, size %llu",
             request, requestSize, reply, replySize);
    *bytesReturned = 0;
    const NTSTATUS status = Guarded("QvControl::GetParameter", [&] {
        // A pending reset is carried out first when the graph is idle now; a
        // parameter never waits for an engine call.
        NTSTATUS reset = STATUS_SUCCESS;
        if (pipeline_) {
            // A deadline of now makes this a mere poll. The result is ignored on purpose: the
            // parameter is answered whether or not the reset could be carried out, and the
            // registry answers without a pipeline as well.
            CarryOutPendingReset(std::chrono::steady_clock::now(), &reset);
        }
        return registry_->GetParameter(request, requestSize, reply, replySize, bytesReturned);
    });
    QV_TRACE(TRACE_LEVEL_INFORMATION, "QvControl::GetParameter: exit, bytes returned %llu, status 0x%08X",
             *bytesReturned, status);
    return status;
}

// The entries borrow the store's memory, so the store must not change until ApplyConfiguration has
// returned.
NTSTATUS QvControl::ReloadConfiguration()
{
    QvConfiguration configuration;
    const void* geometry = nullptr;
    const NTSTATUS status = store_->GetConfiguration(&configuration, &geometry);
    if (!NT_SUCCESS(status)) {
        QV_TRACE(TRACE_LEVEL_ERROR, "QvControl::ReloadConfiguration: assembly failed, status 0x%08X", status);
        return status;
    }
    hub_->SetFlags(configuration.Flags);
    return ApplyConfiguration(configuration, geometry);
}

NTSTATUS QvControl::ApplyConfiguration(const QvConfiguration& configuration, const void* micGeometry)
{
    std::vector<std::vector<uint8_t>> digests;
    const bool computed = ComputeDigests(configuration, micGeometry, &digests);
    // Digests are compared in order, so two swapped entries count as a change. If a digest could
    // not be computed, the graph is rebuilt, since equality cannot be shown.
    if (computed && pipeline_ && digests == digests_) {
        QV_TRACE(TRACE_LEVEL_INFORMATION, "QvControl::ApplyConfiguration: configuration unchanged, resetting");
        return Reset();
    }

    // Released completely (its tasks waited for) before the new graph is built.
    // A task or a worker held in an engine call would hold the release, so
    // the current graph then stays, with its own diagnostics flags, and goes
    // on as before unless it owes a reset.
    if (pipeline_) {
        // Calls are held before the wait; otherwise workers could start new ones and the graph
        // might not become idle.
        pipeline_->HoldEngineCalls();
        if (!pipeline_->WaitUntilIdle(pipeline_->RequestDeadline())) {
            QV_TRACE(TRACE_LEVEL_ERROR,
                     "QvControl::ApplyConfiguration: the current graph is still in an engine call, graph kept");
            // With a reset owed, the calls stay held until that reset is carried out.
            if (!resetPending_) {
                pipeline_->ResumeEngineCalls();
            }
            // The callers have already switched the hub to the new configuration's flags, so the
            // kept graph gets its own back.
            hub_->SetFlags(graphFlags_);
            return STATUS_DEVICE_BUSY;
        }
    }
    pipeline_.reset();
    resetPending_ = false;
    // Cleared before the build, so that after a failure the same configuration sent again is built
    // and not taken for unchanged.
    digests_.clear();
    const NTSTATUS status =
        builder_->Build(configuration, micGeometry, registry_.get(), hub_->GetFactory(), &pipeline_);
    if (!NT_SUCCESS(status)) {
        QV_TRACE(TRACE_LEVEL_ERROR, "QvControl::ApplyConfiguration: build failed, status 0x%08X", status);
        pipeline_.reset();
        return status;
    }
    graphFlags_ = configuration.Flags;
    // Without digests the list stays empty. It then matches no later one, as a computed list holds
    // at least the header's digest, and the next configuration is rebuilt.
    if (computed) {
        digests_ = std::move(digests);
    }
    return status;
}

// Fills the list in a fixed order: header, entries, then geometry if there is one. Three entries
// with a geometry give 1 + 3 + 1 = 5 digests, and without it 4, so adding or removing a geometry
// alone already makes the lists differ.
bool QvControl::ComputeDigests(const QvConfiguration& configuration, const void* micGeometry,
                               std::vector<std::vector<uint8_t>>* digests)
{
    digests->clear();
    digests->reserve(configuration.Entries.size() + 2);
    const auto add = [&](const void* data, uint64_t size) {
        std::vector<uint8_t> digest;
        if (!NT_SUCCESS(md5_->GetMD5(static_cast<const uint8_t*>(data), &size, &digest))) {
            return false;
        }
        digests->push_back(std::move(digest));
        return true;
    };

    const QvConfigurationHeader& header = configuration.Header();
    if (!add(&header, sizeof(header))) {
        return false;
    }
    for (const QvConfigEntry* entry : configuration.Entries) {
        // The length is read from the entry itself, so entries must have been checked before they
        // get here.
        if (!add(entry, QvConfigEntrySize(ReadQvConfigEntryDataLength(entry)))) {
            return false;
        }
    }
    if (micGeometry != nullptr &&
        !add(micGeometry, GetMicArrayGeometrySize(static_cast<const KSAUDIO_MIC_ARRAY_GEOMETRY*>(micGeometry)))) {
        return false;
    }
    return true;
}
