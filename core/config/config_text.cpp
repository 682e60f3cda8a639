/*
 * Renders configuration structures as labelled text, the two formats on one line and the record on
 * several. The functions only read their argument and return a new string.
 */
#include "core/config/config_text.h"

#include <sstream>

#include "foundation/text_conversion.h"

std::string WovFormatToString(const WovFormatDescriptor& descriptor)
{
    std::ostringstream text;
    // The casts make the stream print numbers; a field of a byte type would otherwise come out as
    // a character.
    text << "Mic channels = " << descriptor.MicChannels << ", ref channels = " << descriptor.RefChannels
         << ", samples per sec = " << descriptor.SamplesPerSec
         << ", have pp = " << static_cast<unsigned>(descriptor.HavePp)
         << ", flags = " << static_cast<unsigned>(descriptor.Flags)
         << ", container size = " << static_cast<unsigned>(descriptor.ContainerSize)
         << ", reserved = " << static_cast<unsigned>(descriptor.Reserved);
    return text.str();
}

std::string WaveFormatToString(const tWAVEFORMATEX& format)
{
    std::ostringstream text;
    // The first label stands before nChannels, which in the capture format also counts the
    // reference channels.
    text << "Mic channels = " << format.nChannels << ", samples per sec = " << format.nSamplesPerSec
         << ", bits per sample = " << format.wBitsPerSample << ", block align = " << format.nBlockAlign
         << ", average bytes per second = " << format.nAvgBytesPerSec << ", format tag = " << format.wFormatTag
         << ", cb size = " << format.cbSize;
    return text.str();
}

std::wstring QvConfigEntryToString(const QvConfigEntry& entry)
{
    // Copies, so that no field is bound to a reference at a packed offset.
    const GUID substage = entry.SubstageId;
    const GUID vendor = entry.VaVendorId;
    const GUID phrase = entry.VaPhraseId;
    // Shown as signed, so a length with the top bit set appears negative; all bits set prints as
    // -1.
    const int64_t dataLength = static_cast<int64_t>(entry.DataLength);
    std::wostringstream text;
    // For Data the address is printed and not the content, so a wrong DataLength cannot cause a
    // read here.
    text << L"QvConfigEntry:\n"
         << L"\tSubstageId = " << GuidToWString(substage) << L"\n"
         << L"\tVaVendorId = " << GuidToWString(vendor) << L"\n"
         << L"\tVaPhraseId = " << GuidToWString(phrase) << L"\n"
         << L"\tData = " << static_cast<const void*>(entry.Data) << L"\n"
         << L"\tDataLength = " << dataLength;
    return text.str();
}
