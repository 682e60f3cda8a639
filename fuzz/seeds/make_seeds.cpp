// Writes the seed corpora of the fuzz targets from the blob builders:
//     make_fuzz_seeds <repository>/fuzz/corpus
// Each seed is one small valid or nearly valid input; the files are committed.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/fixtures/byte_writer.h"
#include "tests/fixtures/config_entry_builder.h"
#include "tests/fixtures/mic_array_geometry_builder.h"
#include "tests/fixtures/mic_geometry_block_builder.h"
#include "tests/fixtures/pp_configuration_blob_builder.h"
#include "tests/fixtures/qv_configuration_blob_builder.h"
#include "tests/fixtures/verify_input_builder.h"
#include "tests/fixtures/wov_configuration_blob_builder.h"

namespace {

using namespace fixtures;
using Bytes = std::vector<uint8_t>;

// Creates the folder on demand and truncates an existing file, so a rerun replaces a seed instead
// of appending to it. Binary mode keeps 0x0A bytes from being expanded on Windows.
void WriteSeed(const std::filesystem::path& folder, const std::string& name, const Bytes& bytes)
{
    std::filesystem::create_directories(folder);
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The first identifier is fixed at test GUID 100; phrase picks the second, so entries made with
// the same phrase share both identifiers and differ in kind and data.
Bytes WovEntry(Substage kind, uint32_t phrase, size_t dataBytes)
{
    return ConfigEntryBuilder::Make(kind, TestGuid(100), TestGuid(phrase), CountingBytes(dataBytes));
}

// Builds one configuration that mixes entry kinds, then seeds that each stress one thing: no
// entries, an overstated area length, a wrapping data length and extreme channel counts.
void ParserSeeds(const std::filesystem::path& folder)
{
    QvConfigurationBlobBuilder whole;
    whole.descriptor.flags = 0x03;
    // The container's data is itself two complete entries laid end to end, which gives the parser
    // nested records to walk.
    const Bytes container = ConfigEntryBuilder::Make(
        Substage::WakeWordContainer, TestGuid(100), TestGuid(1),
        [] {
            ByteWriter inner;
            inner.Bytes(WovEntry(Substage::WovEntryKind1, 1, 8)).Bytes(WovEntry(Substage::WovEntryKind3, 1, 4));
            return inner.Take();
        }());
    // The link marker repeats GUID 200 from the preprocessing entry and GUID 1 from the container,
    // so both ends of the link exist in the same blob.
    whole.entries = {ConfigEntryBuilder::Make(Substage::Preprocessing, TestGuid(200), GUID_NULL, CountingBytes(6)),
                     container, ConfigEntryBuilder::Make(Substage::LinkMarker, TestGuid(200), TestGuid(1)),
                     ConfigEntryBuilder::Make(Substage::SpeakerId, TestGuid(300), TestGuid(1), CountingBytes(3)),
                     WovEntry(Substage::WovEntryKind2, 1, 2)};
    WriteSeed(folder, "whole_configuration", whole.Build());

    QvConfigurationBlobBuilder empty;
    WriteSeed(folder, "empty_record_area", empty.Build());

    // Copying the finished builder keeps the entries intact; only the declared area length
    // changes, to 65535 bytes, far more than these few small entries occupy.
    QvConfigurationBlobBuilder lying = whole;
    lying.recordAreaLength = 0xFFFF;
    WriteSeed(folder, "record_area_too_long", lying.Build());

    ConfigEntryBuilder wrapping;
    wrapping.substage = SubstageGuid(Substage::WakeWordContainer);
    wrapping.data = {1, 2, 3};
    // This is 2^64 - 51, so adding 51 in 64-bit arithmetic gives 0 and a larger header gives a
    // small positive size. A bounds check that adds before comparing would accept it, although
    // only three data bytes exist.
    wrapping.dataLength = ~uint64_t{0} - 50;
    QvConfigurationBlobBuilder wraps;
    wraps.entries = {wrapping.Build()};
    WriteSeed(folder, "data_length_wraps", wraps.Build());

    QvConfigurationBlobBuilder overflow;
    // Both counts are at the 16-bit maximum; their sum, 131070, no longer fits 16 bits.
    overflow.descriptor.micChannels = 0xFFFF;
    overflow.descriptor.refChannels = 0xFFFF;
    WriteSeed(folder, "format_overflow", overflow.Build());
}

// The store target's input: the two 16-bit lengths, then the three blobs.
Bytes StoreInput(const Bytes& wov, const Bytes& reference, const Bytes& pp)
{
    ByteWriter writer;
    // The casts keep only the low 16 bits, so a blob above 65535 bytes would shift the borders the
    // target computes. The last blob needs no length because it takes whatever remains.
    writer.U16(static_cast<uint16_t>(wov.size())).U16(static_cast<uint16_t>(reference.size()));
    writer.Bytes(wov).Bytes(reference).Bytes(pp);
    return writer.Take();
}

void StoreSeeds(const std::filesystem::path& folder)
{
    WovConfigurationBlobBuilder wov;
    // Phrase 2 comes before phrase 1, and its second entry is separated from its first, so the
    // input order is not the phrase order. That last entry also covers a data length of 0.
    wov.entries = {WovEntry(Substage::WovEntryKind1, 2, 10), WovEntry(Substage::WovEntryKind1, 1, 5),
                   WovEntry(Substage::WovEntryKind2, 2, 0)};
    WovConfigurationBlobBuilder reference;
    reference.entries = {WovEntry(Substage::WovEntryKind3, 1, 7)};
    PpConfigurationBlobBuilder pp;
    pp.geometryBlock = MicGeometryBlockBuilder{};
    pp.ppData = CountingBytes(9);
    WriteSeed(folder, "all_three_blobs", StoreInput(wov.Build(), reference.Build(), pp.Build()));

    // Both lengths are 0, so the target passes null for the two wake-on-voice blobs.
    WriteSeed(folder, "descriptor_only", StoreInput({}, {}, PpConfigurationBlobBuilder{}.Build()));

    PpConfigurationBlobBuilder smallBlock;
    MicGeometryBlockBuilder block;
    block.blockSize = 5;
    smallBlock.geometryBlock = block;
    WriteSeed(folder, "geometry_block_size_below_header", StoreInput(wov.Build(), {}, smallBlock.Build()));

    WovConfigurationBlobBuilder wrongKind;
    // The first entry is of a wake-on-voice kind and the second is not, so the mismatch appears
    // only after one good entry. The same blob fills both places to reach both update calls.
    wrongKind.entries = {WovEntry(Substage::WovEntryKind1, 1, 4), WovEntry(Substage::Preprocessing, 1, 4)};
    WriteSeed(folder, "wrong_entry_kind", StoreInput(wrongKind.Build(), wrongKind.Build(), pp.Build()));
}

void GeometrySeeds(const std::filesystem::path& folder)
{
    for (uint16_t microphones : {0, 1, 4}) {
        MicArrayGeometryBuilder geometry;
        geometry.microphones = microphones;
        WriteSeed(folder, "microphones_" + std::to_string(microphones), geometry.Build());
    }
    MicArrayGeometryBuilder lying;
    // Only the count field is overridden; the builder's microphones setting is left alone, so the
    // count claims 65535 entries.
    lying.countField = 0xFFFF;
    WriteSeed(folder, "count_too_large", lying.Build());
    MicArrayGeometryBuilder cut;
    cut.truncateTo = 17;
    WriteSeed(folder, "header_cut", cut.Build());
}

// Most builders here are copies of an earlier one, so neighbouring seeds differ by one field:
// version 1, the same with a trailing byte, then that input marked version 2.
void VerifySeeds(const std::filesystem::path& folder)
{
    WriteSeed(folder, "raw_audio", CountingBytes(40));
    VerifyInputBuilder v1;
    v1.metadata = SpeechMetadataBuilder::Distinct();
    v1.speech = CountingBytes(64);
    WriteSeed(folder, "version_1", v1.Build());
    VerifyInputBuilder trailing = v1;
    trailing.trailing = {0};
    WriteSeed(folder, "version_1_trailing_byte", trailing.Build());
    VerifyInputBuilder v2 = trailing;
    v2.version = 2;
    WriteSeed(folder, "version_2_trailing_bytes", v2.Build());
    VerifyInputBuilder v0;
    v0.version = 0;
    WriteSeed(folder, "version_0", v0.Build());
    VerifyInputBuilder lying = v1;
    // One more than the 64 speech bytes supplied, the smallest overstatement and the one an
    // off-by-one bounds check would let through.
    lying.speechSize = 65;
    WriteSeed(folder, "speech_size_too_large", lying.Build());
    VerifyInputBuilder magicOnly;
    magicOnly.truncateTo = 16;
    WriteSeed(folder, "magic_only", magicOnly.Build());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_FOLDER\n", argv[0]);
        return 2;
    }
    // The subfolders carry the names of the fuzz targets that read them, so renaming a target
    // means renaming its folder here too.
    const std::filesystem::path corpus(argv[1]);
    ParserSeeds(corpus / "wov_configuration_parser");
    StoreSeeds(corpus / "wov_configuration_store");
    GeometrySeeds(corpus / "mic_array_geometry");
    VerifySeeds(corpus / "qvd_verify_data");
    return 0;
}
