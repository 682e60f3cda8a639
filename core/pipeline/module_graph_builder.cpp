/*
 * Builds the graph in stages, each depending on the one before: the capture ring, then
 * preprocessing, speaker-identification and wake-word modules, then the links between them. Each
 * stage picks its configuration entries by substage GUID and collects its modules in a member
 * vector, where later stages find them by vendor or phrase. When all stages succeed, the ring and
 * the modules move into a new VerificationPipeline and the vectors are left empty. A failure or an
 * exception clears the vectors instead, so no half-built graph stays behind. The waiter, the
 * reference buffer and the parser factory are only lent to the pipeline, so this builder must
 * outlive it.
 */
#include "core/pipeline/module_graph_builder.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "core/config/config_entry_size.h"
#include "platform/software_tracing.h"

QV_TRACE_FILE();

namespace {

// The entries point into a caller's blob at any alignment.
GUID ReadGuid(const QvConfigEntry& entry, size_t offset)
{
    GUID id{};
    std::memcpy(&id, reinterpret_cast<const uint8_t*>(&entry) + offset, sizeof(id));
    return id;
}

GUID VendorOf(const QvConfigEntry& entry)
{
    return ReadGuid(entry, offsetof(QvConfigEntry, VaVendorId));
}

GUID PhraseOf(const QvConfigEntry& entry)
{
    return ReadGuid(entry, offsetof(QvConfigEntry, VaPhraseId));
}

// Bounds of the header bytes passed to the preprocessing factory, from BufferSeconds up to and
// including the first byte of ArmAfterBuild. The end is exclusive, hence the + 1. Reordering the
// header's fields changes what lies in this range.
constexpr size_t kHeaderBytesBegin = offsetof(QvConfigurationHeader, BufferSeconds);
constexpr size_t kHeaderBytesEnd = offsetof(QvConfigurationHeader, ArmAfterBuild) + 1;

// The most capture a reader leaves unread after a request it ran through:
// less than one of its chunks, a preprocessing chunk or a reference chunk.
uint64_t LargestLeftover(const QvConfiguration& configuration, uint32_t referenceSamplesPerChunk)
{
    const tWAVEFORMATEX& capture = configuration.Formats[kCaptureFormat];
    // Both chunks are measured in bytes of the capture format. At 32000 bytes per second, 10 ms is
    // 320 bytes, so a ChunkSize10ms of 2 gives 640; a reference chunk of 512 samples with a block
    // align of 2 gives 1024, and 1024 is returned. Widening before each multiplication keeps the
    // product from overflowing 32 bits.
    const uint64_t preprocessingChunk = uint64_t{capture.nAvgBytesPerSec / 100} * configuration.ChunkSize10ms;
    const uint64_t referenceChunk = uint64_t{referenceSamplesPerChunk} * capture.nBlockAlign;
    return std::max(preprocessingChunk, referenceChunk);
}

} // namespace

ModuleGraphBuilder::ModuleGraphBuilder(ICircularBufferFactory* ringFactory,
                                       std::unique_ptr<VerificationResultWaiter>&& waiter,
                                       std::unique_ptr<ReferenceBuffer>&& referenceBuffer,
                                       std::unique_ptr<PpModuleFactory>&& ppFactory,
                                       std::unique_ptr<WweModuleFactory>&& wweFactory,
                                       std::unique_ptr<SpeakerIdModuleFactory>&& sidFactory,
                                       std::unique_ptr<SharedSrc::ModuleLoggerFactory>&& moduleLoggers,
                                       std::unique_ptr<VerifyDataParserFactory>&& parserFactory,
                                       std::unique_ptr<IKpdStatisticsFactory>&& statisticsFactory)
    : ringFactory_(ringFactory), waiter_(std::move(waiter)), referenceBuffer_(std::move(referenceBuffer)),
      ppFactory_(std::move(ppFactory)), wweFactory_(std::move(wweFactory)), sidFactory_(std::move(sidFactory)),
      moduleLoggers_(std::move(moduleLoggers)), parserFactory_(std::move(parserFactory)),
      statisticsFactory_(std::move(statisticsFactory))
{
}

ModuleGraphBuilder::~ModuleGraphBuilder()
{
    // The modules go before the factories that loaded their engines, the
    // wake-word modules before the speaker-identification modules they report to.
    ClearModules();
}

