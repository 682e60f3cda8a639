/*
 * Builds the object graph behind the exports and the device queue and runs every operation on it
 * under one lock. Initialize constructs the graph through BuildGraph and sets the initialised flag
 * only when all of it stands. The operations test that flag and forward to the controller; without
 * it they answer STATUS_UNSUCCESSFUL, except Reset, which answers success. Cleanup frees the
 * controller and then three objects it points to, but leaves the logger, the sinks, the hub and
 * the MD5 calculator to ReleaseAll, called by the next Initialize or the destructor.
 */
#include "host/verification_manager.h"

#include <cstring>
#include <exception>
#include <string>
#include <utility>

#include "core/buffers/circular_buffer.h"
#include "core/buffers/circular_buffer_factory.h"
#include "core/buffers/verify_data_parser_factory.h"
#include "core/config/config_record_validator.h"
#include "core/config/wov_configuration_parser.h"
#include "core/config/wov_configuration_store.h"
#include "core/control/qv_control.h"
#include "core/diagnostics/kpd_statistics_factory.h"
#include "core/parameters/parameter_handler_factory.h"
#include "core/parameters/parameter_handler_registry.h"
#include "core/pipeline/module_graph_builder.h"
#include "core/preprocessing/pp_module_factory.h"
#include "core/preprocessing/topology_file_loader.h"
#include "core/reference/bit_depth_converter.h"
#include "core/reference/reference_buffer.h"
#include "core/reference/signal_level_detector.h"
#include "core/results/verification_result_waiter.h"
#include "core/speakerid/speaker_id_module_factory.h"
#include "core/wakeword/wwe_module_factory.h"
#include "foundation/create_settings_provider.h"
#include "foundation/module_logger_factory.h"
#include "foundation/file_log_sink.h"
#include "foundation/log_entry_factory.h"
#include "foundation/log_level.h"
#include "foundation/wpp_log_sink.h"
#include "platform/environment.h"
#include "platform/software_tracing.h"
#include "platform/text.h"

QV_TRACE_FILE();

namespace {

constexpr DWORD kTempPathCapacity = 260;

// The graph's fixed shape: 16-bit output samples, preprocessing in 10-ms
// chunks, 160 reference samples per chunk, and the silence threshold.
constexpr uint8_t kOutputSampleBytes = 2;
constexpr uint8_t kPreprocessingChunk10ms = 1;
// At 10 ms a chunk, 100 chunks a second, this makes 16,000 reference samples per second.
constexpr uint32_t kReferenceSamplesPerChunk = 160;
constexpr float kSilenceThreshold = 0.001f;

// The statistics file: "kpdStatistics.txt" in the expanded "%temp%", or at the
// root when the expansion fails or does not fit.
std::wstring StatisticsFilePath()
{
    char expanded[kTempPathCapacity] = {};
    const DWORD needed = ExpandEnvironmentStringsA("%temp%", expanded, kTempPathCapacity);
    // The call returns the length it needs with the terminator, or 0 on failure. A seven-character
    // directory gives 8 and is taken; 261 would mean that the buffer was too small, and its
    // content is not used.
    std::string path = needed >= 1 && needed <= kTempPathCapacity ? std::string(expanded) : std::string();
    path += platform::kPathSeparatorA;
    path += "kpdStatistics.txt";

    // The first call only measures. A length of -1 makes it count the terminator too: the 17
    // characters of the file name alone would give 18.
    const int count = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
    if (count <= 0) {
        return std::wstring();
    }
    std::wstring wide(static_cast<size_t>(count), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(), count);
    // Drops the terminator that the conversion wrote, as the string keeps its own; otherwise the
    // path would end in an embedded null character.
    wide.resize(static_cast<size_t>(count - 1));
    return wide;
}

} // namespace

VerificationManager& GetVerificationManager()
{
    // Constructed before any export or framework callback can run (nothing in
    // its construction allocates or traces) and destroyed at unload.
    static VerificationManager manager;
    return manager;
}

