#include "tools/verify/configuration_description.h"

#include <toml++/toml.h>

#include <algorithm>
#include <initializer_list>
#include <limits>
#include <sstream>
#include <string_view>
#include <unordered_set>

#include "platform/text.h"
#include "tools/common/regular_input_file.h"
#include "tools/verify/count_text.h"
#include "tools/verify/description_nesting.h"
#include "quorane/configuration_blobs.h"
#include "tests/fixtures/config_entry_builder.h"
#include "tests/fixtures/qv_configuration_blob_builder.h"
#include "tools/verify/verify_error.h"
#include "tools/verify/whole_file.h"

namespace verify_tool {

namespace {

// Typed access to TOML tables. An absent key gives an empty result, so that the caller picks the
// default, while a key of the wrong type or range throws. The where argument is used only to name
// the place in messages.
class DescriptionReader {
public:
    DescriptionReader(const std::filesystem::path& folder, std::string source)
        : folder_(folder), source_(std::move(source))
    {
    }

    // Being noreturn, it lets the callers use a value straight after their check, with no return
    // on the failing path.
    [[noreturn]] void Fail(const std::string& where, const std::string& what) const
    {
        throw VerifyError(ExitCode::Configuration, source_ + ": " + where + ": " + what);
    }

    // A misspelt key would otherwise be ignored without a word.
    void OnlyKeys(const toml::table& table, const std::string& where, std::initializer_list<const char*> keys) const
    {
        for (const auto& entry : table) {
            const std::string_view key = entry.first.str();
            if (std::none_of(keys.begin(), keys.end(), [key](const char* known) { return key == known; })) {
                Fail(where, "unknown key '" + std::string(key) + "'");
            }
        }
    }

    const toml::table* Table(const toml::table& parent, const char* key, const std::string& where) const
    {
        const toml::node* node = parent.get(key);
        if (node == nullptr) {
            return nullptr;
        }
        // A key that is present but no table is an error and not treated as absent, so a line such
        // as capture = 5 is refused.
        if (!node->is_table()) {
            Fail(where, std::string("'") + key + "' must be a table");
        }
        return node->as_table();
    }

    template <typename Number>
    std::optional<Number> Integer(const toml::table& table, const char* key, const std::string& where,
                                  int64_t least = 0) const
    {
        const toml::node* node = table.get(key);
        if (node == nullptr) {
            return std::nullopt;
        }
        // Only an integer is read as one: toml++ converts a float beyond 64
        // bits to an integer with undefined behaviour.
        const std::optional<int64_t> value =
            node->is_integer() ? std::optional<int64_t>(node->as_integer()->get()) : std::nullopt;
        // The order matters: negative values fail against least, which must itself not be
        // negative, before the cast to unsigned would make them huge. For a uint8_t, 255 passes
        // and 256 is refused, so the cast at the end loses nothing.
        if (!value || *value < least || static_cast<uint64_t>(*value) > std::numeric_limits<Number>::max()) {
            Fail(where, std::string("'") + key + "' must be a whole number from " + std::to_string(least) + " to " +
                            std::to_string(std::numeric_limits<Number>::max()));
        }
        return static_cast<Number>(*value);
    }

    std::optional<bool> Boolean(const toml::table& table, const char* key, const std::string& where) const
    {
        const toml::node* node = table.get(key);
        if (node == nullptr) {
            return std::nullopt;
        }
        if (!node->is_boolean()) {
            Fail(where, std::string("'") + key + "' must be true or false");
        }
        return node->value<bool>();
    }

    std::optional<std::string> Text(const toml::table& table, const char* key, const std::string& where) const
    {
        const toml::node* node = table.get(key);
        if (node == nullptr) {
            return std::nullopt;
        }
        if (!node->is_string()) {
            Fail(where, std::string("'") + key + "' must be a string");
        }
        return node->value<std::string>();
    }

    // Unlike the other readers, this one has no empty result: the key is required, and its absence
    // throws.
    GUID Guid(const toml::table& table, const char* key, const std::string& where) const
    {
        const std::optional<std::string> text = Text(table, key, where);
        if (!text) {
            Fail(where, std::string("'") + key + "' is missing");
        }
        // Each char is widened by itself, with no UTF-8 decoding, which is enough because a GUID's
        // text is plain ASCII.
        const std::wstring wide(text->begin(), text->end());
        GUID guid = GUID_NULL;
        if (CLSIDFromString(wide.c_str(), &guid) != S_OK) {
            Fail(where, std::string("'") + key + "' is not a GUID in braces: " + *text);
        }
        return guid;
    }

    // The bytes of the data file the key names; none when the key is absent.
    std::vector<uint8_t> DataFile(const toml::table& table, const char* key, const std::string& where) const
    {
        const std::optional<std::string> name = Text(table, key, where);
        if (!name) {
            return {};
        }
        // A relative name is taken from the description's own folder, not from the working
        // directory; an absolute name replaces the folder altogether.
        const std::filesystem::path path = folder_ / *name;
        std::string reason;
        std::optional<std::vector<uint8_t>> bytes = ReadWholeFile(path, tool_common::kMaxDataFileBytes, reason);
        if (!bytes) {
            Fail(where, "cannot read the data file " + path.string() + " (" + reason + ")");
        }
        return std::move(*bytes);
    }

