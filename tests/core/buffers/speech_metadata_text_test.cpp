/*
 * Pins the exact text made from speech metadata, both from a structure and from a pointer that may
 * be null. The pointer form puts the address on a first line and, for a non-null pointer, appends
 * the structure's text after a line feed.
 */
#include "core/buffers/speech_metadata_text.h"

#include <gtest/gtest.h>

#include "tests/fixtures/speech_metadata_builder.h"

namespace {

using fixtures::SpeechMetadataBuilder;

// A shared example, so both tests print the same field values.
KalvoSpeechMetadataEx Example()
{
    return SpeechMetadataBuilder::Distinct().BuildStruct();
}

TEST(SpeechMetadataText, PrintsSignedAndUnsignedFieldsAsTheyAre)
{
    const KalvoSpeechMetadataEx metadata = Example();
    // KPId 65535 and KPScore -1 show why signedness matters: read with the wrong sign, either
    // would print as the other. The separator stands before every field, the first included.
    EXPECT_EQ(KalvoSpeechMetadataToString(metadata), L"KalvoSpeechMetadataEx:"
                                                     L",\n\t OnSetBufferStart: 1"
                                                     L",\n\t KeyPhraseStart: 3200"
                                                     L",\n\t CommandStart: 19200"
                                                     L",\n\t KalvSpkIdData:"
                                                     L",\n\t res: 7"
                                                     L",\n\t SvId: 2"
                                                     L",\n\t KPId: 65535"
                                                     L",\n\t SvScore: 300"
                                                     L",\n\t KPScore: -1"
                                                     L",\n\t KPIdPart: 4"
                                                     L",\n\t ChannelId: 1"
                                                     L",\n\t KPScorePart: -300"
                                                     L",\n\t PerfCounter: -5");
}

TEST(SpeechMetadataText, PointerTextHasASecondLineOnlyForMetadata)
{
    const std::wstring none = KalvoSpeechMetadataPointerToString(nullptr);
    EXPECT_EQ(none.rfind(L"KalvoSpeechMetadataEx pointer value: ", 0), 0u);
    // A null pointer must not be followed; the text ends after the pointer value.
    EXPECT_EQ(none.find(L'\n'), std::wstring::npos);

    const KalvoSpeechMetadataEx metadata = Example();
    const std::wstring some = KalvoSpeechMetadataPointerToString(&metadata);
    const size_t lineFeed = some.find(L'\n');
    ASSERT_NE(lineFeed, std::wstring::npos);
    // Skips the first line, whose address varies, and requires the rest to equal the structure's
    // own text.
    EXPECT_EQ(some.substr(lineFeed + 1), KalvoSpeechMetadataToString(metadata));
}

} // namespace
