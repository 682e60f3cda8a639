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
    if (count < 1 || count > DiagnosticsHub::kFolderCapacity) {
        return std::string();
    }
    return std::string(buffer);
}

constexpr uint8_t kOwnPerformanceFlag = 4;

} // namespace

DiagnosticsHub::DiagnosticsHub(OZLLogger::ILogger* logger, ISettingsProvider* settings)
    : m_logger(logger), m_fileWriterFactory(std::make_unique<FileWriterFactory>(logger))
{
    m_wavFactory = std::make_unique<WavDumpWriterFactory>(m_fileWriterFactory.get(), TemporaryFolder());
    m_perfFactory = std::make_unique<PerformanceLoggerFactory>(logger);
    m_components = {m_wavFactory.get(), m_perfFactory.get()};
    m_ownFlags = settings->GetEnablePerformanceLogger() ? kOwnPerformanceFlag : 0;
    SetFlags(m_ownFlags);
}

DiagnosticsHub::~DiagnosticsHub() = default;

IDiagnosticsFactory* DiagnosticsHub::GetFactory()
{
    return this;
}

void DiagnosticsHub::OnVerifyDone()
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "DiagnosticsHub::OnVerifyDone: entry, session %llu", m_session);
    for (IDiagnosticsComponent* component : m_components) {
        component->OnVerifyDone();
    }
    QV_TRACE(TRACE_LEVEL_INFORMATION, "DiagnosticsHub::OnVerifyDone: exit");
}

void DiagnosticsHub::NewSession()
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "DiagnosticsHub::NewSession: entry, session %llu", m_session);
    ++m_session;
    for (IDiagnosticsComponent* component : m_components) {
        component->OnVerifyDone();
        component->OnNewSession();
        component->SetSessionId(m_session);
    }
    QV_TRACE(TRACE_LEVEL_INFORMATION, "DiagnosticsHub::NewSession: exit, session %llu", m_session);
}

void DiagnosticsHub::SetFlags(uint8_t flags)
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "DiagnosticsHub::SetFlags: flags 0x%02X, own flags 0x%02X, session %llu",
             static_cast<unsigned>(flags), static_cast<unsigned>(m_ownFlags), m_session);
    const uint8_t effective = flags | m_ownFlags;
    for (IDiagnosticsComponent* component : m_components) {
        component->SetFlags(effective);
    }
}

std::unique_ptr<IDumpWriter> DiagnosticsHub::CreateDumpWriter(const tWAVEFORMATEX* format, const std::string& name)
{
    return m_wavFactory->CreateDumpWriter(format, name);
}

std::shared_ptr<PerformanceLogger> DiagnosticsHub::GetPerformanceLogger(const GUID& id)
{
    return m_perfFactory->GetLogger(id);
}
