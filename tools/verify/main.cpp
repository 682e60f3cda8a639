// quorane-verify: verifies a capture file through either host of the system
// and prints the verification result record. The system and its engines are
// loaded from the deploy folder: QUORANE_OUTPUT_DIR when set, else the "out"
// folder beside the program's own folder (build/<preset>/out).
#include <CLI/CLI.hpp>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "tests/fixtures/output_folder.h"
#include "tools/verify/verify_command.h"
#include "tools/verify/verify_error.h"

int main(int argc, char** argv)
{
    using verify_tool::ExitCode;

    CLI::App app{"Verifies a capture through the system and prints the verification result record."};
    verify_tool::VerifyOptions options;
    std::string host = "library";
    app.add_option("--host", host, "library: through the exports; driver: through I/O control requests")
        ->check(CLI::IsMember({"library", "driver"}))
        ->capture_default_str();
    bool json = false;
    app.add_flag("--json", json, "print the record as JSON");
    app.add_option("--reference", options.reference, "reference channels: the last channels of the capture");
    app.add_option("--keyphrase-begin", options.metadata.keyphraseBegin,
                   "key-phrase begin in 10-ms units of the capture (default 0)");
    app.add_option("--keyphrase-end", options.metadata.keyphraseEnd,
                   "key-phrase end in 10-ms units of the capture (default: the end of the capture)");
    app.add_option("--kp-score", options.metadata.kpScore, "the first stage's key-phrase score (default 0)");
    app.add_option("--sv-score", options.metadata.svScore, "the first stage's speaker score (default 0)");
    app.add_option("--config", options.configuration,
                   "a TOML description (.toml) or a configuration blob as a client sends it")
        ->required();
    app.add_option("capture", options.capture, "the capture: a WAV or FLAC file, microphones then reference")
        ->required();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int code = app.exit(error);
        return code == 0 ? 0 : static_cast<int>(ExitCode::Usage);
    }
    options.host = host == "driver" ? verify_tool::HostKind::Driver : verify_tool::HostKind::Library;
    options.format = json ? verify_tool::RecordFormat::Json : verify_tool::RecordFormat::Text;
    options.deployFolder = fixtures::OutputFolder();

    try {
        verify_tool::VerifyCommand(options).Run(std::cout, std::cerr);
    } catch (const verify_tool::VerifyError& error) {
        std::cerr << "quorane-verify: " << error.what() << "\n";
        return static_cast<int>(error.Code());
    }
    return 0;
}
