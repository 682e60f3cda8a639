#pragma once
// Makes the WAV dump writers: real ones in the dump folder while dumps are
// on, null ones otherwise. Dump writers are asked for from several threads at
// once (the Verify thread, buffer-module tasks, wake-word workers).
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/diagnostics/i_diagnostics_component.h"
#include "core/diagnostics/i_dump_writer.h"
#include "foundation/i_file_writer_factory.h"
#include "platform/types.h"

class WavDumpWriterFactory : public IDiagnosticsComponent {
public:
    // folder may be empty (no temporary folder): then every dump is a null one.
    WavDumpWriterFactory(IFileWriterFactory* fileWriters, const std::string& folder);

    WavDumpWriterFactory(const WavDumpWriterFactory&) = delete;
    WavDumpWriterFactory& operator=(const WavDumpWriterFactory&) = delete;

    void OnVerifyDone() override;
    void OnNewSession() override;
    void SetSessionId(uint64_t session) override;
    // Dumps on exactly when bit 0 is set.
    void SetFlags(uint8_t flags) override;
    // Never empty.
    virtual std::unique_ptr<IDumpWriter> CreateDumpWriter(const tWAVEFORMATEX* format, const std::string& name);

private:
    const std::string folder_;
    std::atomic<uint8_t> enabled_{0};
    uint64_t session_ = 0;
    IFileWriterFactory* const fileWriterFactory_;
    // The file-writer factory serves one thread at a time: held while a dump
    // is made and while one closes.
    std::mutex createLock_;
};
