#include "core/diagnostics/wav_dump_writer_factory.h"

#include "core/diagnostics/null_dump_writer.h"
#include "core/diagnostics/wav_dump_writer.h"
#include "platform/dll_loading.h"
#include "platform/software_tracing.h"

QV_TRACE_FILE();

WavDumpWriterFactory::WavDumpWriterFactory(IFileWriterFactory* fileWriters, const std::string& folder)
    : m_folder(folder), m_fileWriterFactory(fileWriters)
{
    if (m_folder.empty()) {
        QV_TRACE(TRACE_LEVEL_ERROR, "WavDumpWriterFactory::WavDumpWriterFactory: no dump folder, last error %u",
                 GetLastError());
    }
    QV_TRACE(TRACE_LEVEL_INFORMATION, "WavDumpWriterFactory::WavDumpWriterFactory: dump folder %s", m_folder);
}

void WavDumpWriterFactory::OnVerifyDone() {}

void WavDumpWriterFactory::OnNewSession() {}

void WavDumpWriterFactory::SetSessionId(uint64_t session)
{
    m_session = session;
}

void WavDumpWriterFactory::SetFlags(uint8_t flags)
{
    const uint8_t enabled = flags & 1u;
    m_enabled.store(enabled, std::memory_order_relaxed);
    QV_TRACE(TRACE_LEVEL_INFORMATION, "WavDumpWriterFactory::SetFlags: %s", enabled != 0 ? "enabled." : "disabled.");
}

std::unique_ptr<IDumpWriter> WavDumpWriterFactory::CreateDumpWriter(const tWAVEFORMATEX* format,
                                                                    const std::string& name)
{
    if (m_enabled.load(std::memory_order_relaxed) == 0 || m_folder.empty()) {
        return std::make_unique<NullDumpWriter>();
    }
    std::lock_guard<std::mutex> lock(m_createLock);
    return std::make_unique<WavDumpWriter>(m_folder, format, name, m_fileWriterFactory, &m_createLock);
}