    EngineData Engine(const toml::table& table, const std::string& where) const
    {
        return EngineData{Guid(table, "vendor", where), DataFile(table, "data", where)};
    }

private:
    std::filesystem::path folder_;
    std::string source_;
};

// Zero stands for an unknown name, and Parse refuses it as such, so a flag's constant must not be
// zero.
uint8_t FlagBit(const std::string& name)
{
    if (name == "wav-dumps") {
        return kWovFlagWavDumps;
    }
    if (name == "arm-after-build") {
        return kWovFlagArmAfterBuild;
    }
    if (name == "performance-lines") {
        return kWovFlagPerformanceLines;
    }
    return 0;
}

} // namespace

ConfigurationDescription ConfigurationDescription::Read(const std::filesystem::path& path)
{
    const std::vector<uint8_t> bytes = ReadConfigurationFile(path, "configuration", kMaxDescriptionBytes);
    return Parse(std::string(bytes.begin(), bytes.end()), path.parent_path(), path.string());
}

ConfigurationDescription ConfigurationDescription::Parse(const std::string& text, const std::filesystem::path& folder,
                                                         const std::string& source)
{
    // Measured before parsing: the TOML library would exhaust the stack.
    if (const std::optional<size_t> line = LineNestedDeeperThan(text, kMaxDescriptionNesting)) {
        throw VerifyError(ExitCode::Configuration, source + ": line " + std::to_string(*line) +
                                                       ": nested deeper than " +
                                                       std::to_string(kMaxDescriptionNesting) +
                                                       " levels (tables, keys, arrays)");
    }
    toml::table root;
    try {
        root = toml::parse(text, source);
    } catch (const toml::parse_error& error) {
        std::ostringstream where;
        where << "line " << error.source().begin.line << ", column " << error.source().begin.column;
        throw VerifyError(ExitCode::Configuration,
                          source + ": " + where.str() + ": " + std::string(error.description()));
    }
    const DescriptionReader reader(folder, source);
    reader.OnlyKeys(root, "top level", {"configuration_tag", "flags", "capture", "preprocessing", "phrase"});

    ConfigurationDescription description;
    description.configurationTag = reader.Integer<uint32_t>(root, "configuration_tag", "top level").value_or(0);
    if (const toml::node* flags = root.get("flags"); flags != nullptr) {
        if (!flags->is_array()) {
            reader.Fail("top level", "'flags' must be a list of names");
        }
        for (const toml::node& flag : *flags->as_array()) {
            const uint8_t bit = flag.is_string() ? FlagBit(*flag.value<std::string>()) : 0;
            if (bit == 0) {
                reader.Fail("flags", "names are \"wav-dumps\", \"arm-after-build\" and \"performance-lines\"");
            }
            description.flags |= bit;
        }
    }

    if (const toml::table* capture = reader.Table(root, "capture", "top level"); capture != nullptr) {
        reader.OnlyKeys(*capture, "[capture]", {"microphones", "reference", "sample_rate", "container_bits"});
        description.microphones = reader.Integer<uint16_t>(*capture, "microphones", "[capture]", 1);
        description.reference = reader.Integer<uint16_t>(*capture, "reference", "[capture]");
        if (description.reference == 0) {
            reader.Fail("[capture]", "'reference' 0: the system needs at least one reference channel (1 to 65535)");
        }
        description.sampleRate = reader.Integer<uint32_t>(*capture, "sample_rate", "[capture]", 100);
        description.containerBits = reader.Integer<uint8_t>(*capture, "container_bits", "[capture]").value_or(16);
        if (description.containerBits != 16 && description.containerBits != 24 && description.containerBits != 32) {
            reader.Fail("[capture]", "'container_bits' must be 16, 24 or 32");
        }
    }

    if (const toml::table* preprocessing = reader.Table(root, "preprocessing", "top level"); preprocessing != nullptr) {
        reader.OnlyKeys(*preprocessing, "[preprocessing]", {"vendor", "data", "echo_cancellation"});
        PreprocessingDescription entry;
        entry.library = reader.Engine(*preprocessing, "[preprocessing]");
        entry.echoCancellation = reader.Boolean(*preprocessing, "echo_cancellation", "[preprocessing]").value_or(true);
        description.preprocessing = entry;
    }

    const toml::node* phrases = root.get("phrase");
    if (phrases == nullptr || !phrases->is_array_of_tables() || phrases->as_array()->empty()) {
        reader.Fail("top level", "at least one [[phrase]] is needed");
    }
    if (phrases->as_array()->size() > kMaxPhrases) {
        reader.Fail("[[phrase]] " + std::to_string(kMaxPhrases + 1),
                    "a description holds at most " + std::to_string(kMaxPhrases) + " phrases");
    }
    std::unordered_set<GUID> phraseIds;
    for (const toml::node& node : *phrases->as_array()) {
        const toml::table& table = *node.as_table();
        const std::string where = "[[phrase]] " + std::to_string(description.phrases.size() + 1);
        reader.OnlyKeys(table, where, {"name", "vendor", "id", "data", "speaker_identification"});
        PhraseDescription phrase;
        phrase.name = reader.Text(table, "name", where).value_or("");
        phrase.vendor = reader.Guid(table, "vendor", where);
        phrase.id = reader.Guid(table, "id", where);
        phrase.data = reader.DataFile(table, "data", where);
        if (const toml::table* sid = reader.Table(table, "speaker_identification", where); sid != nullptr) {
            reader.OnlyKeys(*sid, where + " speaker_identification", {"vendor", "data"});
            phrase.speakerIdentification = reader.Engine(*sid, where + " speaker_identification");
        }
        if (!phraseIds.insert(phrase.id).second) {
            reader.Fail(where, "the phrase id is given twice");
        }
        description.phrases.push_back(std::move(phrase));
    }
    // Without its preprocessing entry the system builds no processing graph,
    // and every request would fail.
    if (!description.preprocessing) {
        reader.Fail("top level", "[preprocessing] is missing: the system needs the preprocessing library's entry");
    }
    return description;
}

// Values stated in the configuration win over those of the capture. A stated reference must agree
// with the one given for the capture, and a stated microphone count is taken without comparing it
// with captureChannels here.
CaptureFormat ConfigurationDescription::Complete(uint32_t captureChannels, std::optional<uint16_t> captureReference,
                                                 uint32_t captureSampleRate) const
{
    if (reference) {
        CheckReferenceCount(captureReference, *reference);
    }
    CaptureFormat format;
    format.containerBits = containerBits;
    // The system needs at least one reference channel.
    format.reference = reference.value_or(captureReference.value_or(1));
    if (microphones) {
        // What is not reference is microphone: 5 channels with no reference stated anywhere give 1
        // reference and 4 microphones. The strict comparison keeps the subtraction from wrapping
        // and leaves at least one microphone, so 2 channels with 2 references throw.
        format.microphones = *microphones;
    } else if (captureChannels > format.reference) {
        format.microphones = static_cast<uint16_t>(captureChannels - format.reference);
    } else {
        throw VerifyError(ExitCode::Mismatch, "the capture has " + CountText(captureChannels, "channel") +
                                                  ": no microphone beside " +
                                                  CountText(format.reference, "reference channel"));
    }
    format.sampleRate = sampleRate.value_or(captureSampleRate);
    return format;
}

std::vector<uint8_t> ConfigurationDescription::BuildBlob(const CaptureFormat& format) const
{
    fixtures::QvConfigurationBlobBuilder blob;
    blob.descriptor.micChannels = format.microphones;
    blob.descriptor.refChannels = format.reference;
    blob.descriptor.samplesPerSec = format.sampleRate;
    blob.descriptor.containerBits = format.containerBits;
    // This is 1 only when preprocessing is present and its echo cancellation is on. With echo
    // cancellation off, the preprocessing entry is still added below.
    blob.descriptor.havePp = preprocessing && preprocessing->echoCancellation ? 1 : 0;
    blob.descriptor.flags = flags;
    blob.configurationTag = configurationTag;
    // Link markers carry the preprocessing vendor, or GUID_NULL when there is no preprocessing.
    const GUID linkVendor = preprocessing ? preprocessing->library.vendor : GUID_NULL;
    if (preprocessing) {
        blob.entries.push_back(fixtures::ConfigEntryBuilder::Make(Substage::Preprocessing, linkVendor, GUID_NULL,
                                                                  preprocessing->library.data));
    }
    // The phrases are walked three times so that entries are grouped by substage, not by phrase.
    // Preprocessing and two phrases, one with speaker identification, give 1 + 2 + 1 + 2 = 6
    // entries.
    for (const PhraseDescription& phrase : phrases) {
        blob.entries.push_back(
            fixtures::ConfigEntryBuilder::Make(Substage::WakeWordContainer, phrase.vendor, phrase.id, phrase.data));
    }
    for (const PhraseDescription& phrase : phrases) {
        if (phrase.speakerIdentification) {
            blob.entries.push_back(fixtures::ConfigEntryBuilder::Make(
                Substage::SpeakerId, phrase.speakerIdentification->vendor, phrase.id,
                phrase.speakerIdentification->data));
        }
    }
    // Every phrase gets a marker, with or without speaker identification or preprocessing; it
    // passes no data, only the vendor and the phrase id.
    for (const PhraseDescription& phrase : phrases) {
        blob.entries.push_back(fixtures::ConfigEntryBuilder::Make(Substage::LinkMarker, linkVendor, phrase.id));
    }
    return blob.Build();
}

} // namespace verify_tool
