/*
 * Turns NTSTATUS values into text for messages. The switch maps a fixed set of codes to their
 * symbolic names, and StatusText puts the hexadecimal value in front, so a code outside the set
 * still shows as a number.
 */
#include "tools/verify/status_name.h"

#include <cstdio>

namespace verify_tool {

const char* StatusName(NTSTATUS status) noexcept
{
    switch (status) {
    case STATUS_SUCCESS: return "STATUS_SUCCESS";
    case STATUS_BUFFER_OVERFLOW: return "STATUS_BUFFER_OVERFLOW";
    case STATUS_UNSUCCESSFUL: return "STATUS_UNSUCCESSFUL";
    case STATUS_INVALID_HANDLE: return "STATUS_INVALID_HANDLE";
    case STATUS_INVALID_PARAMETER: return "STATUS_INVALID_PARAMETER";
    case STATUS_NO_MEMORY: return "STATUS_NO_MEMORY";
    case STATUS_BUFFER_TOO_SMALL: return "STATUS_BUFFER_TOO_SMALL";
    case STATUS_OBJECT_TYPE_MISMATCH: return "STATUS_OBJECT_TYPE_MISMATCH";
    case STATUS_OBJECT_NAME_NOT_FOUND: return "STATUS_OBJECT_NAME_NOT_FOUND";
    case STATUS_INSUFFICIENT_RESOURCES: return "STATUS_INSUFFICIENT_RESOURCES";
    case STATUS_NOT_SUPPORTED: return "STATUS_NOT_SUPPORTED";
    case STATUS_INVALID_PARAMETER_1: return "STATUS_INVALID_PARAMETER_1";
    case STATUS_INVALID_PARAMETER_2: return "STATUS_INVALID_PARAMETER_2";
    case STATUS_INVALID_PARAMETER_3: return "STATUS_INVALID_PARAMETER_3";
    case STATUS_INVALID_PARAMETER_4: return "STATUS_INVALID_PARAMETER_4";
    case STATUS_ENTRYPOINT_NOT_FOUND: return "STATUS_ENTRYPOINT_NOT_FOUND";
    case STATUS_DLL_INIT_FAILED: return "STATUS_DLL_INIT_FAILED";
    case STATUS_NOT_FOUND: return "STATUS_NOT_FOUND";
    case STATUS_POWER_STATE_INVALID: return "STATUS_POWER_STATE_INVALID";
    // An empty text rather than a null pointer marks an unlisted value, so StatusText can build a
    // std::string from the result without a check.
    default: return "";
    }
}

std::string StatusText(NTSTATUS status)
{
    char hex[16];
    // Failure codes are negative as NTSTATUS; the cast gives %X the unsigned value it expects. Ten
    // characters and the terminator fit the 16 bytes.
    std::snprintf(hex, sizeof(hex), "0x%08X", static_cast<uint32_t>(status));
    std::string text = hex;
    const std::string name = StatusName(status);
    if (!name.empty()) {
        text += " " + name;
    }
    return text;
}

} // namespace verify_tool
