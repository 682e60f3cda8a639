#pragma once
// Hands out the dump writers and performance loggers of the diagnostics.
#include <memory>
#include <string>

#include "core/diagnostics/i_dump_writer.h"
#include "platform/types.h"

class PerformanceLogger;

class IDiagnosticsFactory {
public:
    virtual ~IDiagnosticsFactory() = default;
    // Never empty: a NullDumpWriter while WAV dumps are off.
    virtual std::unique_ptr<IDumpWriter> CreateDumpWriter(const tWAVEFORMATEX* format, const std::string& name) = 0;
    // One logger per GUID for the life of the factory, shared by every caller.
    virtual std::shared_ptr<PerformanceLogger> GetPerformanceLogger(const GUID& id) = 0;
};