NTSTATUS ModuleGraphBuilder::Build(const QvConfiguration& configuration, const void* micGeometry,
                                   ParameterHandlerRegistry* registry, IDiagnosticsFactory* diagnostics,
                                   std::unique_ptr<VerificationPipeline>* pipeline)
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "ModuleGraphBuilder::Build: %llu entries",
             static_cast<unsigned long long>(configuration.Entries.size()));
    ClearModules();
    // A report of the old graph that arrived after its last Wait (a late
    // verdict after a time-out) must not answer the new graph's first Verify.
    // The old pipeline is gone, so no module reports any more.
    waiter_->Reset();
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    try {
        status = BuildGraph(configuration, micGeometry, registry, diagnostics, pipeline);
    } catch (...) {
        // The modules made so far refer to the capture ring that is gone now.
        ClearModules();
        throw;
    }
    // BuildGraph has already destroyed its local capture ring when it returns a failure, so
    // modules that were given its address must not be kept.
    if (!NT_SUCCESS(status)) {
        ClearModules();
    }
    QV_TRACE(TRACE_LEVEL_INFORMATION, "ModuleGraphBuilder::Build: status 0x%08X", status);
    return status;
}

// Runs the stages and returns the first failing status. *pipeline is assigned only after all of
// them have succeeded, which is how a failed build leaves the caller's pointer as it was.
NTSTATUS ModuleGraphBuilder::BuildGraph(const QvConfiguration& configuration, const void* micGeometry,
                                        ParameterHandlerRegistry* registry, IDiagnosticsFactory* diagnostics,
                                        std::unique_ptr<VerificationPipeline>* pipeline)
{
    if (configuration.Entries.empty()) {
        QV_TRACE(TRACE_LEVEL_ERROR, "ModuleGraphBuilder::Build: the configuration has no entries");
        return STATUS_INVALID_PARAMETER;
    }

    // Owned locally until the pipeline takes it over. The modules get only the plain pointer,
    // which stays valid across the move because the ring itself does not change its address.
    std::unique_ptr<WovCircularBuffer> captureRing;
    const uint64_t seconds = configuration.BufferSeconds;
    // A request as long as BufferSeconds still fits behind a leftover.
    const uint64_t leftover = LargestLeftover(configuration, referenceBuffer_->GetSamplesPerChunk());
    NTSTATUS status = ringFactory_->CreateWovCircularBuffer(seconds, &configuration.Formats[kCaptureFormat],
                                                             leftover, &captureRing);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Before any module is given the reference ring: it must hold as long a
    // stream as the capture ring, whatever the reference rate and channels.
    referenceBuffer_->SizeBuffer(captureRing->GetCapacity(), configuration.Formats);
    status = BuildPpModules(configuration, captureRing.get(), micGeometry, registry);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Must run before BuildWweModules, which looks up the speaker-identification module of each
    // phrase to choose where the wake-word module reports. In the other order every wake-word
    // module would report straight to the waiter.
    status = BuildSidModules(configuration);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    status = BuildWweModules(configuration);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    status = LinkModules(configuration);
    if (!NT_SUCCESS(status)) {
        return status;
    }

    referenceBuffer_->Configure(captureRing.get(), configuration.Formats);
    // The new graph's modules read the reference from position 0: no position,
    // byte or level of an earlier graph may stay. No task runs now.
    if (!referenceBuffer_->Reset()) {
        QV_TRACE(TRACE_LEVEL_ERROR, "ModuleGraphBuilder::Build: the reference buffer refused its reset");
    }
    std::unique_ptr<IKpdStatistics> statistics = statisticsFactory_->Create();

    // The pipeline takes preprocessing modules by their interface, and a vector of one pointer
    // type does not convert to a vector of another, so the elements are moved one by one. The
    // objects stay where they are, so the links made earlier remain valid.
    std::vector<std::unique_ptr<IBufferProcessingModule>> ppModules;
    ppModules.reserve(ppModules_.size());
    for (auto& module : ppModules_) {
        ppModules.push_back(std::move(module));
    }
    // The moves left null pointers behind. They have to go, since FindPpModule dereferences each
    // element it visits.
    ppModules_.clear();
    *pipeline = std::make_unique<VerificationPipeline>(
        referenceBuffer_.get(), waiter_.get(), diagnostics, std::move(captureRing), std::move(statistics),
        std::move(ppModules), std::move(wweModules_), std::move(sidModules_),
        &configuration.Formats[kCaptureFormat], parserFactory_.get());
    // The pipeline owns these modules now. Emptying the vectors keeps a later ClearModules from
    // removing key phrases on behalf of modules that this builder no longer holds.
    wweModules_.clear();
    sidModules_.clear();

    if (configuration.ArmAfterBuild) {
        // The build stands whatever arming answers.
        (*pipeline)->Arm(GUID_NULL);
    }
    return STATUS_SUCCESS;
}