VerificationManager::~VerificationManager()
{
    // No lock is taken here, so no operation may still be running when the manager is destroyed.
    ReleaseAll();
}

// Works on a complete graph, on one that a failed build left half made and on what Cleanup leaves,
// because resetting an empty pointer does nothing.
void VerificationManager::ReleaseAll() noexcept
{
    // The pipeline's dump writers close through the hub's file writers, and
    // every object logs through the logger: controller first, logger late,
    // the sinks last.
    controller_.reset();
    keyPhraseTracker_.reset();
    circularBufferFactory_.reset();
    settings_.reset();
    diagnosticsHub_.reset();
    md5Calc_.reset();
    logger_.reset();
    // The logger holds plain pointers to these sinks, so they may go only once it is gone.
    for (auto& sink : sinks_) {
        sink.reset();
    }
    sinks_.clear();
}

void VerificationManager::Initialize(std::unique_ptr<PreprocessingWrapperFactory> ppWrappers,
                                     std::unique_ptr<WweDllTable> wweDlls)
{
    // Every public operation takes this same lock, and a std::mutex cannot be taken twice by one
    // thread: no operation may call another from inside. While one runs, the others wait, however
    // long it takes.
    const std::lock_guard<std::mutex> guard(operationLock_);
    QV_TRACE(TRACE_LEVEL_INFORMATION, "VerificationManager::Initialize: entry");
    // On a manager that is already initialised the call changes nothing, and the factories passed
    // in are destroyed with the arguments.
    if (!initialized_) {
        // Removes what a failed build or Cleanup left. BuildGraph appends to sinks_, so without
        // this a second build would find the two old sinks and end up with four.
        ReleaseAll();
        try {
            BuildGraph(ppWrappers, wweDlls);
            // Reached only when BuildGraph has not thrown, so a set flag means that controller_ is
            // not null.
            initialized_ = true;
        } catch (const std::exception& error) {
            // Initialize has no result, so a failure shows only in the trace and in later
            // operations. Whatever was already built stays in the fields until the next
            // ReleaseAll.
            QV_TRACE(TRACE_LEVEL_INFORMATION, "VerificationManager::Initialize: failed: %s", error.what());
        } catch (const NTSTATUS status) {
            QV_TRACE(TRACE_LEVEL_INFORMATION, "VerificationManager::Initialize: failed with status 0x%08X", status);
        } catch (...) {
            QV_TRACE(TRACE_LEVEL_INFORMATION, "VerificationManager::Initialize: failed with an unknown exception");
        }
    }
    QV_TRACE(TRACE_LEVEL_INFORMATION, "VerificationManager::Initialize: exit %s", initialized_ ? "true" : "false");
}

