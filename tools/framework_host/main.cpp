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
// folder's "../out" is used. Exit codes follow the tools' one scheme
// (tool_common::ExitCode): 2 for the command line, 4 for a registry file that
// cannot be read or is refused, 6 when the driver does not load or start, 7
// when it answers the request with a failure status, 1 for the program's own
// failure.
#include <CLI/CLI.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <new>
#include <optional>
#include <string>

#include "host/trace_session.h"
#include "platform/event_tracing.h"
#include "quorane/quorane.h"
#include "tests/fixtures/output_folder.h"
#include "tools/common/command_line.h"
#include "tools/common/tool_exit_code.h"
#include "tools/common/trace_printer.h"
#include "tools/common/trace_setting.h"
#include "tools/framework_host/framework_host.h"
#include "tools/framework_host/registry_file_loader.h"

namespace {

using tool_common::ExitCode;

constexpr const char* kToolName = "quorane_framework_host";

// Every message of the program begins with its name.
void Report(const std::string& message)
{
    std::fprintf(stderr, "%s: %s\n", kToolName, message.c_str());
}

int Exit(ExitCode code)
{
    return static_cast<int>(code);
}

std::string Hex(NTSTATUS status)
{
    char text[9] = {};
    std::snprintf(text, sizeof(text), "%08X", static_cast<uint32_t>(status));
    return text;
}

// A registry editor file into the process's registry, as a whole or not at all.
bool LoadRegistry(const std::string& file)
{
    framework_host::RegistryFileLoader loader;
    if (loader.LoadFile(file)) {
        return true;
    }
    const framework_host::RegistryFileError& error = loader.Error();
    // A file that cannot be read names itself; a refused one is named here.
    Report(error.line == 0 ? "--registry " + error.message : file + ": " + error.Text() + "; nothing was loaded");
    return false;
}

// Loads the driver, adds and starts its device and asks it for its version.
ExitCode RunDriver()
{
    ExitCode exitCode = ExitCode::Host;
    framework_host::FrameworkHost host;
    NTSTATUS status = host.LoadDriverModule(fixtures::OutputFolder() / kQuoraneModuleName);
    if (!NT_SUCCESS(status)) {
        Report("driver load failed: 0x" + Hex(status) + " " + host.LoadError());
    } else if (status = host.AddDevice(); !NT_SUCCESS(status)) {
        Report("device add failed: 0x" + Hex(status));
    } else {
        uint32_t version = 0;
        const framework_host::IoResult result =
            host.DeviceIoControl(IOCTL_QV_GET_VERSION, nullptr, 0, &version, sizeof(version));
        std::printf("GetVersion: status 0x%08X, %llu bytes, version 0x%08X\n", static_cast<uint32_t>(result.status),
                    static_cast<unsigned long long>(result.bytesReturned), version);
        exitCode = NT_SUCCESS(result.status) ? ExitCode::Success : ExitCode::System;
        // An answer that never reached its reader (a full disk, a closed pipe) is no answer.
        if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
            Report("cannot write the answer to standard output");
            exitCode = ExitCode::Internal;
        }
    }
    host.UnloadDriver();
    return exitCode;
}

int Run(int argc, char** argv)
{
    CLI::App app{"Loads QuoraneDrv.dll as a driver, starts its device and asks it for its interface version."};
    app.footer(tool_common::ExitCodeHelp({ExitCode::Success, ExitCode::Internal, ExitCode::Usage,
                                          ExitCode::Configuration, ExitCode::Host, ExitCode::System}) +
               "\n" + tool_common::kEnvironmentHelp + "\n");
    app.set_version_flag("--version", tool_common::VersionText(kToolName));
    std::string registryFile;
    std::string trace;
    app.add_option("--registry", registryFile,
                   "registry editor file loaded before the driver (UTF-8 or UTF-16LE, at most 64 MiB)")
        ->check(tool_common::NonEmptyFileName());
    app.add_option("--trace", trace, "print the driver's trace messages: LEVEL[:FLAGS]");
    if (const std::optional<int> code = tool_common::ParseCommandLine(app, argc, argv, kToolName)) {
        return *code;
    }

    std::optional<tool_common::TraceSetting> traceSetting;
    if (app.count("--trace") != 0) {
        traceSetting = tool_common::ParseTraceSetting(trace);
        if (!traceSetting) {
            Report(tool_common::TraceSettingRefusal(trace));
            return Exit(ExitCode::Usage);
        }
    }
    if (app.count("--registry") != 0 && !LoadRegistry(registryFile)) {
        return Exit(ExitCode::Configuration);
    }
    tool_common::TracePrinter printer;
    TRACEHANDLE traceSession = 0;
    if (traceSetting) {
        traceSession =
            platform::StartTraceConsumer(kQuoraneTraceControlGuid, traceSetting->level, traceSetting->flags, &printer);
    }
    const ExitCode exitCode = RunDriver();
    if (traceSession != 0) {
        platform::StopTraceConsumer(traceSession);
    }
    return Exit(exitCode);
}

} // namespace

int main(int argc, char** argv)
{
    try {
        return Run(argc, argv);
    } catch (const std::bad_alloc&) {
        Report("out of memory");
    } catch (const std::exception& error) {
        Report(std::string("unexpected error: ") + error.what());
    } catch (...) {
        Report("unexpected error");
    }
    return Exit(ExitCode::Internal);
}
