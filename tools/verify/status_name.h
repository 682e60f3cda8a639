#pragma once
// Status values as a person reads them: "0xC000000D STATUS_INVALID_PARAMETER".
#include <string>

#include "platform/types.h"

namespace verify_tool {

// The name of a status the system answers, or an empty text for another value.
const char* StatusName(NTSTATUS status) noexcept;

// The status in hexadecimal, followed by its name when it has one.
std::string StatusText(NTSTATUS status);

} // namespace verify_tool