// The factories come by reference so that an empty one can be filled with the default before it
// moves into the graph. Many objects receive plain pointers to others, so each must be built after
// those it points to and released before them.
void VerificationManager::BuildGraph(std::unique_ptr<PreprocessingWrapperFactory>& ppWrappers,
                                     std::unique_ptr<WweDllTable>& wweDlls)
{
    // Manager-owned objects go into their fields as soon as they stand; the
    // others are held here until their owner is built.
    logger_ = std::make_unique<OZLLogger::Logger>(std::make_unique<LogEntryFactory>(), nullptr);
    // The manager owns the sinks; the logger is only lent their addresses in the loop below.
    sinks_.push_back(std::make_unique<WppLogSink>());
    sinks_.push_back(std::make_unique<FileLogSink>(StatisticsFilePath(), OZLLogger::kLogLevelStatistics));
    for (const auto& sink : sinks_) {
        logger_->AddSink(sink.get());
    }
    // Fills settings_, which must come before the waiter, the detector and the wake word factory,
    // as their timeouts and stability values are read from it.
    CreateSettingsProvider(logger_.get(), settings_);

    auto parser = std::make_unique<WovConfigurationParser>(std::make_unique<ConfigRecordValidator>(),
                                                           kOutputSampleBytes, kPreprocessingChunk10ms,
                                                           wovBufferSeconds_);
    // Kept in a field because the waiter has only a plain pointer to it, while the waiter itself
    // moves into the builder.
    keyPhraseTracker_ = std::make_unique<KeyPhraseTracker>();
    auto waiter = std::make_unique<VerificationResultWaiter>(
        keyPhraseTracker_.get(), static_cast<uint64_t>(settings_->GetProcessingTimeout()));

    auto detector = std::make_unique<SignalLevelDetector>(SignalLevel::Silence, kSilenceThreshold,
                                                          settings_->GetSilenceStability10ms(),
                                                          settings_->GetNonSilenceStability10ms());
    auto referenceRing = std::make_unique<CircularBuffer>(referenceRingCapacity_);
    auto converter = std::make_unique<BitDepthConverter>();
    // The reference buffer borrows the waiter. Its address stays valid when the waiter is later
    // moved into the builder, because moving a unique_ptr does not move the object.
    auto referenceBuffer = std::make_unique<ReferenceBuffer>(std::move(referenceRing), std::move(detector),
                                                             std::move(converter), waiter.get(),
                                                             kReferenceSamplesPerChunk);

    // Has to stand before the wake word, speaker and preprocessing factories, which all take its
    // file-writer factory.
    diagnosticsHub_ = std::make_unique<DiagnosticsHub>(logger_.get(), settings_.get());
    auto moduleLoggers = std::make_unique<SharedSrc::ModuleLoggerFactory>(logger_.get());
    // The exported Initialize passes empty pointers. The default is made here and not by the
    // caller because it needs the settings and the logger built above.
    if (!wweDlls) {
        wweDlls = std::make_unique<WweDllTable>(settings_.get(), logger_.get());
    }
    auto wweFactory = std::make_unique<WweModuleFactory>(std::move(wweDlls), moduleLoggers.get(),
                                                         settings_->GetSelfTriggerTimeout(),
                                                         diagnosticsHub_->GetFactory());
    auto sidFactory = std::make_unique<SpeakerIdModuleFactory>(logger_.get(), moduleLoggers.get(),
                                                               diagnosticsHub_->GetFactory());
    circularBufferFactory_ = std::make_unique<CircularBufferFactory>();
    // As with the wake word table, a default is made only when none was given, since its topology
    // loader needs the settings.
    if (!ppWrappers) {
        auto topologyLoader = std::make_unique<TopologyFileLoader>(settings_.get());
        ppWrappers = std::make_unique<PreprocessingWrapperFactory>(std::move(topologyLoader));
    }
    auto handlerFactory = std::make_unique<ParameterHandlerFactory>();
    auto ppFactory = std::make_unique<PpModuleFactory>(std::move(ppWrappers), std::move(handlerFactory),
                                                       circularBufferFactory_.get(), settings_.get(),
                                                       diagnosticsHub_->GetFactory());
    auto verifyDataParsers = std::make_unique<VerifyDataParserFactory>();
    auto statisticsFactory = std::make_unique<KpdStatisticsFactory>(logger_.get(), settings_.get());
    md5Calc_ = std::make_unique<MD5Calc>(logger_.get());

    // The builder takes over all the parts held in locals so far except the parser. The factory in
    // its first argument is only lent and stays in the manager's field.
    auto builder = std::make_unique<ModuleGraphBuilder>(
        circularBufferFactory_.get(), std::move(waiter), std::move(referenceBuffer), std::move(ppFactory),
        std::move(wweFactory), std::move(sidFactory), std::move(moduleLoggers), std::move(verifyDataParsers),
        std::move(statisticsFactory));
    // Takes the same three values as the parser above; a change to one must be made to both.
    auto store = std::make_unique<WovConfigurationStore>(kOutputSampleBytes, kPreprocessingChunk10ms,
                                                         wovBufferSeconds_);
    auto registry = std::make_unique<ParameterHandlerRegistry>();
    // Built last, since it takes the finished parser, builder, store and registry. The MD5
    // calculator and the hub are lent, so the controller has to be destroyed before them.
    controller_ = std::make_unique<QvControl>(std::move(parser), std::move(builder), std::move(store),
                                              std::move(registry), md5Calc_.get(), diagnosticsHub_.get());
}

