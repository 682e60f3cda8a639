#include "core/buffers/speech_metadata_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/fixtures/speech_metadata_builder.h"

namespace {

using fixtures::SpeechMetadataBuilder;

KalvoSpeechMetadataEx Example()
{
    SpeechMetadataBuilder builder;
    builder.onSetBufferStart = 1;
    builder.keyPhraseStart = 3200;
    builder.commandStart = 19200;
    builder.res = 7;
    builder.svId = 2;
    builder.kpId = 0xFFFF;
    builder.svScore = 300;
    builder.kpScore = -1;
    builder.kpIdPart = 4;
    builder.channelId = 1;
    builder.kpScorePart = -300;
    builder.perfCounter = -5;
    const std::vector<uint8_t> bytes = builder.Build();
    KalvoSpeechMetadataEx metadata{};
    std::memcpy(&metadata, bytes.data(), sizeof(metadata));
    return metadata;
}

TEST(SpeechMetadataText, PrintsSignedAndUnsignedFieldsAsTheyAre)
{
    const KalvoSpeechMetadataEx metadata = Example();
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
    EXPECT_EQ(none.find(L'\n'), std::wstring::npos);

    const KalvoSpeechMetadataEx metadata = Example();
    const std::wstring some = KalvoSpeechMetadataPointerToString(&metadata);
    const size_t lineFeed = some.find(L'\n');
    ASSERT_NE(lineFeed, std::wstring::npos);
    EXPECT_EQ(some.substr(lineFeed + 1), KalvoSpeechMetadataToString(metadata));
}

} // namespace
