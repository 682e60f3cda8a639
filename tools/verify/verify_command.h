#pragma once
// One verification, the audio client's side in small: read the capture and
// the configuration, check that they agree, send the configuration, arm every
// phrase, verify the capture with its metadata and print the record.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>

#include "tools/common/trace_setting.h"
#include "tools/verify/record_printer.h"
#include "tools/verify/verification_host.h"

namespace verify_tool {

// The name every message of the tool begins with.
inline constexpr const char* kToolName = "quorane-verify";

// The speech metadata a caller gives; what is left out takes a default.
struct MetadataOptions {
    std::optional<uint64_t> keyphraseBegin; // 10-ms units of the capture
    std::optional<uint64_t> keyphraseEnd;
    std::optional<int16_t> kpScore;
    std::optional<uint16_t> svScore;
};

struct VerifyOptions {
    HostKind host = HostKind::Library;
    RecordFormat format = RecordFormat::Text;
    std::optional<uint16_t> reference; // at least 1
    std::optional<std::filesystem::path> registryFile; // the driver host's only
    std::optional<tool_common::TraceSetting> trace;     // print the system's trace as it comes
    MetadataOptions metadata;
    std::filesystem::path configuration; // a ".toml" description, else a blob as a client sends it
    std::filesystem::path capture;
    std::filesystem::path deployFolder;
};

class VerifyCommand {
public:
    explicit VerifyCommand(VerifyOptions options) : options_(std::move(options)) {}

    // Prints the record on out and notes (the defaults used) on notes; throws
    // a VerifyError for bad input or a failure status of the system, whose
    // message ends with the system's error messages of the failed request.
    void Run(std::ostream& out, std::ostream& notes) const;

private:
    VerifyOptions options_;
};

} // namespace verify_tool