void VerificationManager::Cleanup()
{
    // Waits for a running operation to end, so that the graph is not freed while it is in use.
    const std::lock_guard<std::mutex> guard(operationLock_);
    QV_TRACE(TRACE_LEVEL_INFORMATION, "VerificationManager::Cleanup: entry");
    // From here until the next successful Initialize, controller_ must not be used; the operations
    // see the cleared flag and stay away from it.
    initialized_ = false;
    // The graph the controller owns points to the other three.
    std::unique_ptr<IQvControl> controller = std::move(controller_);
    // A second Cleanup finds these fields already null and frees nothing.
    controller.reset();
    std::unique_ptr<KeyPhraseTracker> tracker = std::move(keyPhraseTracker_);
    tracker.reset();
    std::unique_ptr<ICircularBufferFactory> bufferFactory = std::move(circularBufferFactory_);
    bufferFactory.reset();
    std::unique_ptr<ISettingsProvider> settings = std::move(settings_);
    settings.reset();
    QV_TRACE(TRACE_LEVEL_INFORMATION, "VerificationManager::Cleanup: exit");
}

// Without a graph there is nothing to reset, so an uninitialised manager answers success.
NTSTATUS VerificationManager::Reset()
{
    const std::lock_guard<std::mutex> guard(operationLock_);
    QV_TRACE(TRACE_LEVEL_INFORMATION, "VerificationManager::Reset: entry");
    NTSTATUS status = STATUS_SUCCESS;
    // A reset has no failure to report, except that the device is busy: the
    // caller then knows that the capture was not reset.
    if (initialized_ && controller_->Reset() == STATUS_DEVICE_BUSY) {
        // Any other failure of the controller is dropped and the caller sees success.
        status = STATUS_DEVICE_BUSY;
    }
    QV_TRACE(TRACE_LEVEL_INFORMATION, "VerificationManager::Reset: exit");
    return status;
}

NTSTATUS VerificationManager::SetArmed(const uint8_t* record, uint64_t size)
{
    const std::lock_guard<std::mutex> guard(operationLock_);
    QV_TRACE(TRACE_LEVEL_INFORMATION, "VerificationManager::SetArmed: entry record %p size %llu", record,
             static_cast<unsigned long long>(size));
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    if (!initialized_) {
        status = STATUS_UNSUCCESSFUL;
    } else if (size < sizeof(SetArmedRecord)) {
        // The status names the second argument, the size. A record of 19 bytes is refused; one
        // longer than 20 is accepted and its extra bytes are ignored.
        status = STATUS_INVALID_PARAMETER_2;
    } else {
        uint32_t arm = 0;
        // Copied out because the record may start at any address. The size test above guarantees
        // that these bytes are there.
        std::memcpy(&arm, record + offsetof(SetArmedRecord, Arm), sizeof(arm));
        // The controller gets its own copy of the 20 bytes it may read.
        SetArmedRecord copy;
        std::memcpy(&copy, record, sizeof(copy));
        // Any value but 0 arms, so 1 and 7 act alike. The copy lives on this stack, so the pointer
        // is good only for the duration of the call.
        status = arm != 0 ? controller_->Arm(&copy) : controller_->Disarm(&copy);
    }
    QV_TRACE(TRACE_LEVEL_INFORMATION, "VerificationManager::SetArmed: exit status 0x%08X", status);
    return status;
}

