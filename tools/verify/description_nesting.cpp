#include "tools/verify/description_nesting.h"

#include <vector>

namespace verify_tool {

namespace {

bool IsBareKeyCharacter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// One pass over the text. A level is that of the key or container that owns
// what is being read: a key's value sits at the key's level, an array's
// elements and an inline table's keys one level below their container.
class NestingScanner {
public:
    NestingScanner(std::string_view text, size_t maxLevels) : text_(text), max_(maxLevels) {}

    std::optional<size_t> Run()
    {
        while (!AtEnd() && !found_) {
            if (expectKey_) {
                ReadKeyPosition();
            } else {
                ReadValuePosition();
            }
        }
        return found_;
    }

private:
    struct Frame {
        bool inlineTable = false;
        size_t owner = 0; // the level of what holds the container
    };

    bool AtEnd() const
    {
        return at_ >= text_.size();
    }
    char Peek(size_t ahead = 0) const
    {
        return at_ + ahead < text_.size() ? text_[at_ + ahead] : '\0';
    }
    bool StartsHere(std::string_view prefix) const
    {
        return text_.substr(at_, prefix.size()) == prefix;
    }

    void Reach(size_t levels)
    {
        current_ = levels;
        if (levels > max_ && !found_) {
            found_ = line_;
        }
    }

    void NewLine()
    {
        ++at_;
        ++line_;
        if (frames_.empty()) {
            expectKey_ = true;
            current_ = tableLevels_;
        }
    }

    void SkipBlanks()
    {
        while (Peek() == ' ' || Peek() == '\t') {
            ++at_;
        }
    }

    // Up to the end of the line, which is left to be read.
    void SkipComment()
    {
        while (!AtEnd() && Peek() != '\n') {
            ++at_;
        }
    }

    // A multi-line string from past its opening quotes, through its closing
    // ones and the up to two quotes of its own that may follow them.
    void SkipMultiLineString(char quote, bool escapes)
    {
        const std::string_view closing = quote == '"' ? std::string_view("\"\"\"") : std::string_view("'''");
        while (!AtEnd()) {
            if (escapes && Peek() == '\\') {
                ++at_;
                if (Peek() == '\n') {
                    ++line_;
                }
            } else if (Peek() == '\n') {
                ++line_;
            } else if (StartsHere(closing)) {
                at_ += closing.size();
                for (int extra = 0; extra < 2 && Peek() == quote; ++extra) {
                    ++at_;
                }
                return;
            }
            ++at_;
        }
    }

    // A string at its opening quote. A one-line string ends at its line's end
    // at the latest, which is left to be read.
    void SkipString()
    {
        const char quote = Peek();
        const bool escapes = quote == '"';
        if (StartsHere(quote == '"' ? "\"\"\"" : "'''")) {
            at_ += 3;
            SkipMultiLineString(quote, escapes);
            return;
        }
        ++at_;
        while (!AtEnd() && Peek() != '\n') {
            const char c = Peek();
            ++at_;
            if (c == quote) {
                return;
            }
            if (escapes && c == '\\' && Peek() != '\n' && !AtEnd()) {
                ++at_;
            }
        }
    }

    // The names of a key, dotted or not, bare or quoted; 0 when none is here.
    size_t ScanKey()
    {
        size_t names = 0;
        while (true) {
            SkipBlanks();
            if (IsBareKeyCharacter(Peek())) {
                while (IsBareKeyCharacter(Peek())) {
                    ++at_;
                }
            } else if (Peek() == '"' || Peek() == '\'') {
                SkipString();
            } else {
                return names;
            }
            ++names;
            SkipBlanks();
            if (Peek() != '.') {
                return names;
            }
            ++at_;
        }
    }

    void Open(bool inlineTable)
    {
        ++at_;
        frames_.push_back(Frame{inlineTable, current_});
        Reach(current_ + 1);
        expectKey_ = inlineTable;
    }

    void Close()
    {
        ++at_;
        if (!frames_.empty()) {
            current_ = frames_.back().owner;
            frames_.pop_back();
        }
        expectKey_ = false;
    }

    // Where a key may start: at a line's start outside every container, or
    // inside an inline table.
    void ReadKeyPosition()
    {
        SkipBlanks();
        const char c = Peek();
        if (c == '\n') {
            NewLine();
            return;
        }
        if (c == '#') {
            SkipComment();
            return;
        }
        if (AtEnd()) {
            return;
        }
        if (frames_.empty() && c == '[') {
            // A table header; an array of tables is one level more.
            const bool arrayOfTables = Peek(1) == '[';
            at_ += arrayOfTables ? 2 : 1;
            const size_t names = ScanKey();
            tableLevels_ = 0;
            Reach(names + (arrayOfTables ? 1 : 0));
            tableLevels_ = current_;
            expectKey_ = false;
            return;
        }
        if (!frames_.empty() && c == '}') {
            Close();
            return;
        }
        const size_t base = frames_.empty() ? tableLevels_ : frames_.back().owner + 1;
        Reach(base + ScanKey());
        expectKey_ = false;
    }

    void ReadValuePosition()
    {
        switch (Peek()) {
        case '\n':
            NewLine();
            return;
        case '#':
            SkipComment();
            return;
        case '"':
        case '\'':
            SkipString();
            return;
        case '[':
            Open(false);
            return;
        case '{':
            Open(true);
            return;
        case ']':
        case '}':
            Close();
            return;
        case ',':
            ++at_;
            if (!frames_.empty() && frames_.back().inlineTable) {
                current_ = frames_.back().owner + 1;
                expectKey_ = true;
            }
            return;
        default:
            ++at_;
            return;
        }
    }

    std::string_view text_;
    size_t max_;
    size_t at_ = 0;
    size_t line_ = 1;
    size_t tableLevels_ = 0; // the levels of the last table header
    size_t current_ = 0;
    bool expectKey_ = true;
    std::vector<Frame> frames_; // the open arrays and inline tables
    std::optional<size_t> found_;
};

} // namespace

std::optional<size_t> LineNestedDeeperThan(std::string_view text, size_t maxLevels)
{
    return NestingScanner(text, maxLevels).Run();
}

} // namespace verify_tool
