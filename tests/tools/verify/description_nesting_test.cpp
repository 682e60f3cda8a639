// The nesting of a description is measured on its text: every kind of level
// counts (table header names, dotted key names, arrays, arrays of tables,
// inline tables), a text at the bound passes, one level more is found at its
// line, and brackets, braces and dots inside strings and comments count
// nothing.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tools/verify/description_nesting.h"

namespace {

using verify_tool::kMaxDescriptionNesting;
using verify_tool::LineNestedDeeperThan;

std::string Repeated(const std::string& piece, size_t count)
{
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        text += piece;
    }
    return text;
}

// A table header of that many names.
std::string Header(size_t names)
{
    return "[x" + Repeated(".a", names - 1) + "]\n";
}

struct NestingCase {
    const char* name;
    std::string text;
    std::optional<size_t> line; // where it nests too deep; nothing when it does not
};

TEST(DescriptionNestingTest, TheFirstLineBeyondTheBoundIsFound)
{
    constexpr size_t kMax = kMaxDescriptionNesting;
    static_assert(kMax == 64);
    const std::string comments = "# [[[[[[[[\n";
    const NestingCase cases[] = {
        {"the sample's shape", "flags = []\n[capture]\nmicrophones = 2\n[[phrase]]\nid = \"{x}\"\n"
                               "[phrase.speaker_identification]\nvendor = \"{y}\"\n",
         std::nullopt},
        {"header at the bound", Header(kMax), std::nullopt},
        {"header beyond it", "a = 1\n\n" + Header(kMax + 1), 3},
        {"header of a million names", Header(1000000), 1},
        {"array of tables at the bound", "[[x" + Repeated(".a", kMax - 2) + "]]\n", std::nullopt},
        {"array of tables beyond it", "[[x" + Repeated(".a", kMax - 1) + "]]\n", 1},
        {"dotted key at the bound", "x" + Repeated(".a", kMax - 1) + " = 1\n", std::nullopt},
        {"dotted key beyond it", "x" + Repeated(".a", kMax) + " = 1\n", 1},
        {"key under a header", Header(kMax - 1) + "a.b = 1\n", 2},
        {"quoted names count one each", "\"x.a\".'b.c' = 1\n" + Header(kMax), std::nullopt},
        {"arrays at the bound", "x = " + Repeated("[", kMax - 1) + Repeated("]", kMax - 1) + "\n", std::nullopt},
        {"arrays beyond it", "x = " + Repeated("[", kMax) + "\n", 1},
        {"arrays over lines", "x = [\n" + Repeated("[\n", kMax) + "]\n", kMax},
        {"arrays closed come back up", "x = [" + Repeated("[1], ", 1000) + "]\n" + Header(kMax), std::nullopt},
        {"inline tables at the bound", "x = " + Repeated("{a = ", (kMax - 1) / 2) + "1" +
                                           Repeated("}", (kMax - 1) / 2) + "\n",
         std::nullopt},
        {"inline tables beyond it", "x = " + Repeated("{a = ", kMax / 2) + "1\n", 1},
        {"dotted keys in an inline table", "x = {a" + Repeated(".a", kMax) + " = 1}\n", 1},
        {"inline tables side by side", "x = [" + Repeated("{a = {b = 1}}, ", 1000) + "]\n", std::nullopt},
        {"keys after a comma", "x = {a = 1, b" + Repeated(".b", kMax) + " = 2}\n", 1},
        {"a comment", comments + Repeated(comments, kMax) + "x = 1\n", std::nullopt},
        {"a string", "x = \"" + Repeated("[{", kMax) + "\\\"[\"\n", std::nullopt},
        {"a literal string", "x = '" + Repeated("[{", kMax) + "\\'\n", std::nullopt},
        // Closed by the last three of five quotes, after an escaped one.
        {"a multi-line string",
         "x = \"\"\"\n" + Repeated("[{\n", kMax) + "\\\"" + std::string(5, '"') + "\n" + Header(kMax + 1), kMax + 3},
        {"a multi-line literal string", "x = '''\n" + Repeated("[", kMax) + "''''\ny = [1]\n", std::nullopt},
        {"unclosed arrays", "x = " + Repeated("[1, ", 100000), 1},
    };
    for (const NestingCase& nesting : cases) {
        SCOPED_TRACE(nesting.name);
        EXPECT_EQ(LineNestedDeeperThan(nesting.text, kMax), nesting.line);
    }
}

} // namespace
