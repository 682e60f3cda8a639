#include "tools/verify/verify_command.h"

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "quorane/configuration_blobs.h"
#include "tests/fixtures/set_armed_record_builder.h"
#include "tests/fixtures/verify_input_builder.h"
#include "tools/verify/capture_file.h"
#include "tools/verify/configuration_description.h"
#include "tools/verify/status_name.h"
#include "tools/verify/verify_error.h"
#include "tools/verify/whole_file.h"

namespace verify_tool {

namespace {

struct Configuration {
    CaptureFormat format;
    std::vector<uint8_t> blob;
};

// A blob as a client sends it: its capture format is its first 12 bytes.
Configuration ReadBlob(const std::filesystem::path& path, std::optional<uint16_t> reference)
{
    std::optional<std::vector<uint8_t>> bytes = ReadWholeFile(path);
    if (!bytes) {
        throw VerifyError(ExitCode::Configuration, "configuration " + path.string() + ": cannot be read");
    }
    Configuration configuration;
    configuration.blob = std::move(*bytes);
    WovFormatDescriptor descriptor{};
    if (configuration.blob.size() < sizeof(descriptor)) {
        throw VerifyError(ExitCode::Configuration,
                          "configuration " + path.string() + ": " + std::to_string(configuration.blob.size()) +
                              " bytes hold no capture format (" + std::to_string(sizeof(descriptor)) +
                              " bytes at least)");
    }
    std::memcpy(&descriptor, configuration.blob.data(), sizeof(descriptor));
    configuration.format = {descriptor.MicChannels, descriptor.RefChannels, descriptor.SamplesPerSec,
                            descriptor.ContainerSize};
    CheckReferenceCount(reference, configuration.format.reference);
    return configuration;
}

Configuration ReadConfiguration(const VerifyOptions& options, const CaptureFile& capture)
{
    if (options.configuration.extension() != ".toml") {
        return ReadBlob(options.configuration, options.reference);
    }
    const ConfigurationDescription description = ConfigurationDescription::Read(options.configuration);
    Configuration configuration;
    configuration.format = description.Complete(capture.Channels(), options.reference, capture.SampleRate());
    configuration.blob = description.BuildBlob(configuration.format);
    return configuration;
}

void CheckAgreement(const CaptureFormat& format, const CaptureFile& capture)
{
    const uint32_t channels = uint32_t{format.microphones} + format.reference;
    if (capture.Channels() != channels) {
        throw VerifyError(ExitCode::Mismatch, "the capture has " + std::to_string(capture.Channels()) +
                                                  " channels, the configuration expects " + std::to_string(channels) +
                                                  " (" + std::to_string(format.microphones) + " microphones, " +
                                                  std::to_string(format.reference) + " reference)");
    }
    if (capture.SampleRate() != format.sampleRate) {
        throw VerifyError(ExitCode::Mismatch, "the capture is sampled at " + std::to_string(capture.SampleRate()) +
                                                  " Hz, the configuration expects " +
                                                  std::to_string(format.sampleRate) + " Hz");
    }
    if (format.containerBits != 16 && format.containerBits != 24 && format.containerBits != 32) {
        throw VerifyError(ExitCode::Configuration, "the configuration's " + std::to_string(format.containerBits) +
                                                       "-bit sample containers are not 16, 24 or 32 bits");
    }
    if (format.sampleRate < 100) {
        throw VerifyError(ExitCode::Configuration, "the configuration's sample rate of " +
                                                       std::to_string(format.sampleRate) + " Hz is below 100 Hz");
    }
}

// The metadata of the request; positions go from 10-ms units to bytes of the
// capture stream.
fixtures::SpeechMetadataBuilder Metadata(const MetadataOptions& given, const CaptureFormat& format,
                                         const CaptureFile& capture, std::ostream& notes)
{
    const uint64_t framesPer10ms = format.sampleRate / 100;
    const uint64_t bytesPer10ms =
        framesPer10ms * (uint64_t{format.microphones} + format.reference) * (format.containerBits / 8);
    const uint64_t length10ms = capture.Frames() / framesPer10ms;

    std::string defaults;
    const auto note = [&defaults](const std::string& text) { defaults += (defaults.empty() ? "" : ", ") + text; };
    const uint64_t begin = given.keyphraseBegin.value_or(0);
    if (!given.keyphraseBegin) {
        note("--keyphrase-begin 0");
    }
    const uint64_t end = given.keyphraseEnd.value_or(length10ms);
    if (!given.keyphraseEnd) {
        note("--keyphrase-end " + std::to_string(length10ms) + " (the end of the capture)");
    }
    if (begin > end) {
        throw VerifyError(ExitCode::Usage, "--keyphrase-begin " + std::to_string(begin) +
                                               " lies after --keyphrase-end " + std::to_string(end));
    }
    if (!given.kpScore) {
        note("--kp-score 0");
    }
    if (!given.svScore) {
        note("--sv-score 0");
    }
    if (!defaults.empty()) {
        notes << "metadata defaults used: " << defaults << "\n";
    }

    // A position whose byte offset does not fit 64 bits would wrap around
    // to some other place in the stream.
    const auto streamOffset = [bytesPer10ms](uint64_t position, const char* option) {
        if (position > std::numeric_limits<uint64_t>::max() / bytesPer10ms) {
            throw VerifyError(ExitCode::Usage, std::string(option) + " " + std::to_string(position) +
                                                   " lies beyond any capture stream");
        }
        return position * bytesPer10ms;
    };
    fixtures::SpeechMetadataBuilder metadata;
    metadata.keyPhraseStart = streamOffset(begin, "--keyphrase-begin");
    metadata.commandStart = streamOffset(end, "--keyphrase-end");
    metadata.kpScore = given.kpScore.value_or(0);
    metadata.svScore = given.svScore.value_or(0);
    return metadata;
}

void Check(const char* request, NTSTATUS status)
{
    if (!NT_SUCCESS(status)) {
        throw VerifyError(ExitCode::System, std::string(request) + " failed: " + StatusText(status));
    }
}

} // namespace

void VerifyCommand::Run(std::ostream& out, std::ostream& notes) const
{
    const CaptureFile capture(options_.capture);
    const Configuration configuration = ReadConfiguration(options_, capture);
    CheckAgreement(configuration.format, capture);

    fixtures::VerifyInputBuilder input;
    input.metadata = Metadata(options_.metadata, configuration.format, capture, notes);
    input.speech = capture.Pcm(configuration.format.containerBits / 8);

    const std::unique_ptr<VerificationHost> host = OpenVerificationHost(options_.host, options_.deployFolder);
    Check("UpdateQvConfiguration", host->UpdateQvConfiguration(configuration.blob));
    Check("SetArmed", host->SetArmed(fixtures::SetArmedRecordBuilder{}.Build()));
    const VerifyAnswer answer = host->Verify(input.Build());
    Check("Verify", answer.status);
    RecordPrinter(options_.format).Print(answer.record, out);
}

} // namespace verify_tool
