#include "host/verification_manager.h"

#include <cstring>
#include <exception>
#include <string>
#include <utility>

#include "core/buffers/circular_buffer_factory.h"
#include "foundation/default_settings_provider.h"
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

// The statistics file: "kpdStatistics.txt" in the expanded "%temp%", or at the
// root when the expansion fails or does not fit.
std::wstring StatisticsFilePath()
{
    char expanded[kTempPathCapacity] = {};
    const DWORD needed = ExpandEnvironmentStringsA("%temp%", expanded, kTempPathCapacity);
    std::string path = needed >= 1 && needed <= kTempPathCapacity ? std::string(expanded) : std::string();
    path += platform::kPathSeparatorA;
    path += "kpdStatistics.txt";

    const int count = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
    if (count <= 0) {
        return std::wstring();
    }
    std::wstring wide(static_cast<size_t>(count), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(), count);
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
    ReleaseAll();
}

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
    logger_.reset();
    for (auto& sink : sinks_) {
        sink.reset();
    }
    sinks_.clear();
}

void VerificationManager::Initialize(std::unique_ptr<PreprocessingWrapperFactory> ppWrappers,
                                     std::unique_ptr<WweDllTable> wweDlls)
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "VerificationManager::Initialize: entry");
    if (!initialized_) {
        ReleaseAll();
        try {
            BuildGraph(ppWrappers, wweDlls);
            initialized_ = true;
        } catch (const std::exception& error) {
            QV_TRACE(TRACE_LEVEL_INFORMATION, "VerificationManager::Initialize: failed: %s", error.what());
        } catch (const NTSTATUS status) {
            QV_TRACE(TRACE_LEVEL_INFORMATION, "VerificationManager::Initialize: failed with status 0x%08X", status);
        } catch (...) {
            QV_TRACE(TRACE_LEVEL_INFORMATION, "VerificationManager::Initialize: failed with an unknown exception");
        }
    }
    QV_TRACE(TRACE_LEVEL_INFORMATION, "VerificationManager::Initialize: exit %s", initialized_ ? "true" : "false");
}

void VerificationManager::BuildGraph(std::unique_ptr<PreprocessingWrapperFactory>& /*ppWrappers*/,
                                     std::unique_ptr<WweDllTable>& /*wweDlls*/)
{
    logger_ = std::make_unique<OZLLogger::Logger>(std::make_unique<LogEntryFactory>(), nullptr);
    sinks_.push_back(std::make_unique<WppLogSink>());
    sinks_.push_back(std::make_unique<FileLogSink>(StatisticsFilePath(), OZLLogger::kLogLevelStatistics));
    for (const auto& sink : sinks_) {
        logger_->AddSink(sink.get());
    }
    settings_ = std::make_unique<DefaultSettingsProvider>();
    keyPhraseTracker_ = std::make_unique<KeyPhraseTracker>();
    diagnosticsHub_ = std::make_unique<DiagnosticsHub>(logger_.get(), settings_.get());
    circularBufferFactory_ = std::make_unique<CircularBufferFactory>();
    // The controller and the graph behind it come with the verification core.
    throw std::runtime_error("the controller is not part of this build");
}

void VerificationManager::Cleanup()
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "VerificationManager::Cleanup: entry");
    initialized_ = false;
    // The graph the controller owns points to the other three.
    std::unique_ptr<IQvControl> controller = std::move(controller_);
    controller.reset();
    std::unique_ptr<KeyPhraseTracker> tracker = std::move(keyPhraseTracker_);
    tracker.reset();
    std::unique_ptr<ICircularBufferFactory> bufferFactory = std::move(circularBufferFactory_);
    bufferFactory.reset();
    std::unique_ptr<ISettingsProvider> settings = std::move(settings_);
    settings.reset();
    QV_TRACE(TRACE_LEVEL_INFORMATION, "VerificationManager::Cleanup: exit");
}

void VerificationManager::Reset()
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "VerificationManager::Reset: entry");
    if (initialized_) {
        // A reset has no failure to report.
        (void)controller_->Reset();
    }
    QV_TRACE(TRACE_LEVEL_INFORMATION, "VerificationManager::Reset: exit");
}

NTSTATUS VerificationManager::SetArmed(const uint8_t* record, uint64_t size)
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "VerificationManager::SetArmed: entry record %p size %llu", record,
             static_cast<unsigned long long>(size));
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    if (!initialized_) {
        status = STATUS_UNSUCCESSFUL;
    } else if (size < sizeof(SetArmedRecord)) {
        status = STATUS_INVALID_PARAMETER_2;
    } else {
        uint32_t arm = 0;
        std::memcpy(&arm, record + offsetof(SetArmedRecord, Arm), sizeof(arm));
        // The controller gets its own copy of the 20 bytes it may read.
        SetArmedRecord copy;
        std::memcpy(&copy, record, sizeof(copy));
        status = arm != 0 ? controller_->Arm(&copy) : controller_->Disarm(&copy);
    }
    QV_TRACE(TRACE_LEVEL_INFORMATION, "VerificationManager::SetArmed: exit status 0x%08X", status);
    return status;
}

#define QV_FORWARD_CONFIGURATION(method)                                                                    \
    NTSTATUS VerificationManager::method(const uint8_t* data, uint64_t size)                                \
    {                                                                                                       \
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
    QV_TRACE(TRACE_LEVEL_INFORMATION, "VerificationManager::Verify: entry");
    const NTSTATUS status = initialized_ ? controller_->Verify(input, inputSize, output, outputSize, bytesReturned)
                                         : STATUS_UNSUCCESSFUL;
    QV_TRACE(TRACE_LEVEL_INFORMATION, "VerificationManager::Verify: exit status 0x%08X", status);
    return status;
}

NTSTATUS VerificationManager::VerifyWithoutInput(uint8_t* output, uint64_t outputSize, uint64_t* bytesReturned)
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "VerificationManager::VerifyWithoutInput: entry");
    const NTSTATUS status =
        initialized_ ? controller_->Verify(nullptr, 0, output, outputSize, bytesReturned) : STATUS_UNSUCCESSFUL;
    QV_TRACE(TRACE_LEVEL_INFORMATION, "VerificationManager::VerifyWithoutInput: exit status 0x%08X", status);
    return status;
}

NTSTATUS VerificationManager::GetParameter(const uint8_t* request, uint64_t requestSize, uint8_t* reply,
                                           uint64_t replySize, uint64_t* bytesReturned)
{
    QV_TRACE(TRACE_LEVEL_INFORMATION,
             "VerificationManager::GetParameter: entry request %p size %llu reply %p size %llu", request,
             static_cast<unsigned long long>(requestSize), reply, static_cast<unsigned long long>(replySize));
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    uint64_t returned = 0;
    if (initialized_) {
        status = controller_->GetParameter(request, requestSize, reply, replySize, bytesReturned);
        returned = bytesReturned != nullptr ? *bytesReturned : 0;
    }
    QV_TRACE(TRACE_LEVEL_INFORMATION, "VerificationManager::GetParameter: exit bytes %llu status 0x%08X",
             static_cast<unsigned long long>(returned), status);
    return status;
}
