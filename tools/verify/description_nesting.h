#pragma once
// How deeply a TOML description nests, measured on its text before the TOML
// library parses it: the library builds, and tears down, a nested table or
// array by one recursion per level, so a text nested deeply enough exhausts
// the stack. Each name of a table header or a dotted key counts one level,
// and so does each array (an array of tables too) and each inline table;
// strings and comments are passed over.
#include <cstddef>
#include <optional>
#include <string_view>

namespace verify_tool {

// What a description may nest: far more than any configuration needs.
inline constexpr size_t kMaxDescriptionNesting = 64;

// The line (from 1) where text first nests deeper than maxLevels; nothing
// when it never does. Malformed text is measured as far as it goes, so that
// nothing the library would build before it stops goes unmeasured.
std::optional<size_t> LineNestedDeeperThan(std::string_view text, size_t maxLevels);

} // namespace verify_tool
