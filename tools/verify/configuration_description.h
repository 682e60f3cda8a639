#pragma once
// A configuration written by a person: a TOML description of the capture
// format, the preprocessing entry, the phrases with their engines' data and
// the speaker identification, turned into the configuration blob a client
// sends. Engine data files are named relative to the description.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/types.h"
#include "tools/verify/capture_format.h"

namespace verify_tool {

// A description is text a person writes: it may weigh at most 1 MiB (the data
// files it names keep the bound of a configuration blob) and hold at most
// kMaxPhrases phrases, more than any device listens for.
inline constexpr uint64_t kMaxDescriptionBytes = uint64_t{1} << 20;
inline constexpr size_t kMaxPhrases = 256;

// An engine's vendor and its configuration data.
struct EngineData {
    GUID vendor = GUID_NULL;
    std::vector<uint8_t> data;
};

struct PhraseDescription {
    std::string name;
    GUID vendor = GUID_NULL; // the wake-word engine's vendor
    GUID id = GUID_NULL;     // the phrase
    std::vector<uint8_t> data;
    std::optional<EngineData> speakerIdentification;
};

struct PreprocessingDescription {
    EngineData library; // no data: the library's topology file is used
    bool echoCancellation = true;
};

class ConfigurationDescription {
public:
    // Throws a VerifyError for a file that cannot be read, is not TOML, or
    // does not describe a configuration.
    static ConfigurationDescription Read(const std::filesystem::path& path);
    // The same for text already read; engine data files are named relative
    // to folder, and source names the text in messages.
    static ConfigurationDescription Parse(const std::string& text, const std::filesystem::path& folder,
                                          const std::string& source);

    // What the description leaves out of the capture format comes from the
    // capture, and the reference count from captureReference, else 1; a value
    // it states must agree with them (VerifyError).
    CaptureFormat Complete(uint32_t captureChannels, std::optional<uint16_t> captureReference,
                           uint32_t captureSampleRate) const;

    // The whole-configuration blob: the preprocessing entry, one wake-word
    // container per phrase, the speaker-identification entries, then one link
    // marker per phrase.
    std::vector<uint8_t> BuildBlob(const CaptureFormat& format) const;

    std::optional<uint16_t> microphones;
    std::optional<uint16_t> reference;
    std::optional<uint32_t> sampleRate;
    uint8_t containerBits = 16;
    uint8_t flags = 0;
    uint32_t configurationTag = 0;
    std::optional<PreprocessingDescription> preprocessing;
    std::vector<PhraseDescription> phrases;
};

} // namespace verify_tool