// Calls callback for each matching entry in configuration order and stops at the first failure,
// which it returns. Otherwise the result is the status of the last call, or
// STATUS_ENTRYPOINT_NOT_FOUND when nothing matched. That is an error code, so a caller for which
// the substage is optional has to translate it. For example, entries of substages P, W, P searched
// for P give two calls, and the second one's status is returned.
NTSTATUS ModuleGraphBuilder::ForEachEntryOfSubstage(const QvConfiguration& configuration, const GUID& substage,
                                                    const EntryCallback& callback)
{
    NTSTATUS status = STATUS_ENTRYPOINT_NOT_FOUND;
    for (const QvConfigEntry* entry : configuration.Entries) {
        if (ReadQvConfigEntrySubstage(entry) != substage) {
            continue;
        }
        QV_TRACE(TRACE_LEVEL_INFORMATION, "ModuleGraphBuilder::ForEachEntryOfSubstage: substage %!GUID!, vendor "
                 "%!GUID!, phrase %!GUID!", substage, VendorOf(*entry), PhraseOf(*entry));
        status = callback(*entry);
        if (!NT_SUCCESS(status)) {
            QV_TRACE(TRACE_LEVEL_ERROR, "ModuleGraphBuilder::ForEachEntryOfSubstage: status 0x%08X", status);
            return status;
        }
    }
    if (status == STATUS_ENTRYPOINT_NOT_FOUND) {
        QV_TRACE(TRACE_LEVEL_INFORMATION, "ModuleGraphBuilder::ForEachEntryOfSubstage: no entry of substage %!GUID!",
                 substage);
    }
    return status;
}

// Makes one module per preprocessing entry, keyed by vendor. At least one entry is required,
// because STATUS_ENTRYPOINT_NOT_FOUND is passed on as a failure.
NTSTATUS ModuleGraphBuilder::BuildPpModules(const QvConfiguration& configuration, WovCircularBuffer* captureRing,
                                            const void* micGeometry, ParameterHandlerRegistry* registry)
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "ModuleGraphBuilder::BuildPpModules: entry");
    // This copy and the descriptor below are locals whose addresses go to the factory, so those
    // pointers are good only until this method returns.
    uint8_t headerBytes[kHeaderBytesEnd - kHeaderBytesBegin];
    std::memcpy(headerBytes, reinterpret_cast<const uint8_t*>(&configuration.Header()) + kHeaderBytesBegin,
                sizeof(headerBytes));
    const WovFormatDescriptor descriptor = configuration.Descriptor;
    const NTSTATUS status =
        ForEachEntryOfSubstage(configuration, SubstageGuid(Substage::Preprocessing), [&](const QvConfigEntry& entry) {
            const GUID vendor = VendorOf(entry);
            // The vendor has to be unique because LinkModules finds modules by it: the search
            // returns the first match, so a second module of the same vendor could never be
            // linked.
            if (FindPpModule(vendor) != nullptr) {
                QV_TRACE(TRACE_LEVEL_ERROR, "ModuleGraphBuilder::BuildPpModules: vendor %!GUID! given twice",
                         vendor);
                return STATUS_INVALID_PARAMETER;
            }
            std::unique_ptr<PpModule> module;
            const NTSTATUS created = ppFactory_->Create(
                captureRing, &configuration.Formats[kCaptureFormat], &configuration.Formats[kPreprocessedFormat],
                headerBytes, &descriptor, &entry, waiter_.get(), micGeometry, registry, &module);
            if (NT_SUCCESS(created)) {
                ppModules_.push_back(std::move(module));
            }
            return created;
        });
    QV_TRACE(TRACE_LEVEL_INFORMATION, "ModuleGraphBuilder::BuildPpModules: status 0x%08X, %llu modules", status,
             static_cast<unsigned long long>(ppModules_.size()));
    return status;
}

