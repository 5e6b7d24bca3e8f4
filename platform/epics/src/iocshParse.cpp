/*
 * Turns one shell line into words in two independent steps. expandMacros runs the shared expander
 * with rules that read the process environment, and splitWords then cuts text into words with a
 * small quote-tracking state machine. Faults in macro text are printed and the text is kept, so
 * only an expansion beyond the expander's bounds makes expandMacros fail. splitWords reports its
 * one error through the result instead of printing it.
 */
#include "iocshParse.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "macExpand.h"

namespace iocshParse {
namespace {

/* Values from the environment; a fault is reported on stderr and the text stays as written. */
class EnvironmentRules : public macExpand::Rules {
  public:
    // Passing true switches on quote shielding, so single-quoted text reaches the splitter with
    // its macros unexpanded.
    EnvironmentRules() : Rules(true) {}

    bool lookup(const std::string& name, std::string* value) const override {
        const char* found = std::getenv(name.c_str());
        // A variable that is set but empty still counts as found, so the default in
        // $(NAME=default) applies only when the variable is absent.
        if (found == nullptr) {
            return false;
        }
        *value = found;
        return true;
    }

    bool undefined(const std::string& name, const std::string& reference,
                   std::string* out) override {
        std::fprintf(stderr, "macLib: macro %s is undefined\n", name.c_str());
        *out += reference;
        return true;
    }

    // Appends everything from the unclosed reference onward, because the expander stops scanning
    // this text once the handler returns.
    bool unterminated(const std::string& text, const std::string& rest, std::string* out) override {
        std::fprintf(stderr, "macLib: unterminated macro in \"%s\"\n", text.c_str());
        *out += rest;
        return true;
    }

    bool tooDeep(const std::string& text, std::string* out) override {
        std::fprintf(stderr, "macLib: macros nested too deeply in \"%s\"\n", text.c_str());
        *out += text;
        return true;
    }

    void tooLarge(const std::string& text) override {
        std::fprintf(stderr,
                     "macLib: expanding \"%.40s\" needs more than %zu references or %zu "
                     "characters\n",
                     text.c_str(), macExpand::maxReferences, macExpand::maxLength);
    }
};

bool isSeparator(char c) {
    return std::isspace(static_cast<unsigned char>(c)) || c == ',' || c == '(' || c == ')';
}

// Returns 0 to 15 for a hex digit of either case and -1 for anything else, which decodeEscape uses
// to end a \x sequence.
int hexValue(char c) {
    if (std::isdigit(static_cast<unsigned char>(c))) {
        return c - '0';
    }
    if (std::isxdigit(static_cast<unsigned char>(c))) {
        return std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
    }
    return -1;
}

// Decodes the escape after a backslash at text[i]; leaves i on its last character.
char decodeEscape(const std::string& text, size_t& i) {
    // Reads one past the backslash without a check, so the caller must make sure a character
    // follows it.
    const char c = text[++i];
    switch (c) {
        case 'a':
            return '\a';
        case 'b':
            return '\b';
        case 'f':
            return '\f';
        case 'n':
            return '\n';
        case 'r':
            return '\r';
        case 't':
            return '\t';
        case 'v':
            return '\v';
        case 'x': {
            int value = 0;
            int digits = 0;
            // Takes at most two digits, so \x414 gives 'A' (4 * 16 + 1 = 65) followed by a plain
            // 4. With no digit at all the result is the letter x.
            while (digits < 2 && i + 1 < text.size() && hexValue(text[i + 1]) >= 0) {
                value = value * 16 + hexValue(text[++i]);
                ++digits;
            }
            return digits == 0 ? 'x' : static_cast<char>(value);
        }
        default:
            break;
    }
    if (c >= '0' && c <= '7') {
        int value = c - '0';
        // The first digit is already in value, hence the count from 1. For example \101 gives 64 +
        // 0 + 1 = 65, which is 'A'.
        for (int digits = 1;
             digits < 3 && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '7';
             ++digits) {
            value = value * 8 + (text[++i] - '0');
        }
        return static_cast<char>(value);
    }
    return c;
}

}  // namespace

bool expandMacros(const std::string& line, std::string* expanded) {
    EnvironmentRules rules;
    expanded->clear();
    return macExpand::expand(line, rules, expanded);
}

Words splitWords(const std::string& line) {
    Words result;
    std::string word;
    // Tracks whether a word has begun separately from its text, so that "" produces an empty word
    // while a run of separators produces none.
    bool inWord = false;
    char quote = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quote != 0) {
            if (c == quote) {
                quote = 0;
            } else if (c == '\\' && quote == '"' && i + 1 < line.size()) {
                word += decodeEscape(line, i);
            } else {
                word += c;
            }
        } else if (c == '"' || c == '\'') {
            // A quote opens or continues a word without ending it, so a"b c"d is the single word
            // ab cd.
            quote = c;
            // Set even before any character arrives, otherwise an empty quoted string would be
            // lost.
            inWord = true;
        } else if (c == '\\' && i + 1 < line.size()) {
            // Outside quotes a backslash only makes the next character literal, so \n is the
            // letter n here. A backslash that ends the line falls through and is kept as text.
            word += line[++i];
            inWord = true;
        } else if (isSeparator(c)) {
            if (inWord) {
                result.words.push_back(word);
                word.clear();
                inWord = false;
            }
        } else {
            word += c;
            inWord = true;
        }
    }
    if (quote != 0) {
        // Words collected before the open quote are dropped, so a caller never sees half a command
        // beside an error.
        result.error = "Unbalanced quote.";
        result.words.clear();
        return result;
    }
    if (inWord) {
        result.words.push_back(word);
    }
    return result;
}

}  // namespace iocshParse
