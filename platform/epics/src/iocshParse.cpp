#include "iocshParse.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace iocshParse {
namespace {

const int maxMacroDepth = 20;

// Index of the bracket that closes the one at `open`, or npos.
size_t matchingClose(const std::string& text, size_t open) {
    const char opening = text[open];
    const char closing = opening == '(' ? ')' : '}';
    int depth = 0;
    for (size_t i = open; i < text.size(); ++i) {
        if (text[i] == opening) {
            ++depth;
        } else if (text[i] == closing && --depth == 0) {
            return i;
        }
    }
    return std::string::npos;
}

std::string expand(const std::string& text, int depth);

std::string expandOne(const std::string& whole, const std::string& body, int depth) {
    const size_t equals = body.find('=');
    const std::string name = expand(body.substr(0, equals), depth + 1);
    if (const char* value = std::getenv(name.c_str())) {
        return expand(value, depth + 1);
    }
    if (equals != std::string::npos) {
        return expand(body.substr(equals + 1), depth + 1);
    }
    std::fprintf(stderr, "macLib: macro %s is undefined\n", name.c_str());
    return whole;
}

std::string expand(const std::string& text, int depth) {
    if (depth > maxMacroDepth) {
        std::fprintf(stderr, "macLib: macros nested too deeply in \"%s\"\n", text.c_str());
        return text;
    }
    std::string out;
    bool inSingle = false;
    bool inDouble = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\' && inDouble && i + 1 < text.size()) {
            out += c;
            out += text[++i];
            continue;
        }
        if (c == '\'' && !inDouble) {
            inSingle = !inSingle;
        } else if (c == '"' && !inSingle) {
            inDouble = !inDouble;
        } else if (c == '$' && !inSingle && i + 1 < text.size() &&
                   (text[i + 1] == '(' || text[i + 1] == '{')) {
            const size_t close = matchingClose(text, i + 1);
            if (close == std::string::npos) {
                std::fprintf(stderr, "macLib: unterminated macro in \"%s\"\n", text.c_str());
                out += text.substr(i);
                break;
            }
            out +=
                expandOne(text.substr(i, close - i + 1), text.substr(i + 2, close - i - 2), depth);
            i = close;
            continue;
        }
        out += c;
    }
    return out;
}

bool isSeparator(char c) {
    return std::isspace(static_cast<unsigned char>(c)) || c == ',' || c == '(' || c == ')';
}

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

std::string expandMacros(const std::string& line) {
    return expand(line, 0);
}

Words splitWords(const std::string& line) {
    Words result;
    std::string word;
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
            quote = c;
            inWord = true;
        } else if (c == '\\' && i + 1 < line.size()) {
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
