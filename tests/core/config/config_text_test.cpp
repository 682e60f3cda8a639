/*
 * Pins the exact text made from a format descriptor, a wave format and a configuration entry, so a
 * changed label, order or number style shows up. Each test fills one structure by hand and
 * compares the whole string.
 */
#include "core/config/config_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

namespace {

TEST(WovFormatToString, PrintsEveryFieldAsAnUnsignedNumber)
{
    // The byte 0x85 has to come out as 133; streamed as it is, a byte-sized field would print as a
    // character.
    const WovFormatDescriptor descriptor = {2, 1, 48000, 1, 0x85, 3, 7};
    EXPECT_EQ(WovFormatToString(descriptor),
              "Mic channels = 2, ref channels = 1, samples per sec = 48000, have pp = 1, flags = 133, "
              "container size = 3, reserved = 7");
}

TEST(WaveFormatToString, LabelsTheChannelCountMicChannels)
{
    // The initialiser follows the structure, which starts with the format tag, while the text
    // starts with the channels.
    const tWAVEFORMATEX format = {1, 4, 16000, 128000, 8, 16, 0};
    EXPECT_EQ(WaveFormatToString(format),
              "Mic channels = 4, samples per sec = 16000, bits per sample = 16, block align = 8, "
              "average bytes per second = 128000, format tag = 1, cb size = 0");
}

TEST(QvConfigEntryToString, ShowsGuidsDataAddressAndSignedLength)
{
    QvConfigEntry entry{};
    entry.SubstageId = SubstageGuid(Substage::Preprocessing);
    entry.VaVendorId = {0x70FC3A9A, 0xD1BE, 0x43F6, {0x97, 0x2C, 0x62, 0xC9, 0x06, 0x2E, 0x26, 0x07}};
    entry.VaPhraseId = GUID_NULL;
    // All 64 bits set is the largest unsigned length, yet it prints as -1.
    entry.DataLength = ~uint64_t{0};
    std::wostringstream address;
    // The address changes from run to run, so the expected text is built from the entry itself.
    address << static_cast<const void*>(entry.Data);
    EXPECT_EQ(QvConfigEntryToString(entry), L"QvConfigEntry:\n"
                                            L"\tSubstageId = {4A382331-898C-4CD6-B366-98D148030004}\n"
                                            L"\tVaVendorId = {70FC3A9A-D1BE-43F6-972C-62C9062E2607}\n"
                                            L"\tVaPhraseId = {00000000-0000-0000-0000-000000000000}\n"
                                            L"\tData = " +
                                                address.str() +
                                                L"\n"
                                                L"\tDataLength = -1");
}

} // namespace
