// quorane_framework_host [--registry FILE] [--trace LEVEL[:FLAGS]]
//
// Loads QuoraneDrv.dll from the output folder as a driver, adds and starts
// its device, asks it for its interface version and removes it again: a run
// of the driver host a person can watch. --registry loads a registry editor
// file into the process's registry first (the driver's parameters, the audio
// DSP driver's interface with its engine map); --trace prints the driver's
// trace messages of that level and those flags (all flags when none are
// given; bit 1 is the preprocessing library's own log) to standard error.
// QUORANE_OUTPUT_DIR names the output folder; without it, the program's own
// folder's "../out" is used.
#include <CLI/CLI.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "host/trace_session.h"
#include "platform/event_tracing.h"
#include "quorane/quorane.h"
#include "tests/fixtures/output_folder.h"
#include "tools/framework_host/framework_host.h"

namespace {

struct TraceSetting {
    UCHAR level = 0;
    ULONG flags = 0xFFFFFFFFu;
};

// LEVEL[:FLAGS]: a level of 0 to 255, flags in decimal or 0x hex.
std::optional<TraceSetting> ParseTraceSetting(const std::string& text)
{
    TraceSetting setting;
    const size_t colon = text.find(':');
    try {
        size_t used = 0;
        const std::string level = text.substr(0, colon);
        const unsigned long value = std::stoul(level, &used, 10);
        if (used != level.size() || value > 255) {
            return std::nullopt;
        }
        setting.level = static_cast<UCHAR>(value);
        if (colon != std::string::npos) {
            const std::string flags = text.substr(colon + 1);
            const unsigned long long bits = std::stoull(flags, &used, 0);
            if (used != flags.size() || bits > 0xFFFFFFFFull) {
                return std::nullopt;
            }
            setting.flags = static_cast<ULONG>(bits);
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return setting;
}

// Prints each of the driver's messages as one line to standard error.
class TracePrinter final : public platform::ITraceConsumer {
public:
    void OnTraceMessage(const platform::TraceRecord& record) override
    {
        const std::string line = "trace: " + record.Text() + "\n";
        std::fputs(line.c_str(), stderr);
    }
};

} // namespace

int main(int argc, char** argv)
{
    CLI::App app{"Loads QuoraneDrv.dll as a driver, starts its device and asks it for its interface version."};
    std::string registryFile;
    std::string trace;
    app.add_option("--registry", registryFile, "registry editor file loaded before the driver")->check(CLI::ExistingFile);
    app.add_option("--trace", trace, "print the driver's trace messages: LEVEL[:FLAGS]");
    CLI11_PARSE(app, argc, argv);

    std::optional<TraceSetting> traceSetting;
    if (!trace.empty()) {
        traceSetting = ParseTraceSetting(trace);
        if (!traceSetting) {
            std::fprintf(stderr, "--trace: expected LEVEL[:FLAGS], a level of 0 to 255, got \"%s\"\n", trace.c_str());
            return 2;
        }
    }
    if (!registryFile.empty()) {
        std::string error;
        if (!framework_host::FrameworkHost::LoadRegistryFile(registryFile, error)) {
            std::fprintf(stderr, "%s: %s; nothing was loaded\n", registryFile.c_str(), error.c_str());
            return 2;
        }
    }
    TracePrinter printer;
    TRACEHANDLE traceSession = 0;
    if (traceSetting) {
        traceSession =
            platform::StartTraceConsumer(kQuoraneTraceControlGuid, traceSetting->level, traceSetting->flags, &printer);
    }

    int exitCode = 1;
    {
        framework_host::FrameworkHost host;
        NTSTATUS status = host.LoadDriverModule(fixtures::OutputFolder() / kQuoraneModuleName);
        if (!NT_SUCCESS(status)) {
            std::fprintf(stderr, "driver load failed: 0x%08X %s\n", static_cast<uint32_t>(status),
                         host.LoadError().c_str());
        } else if (status = host.AddDevice(); !NT_SUCCESS(status)) {
            std::fprintf(stderr, "device add failed: 0x%08X\n", static_cast<uint32_t>(status));
        } else {
            uint32_t version = 0;
            const framework_host::IoResult result =
                host.DeviceIoControl(IOCTL_QV_GET_VERSION, nullptr, 0, &version, sizeof(version));
            std::printf("GetVersion: status 0x%08X, %llu bytes, version 0x%08X\n",
                        static_cast<uint32_t>(result.status), static_cast<unsigned long long>(result.bytesReturned),
                        version);
            exitCode = NT_SUCCESS(result.status) ? 0 : 1;
        }
        host.UnloadDriver();
    }
    if (traceSession != 0) {
        platform::StopTraceConsumer(traceSession);
    }
    return exitCode;
}
