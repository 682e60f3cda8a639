/*
 * Decides for each requested dump whether its audio goes to a file or is dropped. SetFlags stores
 * the switch in an atomic that CreateDumpWriter reads before taking the mutex, so a change affects
 * only writers created later. Real writers keep the address of createLock_ and take it again in
 * their destructors, so this factory must outlive them.
 */
#include "core/diagnostics/wav_dump_writer_factory.h"

#include "core/diagnostics/null_dump_writer.h"
#include "core/diagnostics/wav_dump_writer.h"
#include "platform/dll_loading.h"
#include "platform/software_tracing.h"

QV_TRACE_FILE();

WavDumpWriterFactory::WavDumpWriterFactory(IFileWriterFactory* fileWriters, const std::string& folder)
    : folder_(folder), fileWriterFactory_(fileWriters)
{
    if (folder_.empty()) {
        QV_TRACE(TRACE_LEVEL_ERROR, "WavDumpWriterFactory::WavDumpWriterFactory: no dump folder, last error %u",
                 GetLastError());
    }
    QV_TRACE(TRACE_LEVEL_INFORMATION, "WavDumpWriterFactory::WavDumpWriterFactory: dump folder %s", folder_);
}

void WavDumpWriterFactory::OnVerifyDone() {}

void WavDumpWriterFactory::OnNewSession() {}

void WavDumpWriterFactory::SetSessionId(uint64_t session)
{
    session_ = session;
}

void WavDumpWriterFactory::SetFlags(uint8_t flags)
{
    // Flags of 3 turn dumps on and 6 turns them off, since 6 has bit 0 clear.
    const uint8_t enabled = flags & 1u;
    enabled_.store(enabled, std::memory_order_relaxed);
    QV_TRACE(TRACE_LEVEL_INFORMATION, "WavDumpWriterFactory::SetFlags: %s", enabled != 0 ? "enabled." : "disabled.");
}

std::unique_ptr<IDumpWriter> WavDumpWriterFactory::CreateDumpWriter(const tWAVEFORMATEX* format,
                                                                    const std::string& name)
{
    if (enabled_.load(std::memory_order_relaxed) == 0 || folder_.empty()) {
        return std::make_unique<NullDumpWriter>();
    }
    std::lock_guard<std::mutex> lock(createLock_);
    return std::make_unique<WavDumpWriter>(folder_, format, name, fileWriterFactory_, &createLock_);
}
