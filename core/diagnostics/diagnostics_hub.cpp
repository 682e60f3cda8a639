/*
 * Passes diagnostics events on to two components, the WAV dump factory and the performance logger
 * factory, and is itself the factory through which callers get dump writers and loggers. Verify
 * ends, new sessions and flag changes reach both components through components_, which holds plain
 * pointers to objects the hub owns. The hub adds its own flags from the settings to those of each
 * configuration.
 */
#include "core/diagnostics/diagnostics_hub.h"

#include "foundation/file_writer_factory.h"
#include "platform/environment.h"
#include "platform/software_tracing.h"

QV_TRACE_FILE();

namespace {

// The expanded temporary folder, or empty when it cannot be expanded into
// the folder capacity.
std::string TemporaryFolder()
{
    char buffer[DiagnosticsHub::kFolderCapacity] = {};
    const DWORD count = ExpandEnvironmentStringsA("%temp%", buffer, DiagnosticsHub::kFolderCapacity);
    // The call answers 0 on failure, otherwise the length with the terminator. With a capacity of
    // 260, a count of 260 still fits, while 261 means the buffer was too small.
    if (count < 1 || count > DiagnosticsHub::kFolderCapacity) {
        return std::string();
    }
    return std::string(buffer);
}

// Bit 2, the timing lines: 1 << 2 is 4.
constexpr uint8_t kOwnPerformanceFlag = 4;

} // namespace

DiagnosticsHub::DiagnosticsHub(OZLLogger::ILogger* logger, ISettingsProvider* settings)
    : logger_(logger), fileWriterFactory_(std::make_unique<FileWriterFactory>(logger))
{
    wavFactory_ = std::make_unique<WavDumpWriterFactory>(fileWriterFactory_.get(), TemporaryFolder());
    perfFactory_ = std::make_unique<PerformanceLoggerFactory>(logger);
    // Must be filled before SetFlags below, which would otherwise reach no component.
    components_ = {wavFactory_.get(), perfFactory_.get()};
    ownFlags_ = settings->GetEnablePerformanceLogger() ? kOwnPerformanceFlag : 0;
    SetFlags(ownFlags_);
}

DiagnosticsHub::~DiagnosticsHub() = default;

IDiagnosticsFactory* DiagnosticsHub::GetFactory()
{
    return this;
}

void DiagnosticsHub::OnVerifyDone()
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "DiagnosticsHub::OnVerifyDone: entry, session %llu", session_);
    for (IDiagnosticsComponent* component : components_) {
        component->OnVerifyDone();
    }
    QV_TRACE(TRACE_LEVEL_INFORMATION, "DiagnosticsHub::OnVerifyDone: exit");
}

void DiagnosticsHub::NewSession()
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "DiagnosticsHub::NewSession: entry, session %llu", session_);
    ++session_;
    for (IDiagnosticsComponent* component : components_) {
        // The number changes last, so whatever a component does in the first two calls still runs
        // under the old session. The count starts at 0, so the first number handed out is 1.
        component->OnVerifyDone();
        component->OnNewSession();
        component->SetSessionId(session_);
    }
    QV_TRACE(TRACE_LEVEL_INFORMATION, "DiagnosticsHub::NewSession: exit, session %llu", session_);
}

void DiagnosticsHub::SetFlags(uint8_t flags)
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "DiagnosticsHub::SetFlags: flags 0x%02X, own flags 0x%02X, session %llu",
             static_cast<unsigned>(flags), static_cast<unsigned>(ownFlags_), session_);
    // A configuration can add to the hub's own flags but not clear them: 0x01 with own 0x04 gives
    // 0x05, and 0x00 still leaves 0x04.
    const uint8_t effective = flags | ownFlags_;
    for (IDiagnosticsComponent* component : components_) {
        component->SetFlags(effective);
    }
}

std::unique_ptr<IDumpWriter> DiagnosticsHub::CreateDumpWriter(const tWAVEFORMATEX* format, const std::string& name)
{
    return wavFactory_->CreateDumpWriter(format, name);
}

std::shared_ptr<PerformanceLogger> DiagnosticsHub::GetPerformanceLogger(const GUID& id)
{
    return perfFactory_->GetLogger(id);
}
