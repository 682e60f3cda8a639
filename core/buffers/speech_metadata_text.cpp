/*
 * Formats speech metadata as multi-line wide text, one labelled field after another. The functions
 * nest: the pointer form adds the metadata form when there is something to read, and that one
 * embeds the speaker data.
 */
#include "core/buffers/speech_metadata_text.h"

#include <sstream>

std::wstring KalvSpkIdDataToString(const KalvSpkIdData& data)
{
    std::wostringstream text;
    text << L"KalvSpkIdData:" << L",\n\t res: " << data.res << L",\n\t SvId: " << data.SvId << L",\n\t KPId: "
         << data.KPId << L",\n\t SvScore: " << data.SvScore << L",\n\t KPScore: " << data.KPScore
         << L",\n\t KPIdPart: " << data.KPIdPart << L",\n\t ChannelId: " << data.ChannelId
         << L",\n\t KPScorePart: " << data.KPScorePart;
    return text.str();
}

std::wstring KalvoSpeechMetadataToString(const KalvoSpeechMetadataEx& metadata)
{
    // Copied to a local, so that the reference parameter of KalvSpkIdDataToString binds to the
    // local and not to the field inside the metadata.
    const KalvSpkIdData spkIdData = metadata.SpkIdData;
    std::wostringstream text;
    text << L"KalvoSpeechMetadataEx:" << L",\n\t OnSetBufferStart: " << metadata.OnSetBufferStart
         << L",\n\t KeyPhraseStart: " << metadata.KeyPhraseStart << L",\n\t CommandStart: " << metadata.CommandStart
         << L",\n\t " << KalvSpkIdDataToString(spkIdData) << L",\n\t PerfCounter: " << metadata.PerfCounter;
    return text.str();
}

std::wstring KalvoSpeechMetadataPointerToString(const KalvoSpeechMetadataEx* metadata)
{
    std::wostringstream text;
    text << L"KalvoSpeechMetadataEx pointer value: " << static_cast<const void*>(metadata);
    // Null is a normal case, as raw speech input has no metadata; the text then ends after the
    // pointer value.
    if (metadata != nullptr) {
        text << L"\n" << KalvoSpeechMetadataToString(*metadata);
    }
    return text.str();
}
