#pragma once
// GUID and wide-text conversions shared by the whole system. Both report a
// failure by an empty result and never throw on a conversion failure.
#include <string>

#include "platform/types.h"

// The braced, upper-case form {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.
std::wstring GuidToWString(const GUID& guid);

// UTF-8 of the wide text up to its first NUL character.
std::string WStringToUtf8(const std::wstring& text);
