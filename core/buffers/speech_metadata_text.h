#pragma once
// Text forms of the speech metadata, for traces.
#include <string>

#include "quorane/speech_metadata.h"

std::wstring KalvSpkIdDataToString(const KalvSpkIdData& data);
std::wstring KalvoSpeechMetadataToString(const KalvoSpeechMetadataEx& metadata);
// The pointer, and the metadata text on a second line when it is not null.
std::wstring KalvoSpeechMetadataPointerToString(const KalvoSpeechMetadataEx* metadata);
