#include "tools/verify/verify_command.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "quorane/configuration_blobs.h"
#include "tests/fixtures/set_armed_record_builder.h"
#include "tests/fixtures/verify_input_builder.h"
#include "tools/common/regular_input_file.h"
#include "tools/verify/capture_file.h"
#include "tools/verify/configuration_description.h"
#include "tools/verify/count_text.h"
#include "tools/verify/status_name.h"
#include "tools/verify/system_trace_listener.h"
#include "tools/verify/verify_error.h"
#include "tools/verify/whole_file.h"

namespace verify_tool {

namespace {

// The system keeps ten seconds of capture in its capture ring (its buffer
// seconds); a verify request with a longer capture does not fit it.
constexpr uint32_t kCaptureRingSeconds = 10;

// The blob is what gets sent; the format is the tool's own view of it, used to check and convert
// the capture. The two must describe the same audio.
struct Configuration {
    CaptureFormat format;
    std::vector<uint8_t> blob;
};

// A blob as a client sends it: its capture format is its first 12 bytes.
Configuration ReadBlob(const std::filesystem::path& path, std::optional<uint16_t> reference)
{
    Configuration configuration;
    configuration.blob = ReadConfigurationFile(path, "configuration", tool_common::kMaxDataFileBytes);
    WovFormatDescriptor descriptor{};
    // A shorter blob would make the copy below read past its end. The rest of the blob is not
    // examined here.
    if (configuration.blob.size() < sizeof(descriptor)) {
        throw VerifyError(ExitCode::Configuration,
                          "configuration " + path.string() + ": " + std::to_string(configuration.blob.size()) +
                              " bytes hold no capture format (" + std::to_string(sizeof(descriptor)) +
                              " bytes at least)");
    }
    // Copying the bytes out avoids reading the descriptor through a pointer that may not be
    // aligned for it.
    std::memcpy(&descriptor, configuration.blob.data(), sizeof(descriptor));
    configuration.format = {descriptor.MicChannels, descriptor.RefChannels, descriptor.SamplesPerSec,
                            descriptor.ContainerSize};
    CheckReferenceCount(reference, configuration.format.reference);
    return configuration;
}

// A description is completed with the capture's channel count and sample rate, while a blob
// already states its own format; CheckAgreement then tests either one against the capture.
Configuration ReadConfiguration(const VerifyOptions& options, const CaptureFile& capture)
{
    std::string extension = options.configuration.extension().string();
    // Lower-casing lets "VOICE.TOML" count as a description too. The cast to unsigned char is
    // needed because tolower is undefined for negative char values.
    for (char& c : extension) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (extension != ".toml") {
        return ReadBlob(options.configuration, options.reference);
    }
    const ConfigurationDescription description = ConfigurationDescription::Read(options.configuration);
    Configuration configuration;
    configuration.format = description.Complete(capture.Channels(), options.reference, capture.SampleRate());
    configuration.blob = description.BuildBlob(configuration.format);
    return configuration;
}

// Channels and sample rate must equal the capture's, which gives a mismatch error. The container
// and minimum rate checks concern the configuration alone and give a configuration error.
void CheckAgreement(const CaptureFormat& format, const CaptureFile& capture)
{
    const uint32_t channels = uint32_t{format.microphones} + format.reference;
    if (capture.Channels() != channels) {
        throw VerifyError(ExitCode::Mismatch, "the capture has " + CountText(capture.Channels(), "channel") +
                                                  ", the configuration expects " + std::to_string(channels) + " (" +
                                                  CountText(format.microphones, "microphone") + ", " +
                                                  std::to_string(format.reference) + " reference)");
    }
    if (capture.SampleRate() != format.sampleRate) {
        throw VerifyError(ExitCode::Mismatch, "the capture is sampled at " + std::to_string(capture.SampleRate()) +
                                                  " Hz, the configuration expects " +
                                                  std::to_string(format.sampleRate) + " Hz");
    }
    // These sizes are whole bytes, so the divisions by 8 in Metadata and Run lose nothing.
    if (format.containerBits != 16 && format.containerBits != 24 && format.containerBits != 32) {
        throw VerifyError(ExitCode::Configuration, "the configuration's " + std::to_string(format.containerBits) +
                                                       "-bit sample containers are not 16, 24 or 32 bits");
    }
    // Metadata divides by the frames in 10 ms, which integer division would make 0 below this
    // rate: 99 / 100 is 0, 100 / 100 is 1.
    if (format.sampleRate < 100) {
        throw VerifyError(ExitCode::Configuration, "the configuration's sample rate of " +
                                                       std::to_string(format.sampleRate) + " Hz is below 100 Hz");
    }
}

// The length in seconds, truncated, never rounded: two decimals, or as many
// more as it takes to show that a length of whole seconds and some frames
// exceeds them (160001 frames at 16 kHz last "10.00006 s", never "10.00 s").
std::string SecondsText(uint64_t frames, uint32_t sampleRate)
{
    const uint64_t rest = frames % sampleRate;
    std::string decimals;
    uint64_t remainder = rest;
    // Long division, one decimal at a time; the remainder stays below the rate.
    while (decimals.size() < 2 || (rest != 0 && decimals.find_first_not_of('0') == std::string::npos)) {
        remainder *= 10;
        decimals += static_cast<char>('0' + remainder / sampleRate);
        remainder %= sampleRate;
    }
    return std::to_string(frames / sampleRate) + "." + decimals + " s";
}

// Reads the capture up to what the capture ring holds, before anything is sent.
void ReadCapture(CaptureFile& capture, const CaptureFormat& format)
{
    const uint64_t ringFrames = uint64_t{kCaptureRingSeconds} * format.sampleRate;
    if (capture.ReadFrames(ringFrames)) {
        // The system verifies whole 10-ms chunks: a shorter capture would
        // only wait for a result that never comes.
        const uint64_t chunkFrames = format.sampleRate / 100;
        if (capture.Frames() < chunkFrames) {
            throw VerifyError(ExitCode::Mismatch, "the capture holds " + CountText(capture.Frames(), "frame") +
                                                      ", less than one 10-ms chunk of " +
                                                      std::to_string(chunkFrames) + " frames at " +
                                                      std::to_string(format.sampleRate) + " Hz");
        }
        return;
    }
    // A header may understate the length; only what was read is sure.
    const std::string length = capture.ClaimedFrames() > ringFrames
                                   ? SecondsText(capture.ClaimedFrames(), format.sampleRate) + " (" +
                                         std::to_string(capture.ClaimedFrames()) + " frames)"
                                   : "more than " + std::to_string(ringFrames) + " frames";
    throw VerifyError(ExitCode::Mismatch, "the capture lasts " + length +
                                              ", longer than the system's capture ring of " +
                                              std::to_string(kCaptureRingSeconds) + " s (" +
                                              std::to_string(ringFrames) + " frames at " +
                                              std::to_string(format.sampleRate) + " Hz)");
}

// The metadata of the request; positions go from 10-ms units to bytes of the
// capture stream.
fixtures::SpeechMetadataBuilder Metadata(const MetadataOptions& given, const CaptureFormat& format,
                                         const CaptureFile& capture, std::ostream& notes)
{
    const uint64_t framesPer10ms = format.sampleRate / 100;
    // For example, 16000 Hz with two microphones, one reference and 16-bit containers gives 160
    // frames of 3 * 2 bytes, or 960 bytes per 10 ms.
    const uint64_t bytesPer10ms =
        framesPer10ms * (uint64_t{format.microphones} + format.reference) * (format.containerBits / 8);
    // Rounds down to whole units: at 160 frames per unit, 16100 frames give 100, and the last 100
    // frames lie past the default end.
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
    // Equal positions pass. The end may be the default, so a begin past the end of the capture
    // also stops here when no end was given.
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
    // A position whose byte offset does not fit 64 bits would wrap around
    // to some other place in the stream.
    const auto streamOffset = [bytesPer10ms](uint64_t position, const char* option) {
        // Dividing the limit tests the product without computing it, since the multiplication
        // itself could already have wrapped.
        if (position > std::numeric_limits<uint64_t>::max() / bytesPer10ms) {
            throw VerifyError(ExitCode::Usage, std::string(option) + " " + std::to_string(position) +
                                                   " lies beyond any capture stream");
        }
        return position * bytesPer10ms;
    };
    fixtures::SpeechMetadataBuilder metadata;
    metadata.keyPhraseStart = streamOffset(begin, "--keyphrase-begin");
    metadata.commandStart = streamOffset(end, "--keyphrase-end");
    // Since begin is not after end, this one test keeps both positions within the capture.
    if (end > length10ms) {
        throw VerifyError(ExitCode::Usage, "--keyphrase-end " + std::to_string(end) +
                                               " lies beyond the end of the capture (" + std::to_string(length10ms) +
                                               " 10-ms units)");
    }
    metadata.kpScore = given.kpScore.value_or(0);
    metadata.svScore = given.svScore.value_or(0);
    // Written only after the positions have passed, so a rejected request leaves no note about
    // defaults.
    if (!defaults.empty()) {
        notes << kToolName << ": metadata defaults used: " << defaults << "\n";
    }
    return metadata;
}

// A failure's message, followed by the system's error messages that came
// with it.
VerifyError WithReasons(const VerifyError& failure, SystemTraceListener& listener)
{
    std::string message = failure.what();
    const std::vector<std::string> reasons = listener.TakeMessages();
    for (const std::string& reason : reasons) {
        message += "\n  trace: " + reason;
    }
    if (reasons.empty() && !listener.Printing()) {
        message += "\n  (the system traced no error; --trace 4 shows all its messages)";
    }
    return VerifyError(failure.Code(), message);
}

// Sends one request; only the messages of that request explain its failure.
void Send(const char* request, SystemTraceListener& listener, const std::function<NTSTATUS()>& send)
{
    // Discards what was kept from loading or from an earlier request, which would otherwise be
    // blamed for this failure.
    listener.TakeMessages();
    const NTSTATUS status = send();
    // NT_SUCCESS is false for warnings as well as errors, so STATUS_BUFFER_OVERFLOW (0x80000005)
    // also ends the command.
    if (!NT_SUCCESS(status)) {
        throw WithReasons(VerifyError(ExitCode::System, std::string(request) + " failed: " + StatusText(status)),
                          listener);
    }
}

} // namespace

void VerifyCommand::Run(std::ostream& out, std::ostream& notes) const
{
    // Listening before the system loads: its failures to start are traced too.
    SystemTraceListener listener(options_.trace);
    CaptureFile capture(options_.capture);
    const Configuration configuration = ReadConfiguration(options_, capture);
    CheckAgreement(configuration.format, capture);
    ReadCapture(capture, configuration.format);

    fixtures::VerifyInputBuilder input;
    // Needs the frame count, so it follows ReadCapture.
    input.metadata = Metadata(options_.metadata, configuration.format, capture, notes);
    input.speech = capture.Pcm(configuration.format.containerBits / 8);

    // Declared after the listener and so destroyed before it: the trace session is still open
    // while the host goes away.
    std::unique_ptr<VerificationHost> host;
    try {
        host = OpenVerificationHost(options_.host, options_.deployFolder, options_.registryFile);
    } catch (const VerifyError& error) {
        // Only host failures gain the trace messages; other errors pass on unchanged.
        if (error.Code() != ExitCode::Host) {
            throw;
        }
        throw WithReasons(error, listener);
    }
    Send("UpdateQvConfiguration", listener, [&] { return host->UpdateQvConfiguration(configuration.blob); });
    Send("SetArmed", listener, [&] { return host->SetArmed(fixtures::SetArmedRecordBuilder{}.Build()); });
    // Lives outside the lambda because Send sees only the status; the record must outlast the call
    // to be printed.
    VerifyAnswer answer;
    Send("Verify", listener, [&] {
        answer = host->Verify(input.Build());
        return answer.status;
    });
    // Reached only when all three requests succeeded, so a failure prints no record.
    RecordPrinter(options_.format).Print(answer.record, out);
}

} // namespace verify_tool
