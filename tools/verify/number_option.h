#pragma once
// A number given on the command line, checked against the range of the field
// it fills: "-1" never wraps to a huge unsigned value.
#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>

#include "tools/verify/verify_error.h"

namespace verify_tool {

// The words that state an option's range: "a whole number from 0 to 65535".
template <typename Number>
std::string RangeText(Number least, Number most)
{
    return "a whole number from " + std::to_string(least) + " to " + std::to_string(most);
}

// The value of text for option, from least to most; throws a VerifyError
// (command line) that states the range for anything else.
template <typename Number>
Number ParseNumberOption(const std::string& option, const std::string& text,
                         Number least = std::numeric_limits<Number>::min(),
                         Number most = std::numeric_limits<Number>::max())
{
    static_assert(std::is_integral_v<Number>);
    using Wide = std::conditional_t<std::is_signed_v<Number>, int64_t, uint64_t>;
    Wide value = 0;
    const char* end = text.data() + text.size();
    const std::from_chars_result result = std::from_chars(text.data(), end, value, 10);
    if (text.empty() || result.ec != std::errc{} || result.ptr != end || value < static_cast<Wide>(least) ||
        value > static_cast<Wide>(most)) {
        throw VerifyError(ExitCode::Usage, option + " " + text + ": must be " + RangeText(least, most));
    }
    return static_cast<Number>(value);
}

} // namespace verify_tool
