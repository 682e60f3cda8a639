// Feeds arbitrary text to quorane-verify's description reader as a person's
// TOML description, completes its capture format for a few captures and
// builds its blob. A malformed description is refused with a VerifyError;
// any other exception, a crash or an overread is a finding.
#include <cstdint>
#include <optional>
#include <string>

#include "tools/verify/configuration_description.h"
#include "tools/verify/verify_error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        // Data files are named relative to a folder that does not exist, so
        // that the input names no file of the machine but by absolute path.
        const verify_tool::ConfigurationDescription description =
            verify_tool::ConfigurationDescription::Parse(text, "/nonexistent-fuzz-folder", "fuzz");
        struct Capture {
            uint32_t channels;
            std::optional<uint16_t> reference;
            uint32_t sampleRate;
        };
        for (const Capture capture : {Capture{3, std::nullopt, 16000}, Capture{1, uint16_t{1}, 8000},
                                      Capture{65535, uint16_t{65535}, 4000000000u}}) {
            try {
                const verify_tool::CaptureFormat format =
                    description.Complete(capture.channels, capture.reference, capture.sampleRate);
                (void)description.BuildBlob(format);
            } catch (const verify_tool::VerifyError&) {
            }
        }
    } catch (const verify_tool::VerifyError&) {
    }
    return 0;
}