// Makes one module per speaker-identification entry, keyed by phrase. A configuration without such
// entries succeeds with no modules, whereas a missing factory leaves the initial
// STATUS_UNSUCCESSFUL in place and so fails the build.
NTSTATUS ModuleGraphBuilder::BuildSidModules(const QvConfiguration& configuration)
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "ModuleGraphBuilder::BuildSidModules: entry");
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    if (sidFactory_) {
        status =
            ForEachEntryOfSubstage(configuration, SubstageGuid(Substage::SpeakerId), [&](const QvConfigEntry& entry) {
                const GUID phrase = PhraseOf(entry);
                // Unique per phrase, since the wake-word stage and the linking both take the first
                // module found for a phrase.
                if (FindSidModule(phrase) != nullptr) {
                    QV_TRACE(TRACE_LEVEL_ERROR, "ModuleGraphBuilder::BuildSidModules: phrase %!GUID! given twice",
                             phrase);
                    return STATUS_INVALID_PARAMETER;
                }
                std::unique_ptr<SidModule> module;
                const NTSTATUS created = sidFactory_->Create(entry, waiter_.get(), configuration.Formats, &module);
                if (NT_SUCCESS(created)) {
                    sidModules_.push_back(std::move(module));
                }
                return created;
            });
        // Speaker identification is optional.
        if (status == STATUS_ENTRYPOINT_NOT_FOUND) {
            status = STATUS_SUCCESS;
        }
    }
    QV_TRACE(TRACE_LEVEL_INFORMATION, "ModuleGraphBuilder::BuildSidModules: status 0x%08X, %llu modules", status,
             static_cast<unsigned long long>(sidModules_.size()));
    return status;
}

// Makes one wake-word module per container entry, keyed by phrase. As with preprocessing, having
// no entry at all is a failure.
NTSTATUS ModuleGraphBuilder::BuildWweModules(const QvConfiguration& configuration)
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "ModuleGraphBuilder::BuildWweModules: entry");
    const NTSTATUS status = ForEachEntryOfSubstage(
        configuration, SubstageGuid(Substage::WakeWordContainer), [&](const QvConfigEntry& entry) {
            const GUID phrase = PhraseOf(entry);
            if (FindWweModule(phrase) != nullptr) {
                QV_TRACE(TRACE_LEVEL_ERROR, "ModuleGraphBuilder::BuildWweModules: phrase %!GUID! given twice",
                         phrase);
                return STATUS_INVALID_PARAMETER;
            }
            // A phrase with speaker identification reports through it.
            SidModule* sid = FindSidModule(phrase);
            // The cast gives both branches of the conditional a common type. The sink is a plain
            // pointer, so a speaker-identification module must live longer than the wake-word
            // module that reports to it.
            IVerifyStatusSink* sink = sid != nullptr ? static_cast<IVerifyStatusSink*>(sid) : waiter_.get();
            std::unique_ptr<IWweModule> module;
            const NTSTATUS created = wweFactory_->Create(entry, sink, configuration.Formats, &module);
            if (NT_SUCCESS(created)) {
                wweModules_.push_back(std::move(module));
            }
            return created;
        });
    QV_TRACE(TRACE_LEVEL_INFORMATION, "ModuleGraphBuilder::BuildWweModules: status 0x%08X, %llu modules", status,
             static_cast<unsigned long long>(wweModules_.size()));
    return status;
}

