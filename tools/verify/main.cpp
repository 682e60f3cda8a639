// quorane-verify: verifies a capture file through either host of the system
// and prints the verification result record. The system and its engines are
// loaded from the deploy folder: QUORANE_OUTPUT_DIR when set, else the "out"
// folder beside the program's own folder (build/<preset>/out).
#include <CLI/CLI.hpp>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <new>
#include <optional>
#include <string>

#include "tests/fixtures/output_folder.h"
#include "tools/common/command_line.h"
#include "tools/common/tool_exit_code.h"
#include "tools/common/trace_setting.h"
#include "tools/verify/number_option.h"
#include "tools/verify/verify_command.h"
#include "tools/verify/verify_error.h"

namespace {

// The options as given; numbers are checked against their fields' ranges
// once CLI11 has read the line.
struct CommandLine {
    std::string host = "library";
    bool json = false;
    std::string reference;
    std::string keyphraseBegin;
    std::string keyphraseEnd;
    std::string kpScore;
    std::string svScore;
    std::string registryFile;
    std::string trace;
    std::string configuration;
    std::string capture;
};

// The int64_t bounds hold both the signed 16-bit minimum and the unsigned 16-bit maximum: 0 and
// UINT16_MAX give "... (0 to 65535)".
std::string RangeHelp(const std::string& what, int64_t least, int64_t most)
{
    return what + " (" + std::to_string(least) + " to " + std::to_string(most) + ")";
}

// Turns the parsed strings into typed options. It must run after the command line is parsed,
// because it asks app which options were given. A refused value is thrown as a usage error, which
// main turns into the exit code.
verify_tool::VerifyOptions Options(const CLI::App& app, const CommandLine& line)
{
    using verify_tool::ExitCode;
    using verify_tool::ParseNumberOption;
    using verify_tool::VerifyError;

    verify_tool::VerifyOptions options;
    // Anything but "driver" selects the library host; the membership check on --host has already
    // turned other names away.
    options.host = line.host == "driver" ? verify_tool::HostKind::Driver : verify_tool::HostKind::Library;
    options.format = line.json ? verify_tool::RecordFormat::Json : verify_tool::RecordFormat::Text;
    // Asking for the count keeps an option that was not given apart from whatever text was given.
    // An absent option leaves its field as VerifyOptions initialises it.
    if (app.count("--reference") != 0) {
        // Only the exact text "0" gets this message. Other spellings go on to the number parser,
        // whose lower bound is 1.
        if (line.reference == "0") {
            throw VerifyError(ExitCode::Usage,
                              "--reference 0: the system needs at least one reference channel (1 to 65535)");
        }
        options.reference = ParseNumberOption<uint16_t>("--reference", line.reference, 1);
    }
    if (app.count("--keyphrase-begin") != 0) {
        options.metadata.keyphraseBegin = ParseNumberOption<uint64_t>("--keyphrase-begin", line.keyphraseBegin);
    }
    if (app.count("--keyphrase-end") != 0) {
        options.metadata.keyphraseEnd = ParseNumberOption<uint64_t>("--keyphrase-end", line.keyphraseEnd);
    }
    if (app.count("--kp-score") != 0) {
        // This score is signed and the speaker score below is unsigned, so -5 is in range here but
        // not there. The template argument must match the range the help text states.
        options.metadata.kpScore = ParseNumberOption<int16_t>("--kp-score", line.kpScore);
    }
    if (app.count("--sv-score") != 0) {
        options.metadata.svScore = ParseNumberOption<uint16_t>("--sv-score", line.svScore);
    }
    if (app.count("--registry") != 0) {
        // Relies on options.host having been set above. The option is refused for the library host
        // instead of being silently ignored.
        if (options.host != verify_tool::HostKind::Driver) {
            throw VerifyError(ExitCode::Usage, "--registry is for --host driver: the library host reads no registry");
        }
        options.registryFile = line.registryFile;
    }
    if (app.count("--trace") != 0) {
        options.trace = tool_common::ParseTraceSetting(line.trace);
        // An empty result means the text was not a trace setting, so the refusal quotes what was
        // given.
        if (!options.trace) {
            throw VerifyError(ExitCode::Usage, tool_common::TraceSettingRefusal(line.trace));
        }
    }
    options.configuration = line.configuration;
    options.capture = line.capture;
    options.deployFolder = fixtures::OutputFolder();
    return options;
}

// Declares the options, parses the line, then converts and runs. It returns an exit code for an
// early end or for success; every other failure leaves as an exception for main to map.
int Run(int argc, char** argv)
{
    CLI::App app{"Verifies a capture through the system and prints the verification result record."};
    app.set_version_flag("--version", tool_common::VersionText(verify_tool::kToolName));
    using tool_common::ExitCode;
    // This list only feeds the help text, so an exit code added elsewhere does not show up here by
    // itself.
    app.footer(tool_common::ExitCodeHelp({ExitCode::Success, ExitCode::Internal, ExitCode::Usage, ExitCode::Capture,
                                          ExitCode::Configuration, ExitCode::Mismatch, ExitCode::Host,
                                          ExitCode::System}) +
               "\n" + tool_common::kEnvironmentHelp + "\n");
    // Each add_option call below binds a member by reference and parsing writes through it, so
    // this object must stay alive and in place until parsing is done.
    CommandLine line;
    app.add_option("--host", line.host, "library: through the exports; driver: through I/O control requests")
        ->check(CLI::IsMember({"library", "driver"}))
        ->capture_default_str();
    app.add_flag("--json", line.json, "print the record as JSON");
    app.add_option("--reference", line.reference,
                   "reference channels, the last channels of the capture (1 to 65535; default: the "
                   "configuration's count, else 1; the system needs at least one)")
        ->type_name("N");
    // The key-phrase options count 10-ms units: 150 is 1.5 s into the capture, and a 10 s capture
    // ends at 1000.
    app.add_option("--keyphrase-begin", line.keyphraseBegin,
                   "key-phrase begin in 10-ms units of the capture (default 0)")
        ->type_name("N");
    app.add_option("--keyphrase-end", line.keyphraseEnd,
                   "key-phrase end in 10-ms units of the capture, at most its end (default: the end of the capture)")
        ->type_name("N");
    // The bounds come from the limits of the type that Options parses into, so a changed field
    // type needs both places changed.
    app.add_option("--kp-score", line.kpScore,
                   RangeHelp("the first stage's key-phrase score", INT16_MIN, INT16_MAX) + ", default 0")
        ->type_name("N");
    app.add_option("--sv-score", line.svScore,
                   RangeHelp("the first stage's speaker score", 0, UINT16_MAX) + ", default 0")
        ->type_name("N");
    app.add_option("--registry", line.registryFile,
                   "registry editor file loaded before the driver (--host driver only)")
        ->type_name("FILE")
        ->check(tool_common::NonEmptyFileName());
    app.add_option("--trace", line.trace,
                   "print the system's trace messages as they come: LEVEL[:FLAGS] (2 error to 5 verbose; flags "
                   "bit 0 the system, bit 1 the preprocessing library's log; every flag when left out)")
        ->type_name("LEVEL[:FLAGS]");
    app.add_option("--config", line.configuration,
                   "a TOML description (.toml, in any case) or a configuration blob as a client sends it")
        ->type_name("FILE")
        ->required();
    // Without leading dashes the name declares a positional argument, so the capture is given as a
    // bare file name.
    app.add_option("capture", line.capture, "the capture: a WAV or FLAC file, microphones then reference, at most 10 s")
        ->type_name("FILE")
        ->required();
    // A returned code ends the program before Options looks at the line, so a parse that stopped
    // early never reaches the conversion.
    if (const std::optional<int> code = tool_common::ParseCommandLine(app, argc, argv, verify_tool::kToolName)) {
        return *code;
    }
    // Options finishes before the command is built, so a bad value is reported before any
    // verification work starts. The command gets standard output and standard error as separate
    // streams.
    verify_tool::VerifyCommand(Options(app, line)).Run(std::cout, std::cerr);
    // A verdict that never reached its reader (a full disk, a closed pipe) is no verdict.
    if (!std::cout.flush()) {
        throw verify_tool::VerifyError(verify_tool::ExitCode::Internal, "cannot write the verdict to standard output");
    }
    // Reached only when the command returned without throwing and its output was flushed.
    return static_cast<int>(verify_tool::ExitCode::Success);
}

} // namespace

// The handlers run from the specific to the general. std::bad_alloc derives from std::exception,
// so it must come before that handler to keep its own message. Nothing thrown by Run escapes, so
// the process ends with a chosen exit code.
int main(int argc, char** argv)
{
    try {
        return Run(argc, argv);
    } catch (const verify_tool::VerifyError& error) {
        std::cerr << verify_tool::kToolName << ": " << error.what() << "\n";
        // Only this handler returns a code carried by the error; the others fall through to the
        // internal code at the end.
        return static_cast<int>(error.Code());
    } catch (const std::bad_alloc&) {
        // The message is written from separate pieces, without building a string that would need
        // memory just after an allocation failed.
        std::cerr << verify_tool::kToolName << ": out of memory\n";
    } catch (const std::exception& error) {
        std::cerr << verify_tool::kToolName << ": internal error: " << error.what() << "\n";
    } catch (...) {
        std::cerr << verify_tool::kToolName << ": internal error\n";
    }
    return static_cast<int>(verify_tool::ExitCode::Internal);
}
