#pragma once
// Text forms of the configuration formats, for traces.
#include <string>

#include "platform/types.h"
#include "quorane/configuration_blobs.h"

std::string WovFormatToString(const WovFormatDescriptor& descriptor);
std::string WaveFormatToString(const tWAVEFORMATEX& format);
std::wstring QvConfigEntryToString(const QvConfigEntry& entry);