// Each link marker names a phrase and a vendor, and connects the modules of that phrase to the
// preprocessing module of that vendor. Several phrases may name the same vendor; each then adds
// its own listener there. With no marker at all the build fails.
NTSTATUS ModuleGraphBuilder::LinkModules(const QvConfiguration& configuration)
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "ModuleGraphBuilder::LinkModules: entry");
    // Phrases linked so far. The list serves twice: to refuse a second marker for a phrase, which
    // would add a second listener and notify its module twice, and to find wake-word modules that
    // no marker mentioned.
    std::vector<GUID> linked;
    NTSTATUS status =
        ForEachEntryOfSubstage(configuration, SubstageGuid(Substage::LinkMarker), [&](const QvConfigEntry& entry) {
            const GUID phrase = PhraseOf(entry);
            const GUID vendor = VendorOf(entry);
            if (std::find(linked.begin(), linked.end(), phrase) != linked.end()) {
                QV_TRACE(TRACE_LEVEL_ERROR, "ModuleGraphBuilder::LinkModules: phrase %!GUID! linked twice", phrase);
                return STATUS_INVALID_PARAMETER;
            }
            PpModule* ppModule = FindPpModule(vendor);
            if (ppModule == nullptr) {
                QV_TRACE(TRACE_LEVEL_ERROR, "ModuleGraphBuilder::LinkModules: no preprocessing module %!GUID!",
                         vendor);
                return STATUS_UNSUCCESSFUL;
            }
            IWweModule* wwe = FindWweModule(phrase);
            if (wwe == nullptr) {
                QV_TRACE(TRACE_LEVEL_ERROR, "ModuleGraphBuilder::LinkModules: no wake-word module %!GUID!", phrase);
                return STATUS_UNSUCCESSFUL;
            }
            if (!Connect(wwe, ppModule)) {
                return STATUS_UNSUCCESSFUL;
            }
            // Having no speaker-identification module is normal here, unlike the two lookups
            // above. When there is one, it is given the same pair of rings as the wake-word
            // module.
            SidModule* sid = FindSidModule(phrase);
            if (sid != nullptr && !Connect(sid, ppModule)) {
                return STATUS_UNSUCCESSFUL;
            }
            // Only the wake-word module is told of new data.
            ppModule->AddListener([wwe](bool last) { wwe->NotifyDataAvailable(last); });
            linked.push_back(phrase);
            return STATUS_SUCCESS;
        });
    // An unlinked wake-word module would have no rings and would not hear of new data. With
    // modules for phrases X and Y but a marker for X only, the search fails for Y and so does the
    // build.
    if (NT_SUCCESS(status)) {
        for (const auto& module : wweModules_) {
            if (std::find(linked.begin(), linked.end(), module->GetModuleId()) == linked.end()) {
                QV_TRACE(TRACE_LEVEL_ERROR, "ModuleGraphBuilder::LinkModules: wake-word module %!GUID! is not linked",
                         module->GetModuleId());
                return STATUS_UNSUCCESSFUL;
            }
        }
    }
    QV_TRACE(TRACE_LEVEL_INFORMATION, "ModuleGraphBuilder::LinkModules: status 0x%08X", status);
    return status;
}

// Gives the module the shared reference ring and the output ring of its preprocessing module. If
// either is missing, SetBuffers is not called and the result is false. Both arguments have the
// same type, so the compiler would not notice if their order, reference first, were swapped.
bool ModuleGraphBuilder::Connect(IDataProcessingModule* module, PpModule* ppModule)
{
    ICircularBuffer* reference = referenceBuffer_->GetBuffer();
    ICircularBuffer* primary = ppModule->GetBuffer();
    if (reference != nullptr && primary != nullptr && module->SetBuffers(reference, primary)) {
        return true;
    }
    QV_TRACE(TRACE_LEVEL_ERROR, "ModuleGraphBuilder::Connect: rings %p and %p refused by module %!GUID!", reference,
             primary, module->GetModuleId());
    return false;
}

// Returns a borrowed pointer, or nullptr when no module has this vendor. The search covers only
// modules still held by this builder, so it is of use between BuildPpModules and the handover in
// BuildGraph.
PpModule* ModuleGraphBuilder::FindPpModule(const GUID& vendor) const
{
    for (const auto& module : ppModules_) {
        if (module->GetModuleId() == vendor) {
            return module.get();
        }
    }
    return nullptr;
}

IWweModule* ModuleGraphBuilder::FindWweModule(const GUID& phrase) const
{
    for (const auto& module : wweModules_) {
        if (module->GetModuleId() == phrase) {
            return module.get();
        }
    }
    return nullptr;
}

// A nullptr result means that the phrase has no speaker identification, which callers accept as a
// valid case.
SidModule* ModuleGraphBuilder::FindSidModule(const GUID& phrase) const
{
    for (const auto& module : sidModules_) {
        if (module->GetModuleId() == phrase) {
            return module.get();
        }
    }
    return nullptr;
}

// Drops the modules of an unfinished graph. After a successful build the vectors are already
// empty, so the modules of the running pipeline are not touched.
void ModuleGraphBuilder::ClearModules()
{
    // Has to come before the vectors are cleared, because the phrase ids are read from the modules
    // themselves.
    for (const auto& module : wweModules_) {
        waiter_->RemoveKeyPhrase(module->GetModuleId());
    }
    referenceBuffer_->RemoveListener(GUID_NULL);
    // Preprocessing modules go first because their listeners hold plain pointers to wake-word
    // modules; in this order no listener is left that could call a destroyed one.
    ppModules_.clear();
    wweModules_.clear();
    sidModules_.clear();
}
