#pragma once
// Shared helpers of the diagnostics tests: entries of one level, a dump
// format, settings whose two diagnostics switches a test sets, and
// file helpers for the dumps.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/diagnostics/i_dump_writer.h"
#include "core/diagnostics/null_dump_writer.h"
#include "foundation/default_settings_provider.h"
#include "platform/types.h"
#include "tests/foundation/captured_logger.h"

namespace diagnostics_tests {

using foundation_tests::CapturedLogger;
using foundation_tests::LoggedEntry;

// Entries of one level only: the file writers log their own progress too.
inline std::vector<LoggedEntry> EntriesOfLevel(const CapturedLogger& logger, uint32_t level)
{
    std::vector<LoggedEntry> entries;
    for (const LoggedEntry& entry : logger.Entries()) {
        if (entry.level == level) {
            entries.push_back(entry);
        }
    }
    return entries;
}

inline tWAVEFORMATEX Mono16k()
{
    tWAVEFORMATEX format{};
    format.nChannels = 1;
    format.nSamplesPerSec = 16000;
    format.wBitsPerSample = 16;
    return format;
}

inline bool IsNullDumpWriter(const std::unique_ptr<IDumpWriter>& writer)
{
    return dynamic_cast<NullDumpWriter*>(writer.get()) != nullptr;
}

class SwitchableSettings : public DefaultSettingsProvider {
public:
    bool GetLogKpdStatistics() override { return logKpdStatistics; }
    bool GetEnablePerformanceLogger() override { return enablePerformanceLogger; }

    bool logKpdStatistics = false;
    bool enablePerformanceLogger = false;
};

inline std::vector<uint8_t> ReadBytes(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline std::vector<std::filesystem::path> FilesIn(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        files.push_back(entry.path());
    }
    return files;
}

} // namespace diagnostics_tests