// Defines one configuration method. The single name serves as the manager's method, the
// controller's method and the trace text, so it must exist in both classes. The data goes on
// unexamined, and the flag is tested before the controller is touched because controller_ is null
// after Cleanup.
#define QV_FORWARD_CONFIGURATION(method)                                                                    \
    NTSTATUS VerificationManager::method(const uint8_t* data, uint64_t size)                                \
    {                                                                                                       \
        const std::lock_guard<std::mutex> guard(operationLock_);                                            \
        QV_TRACE(TRACE_LEVEL_INFORMATION, "VerificationManager::" #method ": entry size %llu",              \
                 static_cast<unsigned long long>(size));                                                    \
        const NTSTATUS status = initialized_ ? controller_->method(data, size) : STATUS_UNSUCCESSFUL;       \
        QV_TRACE(TRACE_LEVEL_INFORMATION, "VerificationManager::" #method ": exit status 0x%08X", status); \
        return status;                                                                                      \
    }

QV_FORWARD_CONFIGURATION(UpdateQvConfiguration)
QV_FORWARD_CONFIGURATION(UpdateMicGeoConfiguration)
QV_FORWARD_CONFIGURATION(UpdatePPConfiguration)
QV_FORWARD_CONFIGURATION(UpdateReferenceWovConfiguration)
QV_FORWARD_CONFIGURATION(UpdateWovConfiguration)

#undef QV_FORWARD_CONFIGURATION

NTSTATUS VerificationManager::Verify(const uint8_t* input, uint64_t inputSize, uint8_t* output, uint64_t outputSize,
                                     uint64_t* bytesReturned)
{
    // Held for the whole controller call, so other operations, Cleanup included, wait until this
    // one returns.
    const std::lock_guard<std::mutex> guard(operationLock_);
    QV_TRACE(TRACE_LEVEL_INFORMATION, "VerificationManager::Verify: entry");
    // When not initialised, neither the output nor bytesReturned is written; the device queue then
    // reports the 0 it had preset.
    const NTSTATUS status = initialized_ ? controller_->Verify(input, inputSize, output, outputSize, bytesReturned)
                                         : STATUS_UNSUCCESSFUL;
    QV_TRACE(TRACE_LEVEL_INFORMATION, "VerificationManager::Verify: exit status 0x%08X", status);
    return status;
}

NTSTATUS VerificationManager::VerifyWithoutInput(uint8_t* output, uint64_t outputSize, uint64_t* bytesReturned)
{
    const std::lock_guard<std::mutex> guard(operationLock_);
    QV_TRACE(TRACE_LEVEL_INFORMATION, "VerificationManager::VerifyWithoutInput: entry");
    // Uses the same controller method as Verify, with null and 0 standing for the missing input.
    const NTSTATUS status =
        initialized_ ? controller_->Verify(nullptr, 0, output, outputSize, bytesReturned) : STATUS_UNSUCCESSFUL;
    QV_TRACE(TRACE_LEVEL_INFORMATION, "VerificationManager::VerifyWithoutInput: exit status 0x%08X", status);
    return status;
}

NTSTATUS VerificationManager::GetParameter(const uint8_t* request, uint64_t requestSize, uint8_t* reply,
                                           uint64_t replySize, uint64_t* bytesReturned)
{
    const std::lock_guard<std::mutex> guard(operationLock_);
    QV_TRACE(TRACE_LEVEL_INFORMATION,
             "VerificationManager::GetParameter: entry request %p size %llu reply %p size %llu", request,
             static_cast<unsigned long long>(requestSize), reply, static_cast<unsigned long long>(replySize));
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    uint64_t returned = 0;
    if (initialized_) {
        status = controller_->GetParameter(request, requestSize, reply, replySize, bytesReturned);
        // Read after the call and used only for the exit trace; the null test protects this read
        // alone, as the pointer has already gone to the controller.
        returned = bytesReturned != nullptr ? *bytesReturned : 0;
    }
    QV_TRACE(TRACE_LEVEL_INFORMATION, "VerificationManager::GetParameter: exit bytes %llu status 0x%08X",
             static_cast<unsigned long long>(returned), status);
    return status;
}
