#include "dbMacros.h"

namespace db {
namespace {

const int maxExpansionDepth = 20;

std::string trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return std::string();
    }
    const size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

/* A value in quotes loses them and its backslash escapes. */
std::string unquote(const std::string& value) {
    if (value.size() < 2 || (value.front() != '"' && value.front() != '\'') ||
        value.back() != value.front()) {
        return value;
    }
    std::string text;
    for (size_t i = 1; i + 1 < value.size(); ++i) {
        if (value[i] == '\\' && i + 2 < value.size()) {
            ++i;
        }
        text += value[i];
    }
    return text;
}

/* The position of the bracket that closes the reference opened at text[open], or npos. */
size_t findClose(const std::string& text, size_t open) {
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

/* The position of the '=' that separates name and default, outside nested references. */
size_t findDefault(const std::string& inner) {
    int depth = 0;
    for (size_t i = 0; i < inner.size(); ++i) {
        const char c = inner[i];
        if (c == '(' || c == '{') {
            ++depth;
        } else if (c == ')' || c == '}') {
            --depth;
        } else if (c == '=' && depth == 0) {
            return i;
        }
    }
    return std::string::npos;
}

class Expander {
  public:
    Expander(const MacroTable& macros, std::string* error) : macros_(macros), error_(error) {}

    bool expand(const std::string& text, int depth, std::string* out) {
        if (depth > maxExpansionDepth) {
            *error_ = "recursive macro definition";
            return false;
        }
        size_t pos = 0;
        while (pos < text.size()) {
            const size_t dollar = text.find('$', pos);
            if (dollar == std::string::npos || dollar + 1 >= text.size() ||
                (text[dollar + 1] != '(' && text[dollar + 1] != '{')) {
                const size_t end = dollar == std::string::npos ? text.size() : dollar + 1;
                out->append(text, pos, end - pos);
                pos = end;
                continue;
            }
            out->append(text, pos, dollar - pos);
            const size_t close = findClose(text, dollar + 1);
            if (close == std::string::npos) {
                *error_ = "unterminated macro reference in \"" + text.substr(dollar) + "\"";
                return false;
            }
            if (!substitute(text.substr(dollar + 2, close - dollar - 2), depth, out)) {
                return false;
            }
            pos = close + 1;
        }
        return true;
    }

  private:
    bool substitute(const std::string& inner, int depth, std::string* out) {
        const size_t equals = findDefault(inner);
        std::string name;
        if (!expand(inner.substr(0, equals), depth + 1, &name)) {
            return false;
        }
        const auto found = macros_.find(name);
        if (found != macros_.end()) {
            return expand(found->second, depth + 1, out);
        }
        if (equals != std::string::npos) {
            return expand(inner.substr(equals + 1), depth + 1, out);
        }
        *error_ = "macro " + name + " is undefined";
        return false;
    }

    const MacroTable& macros_;
    std::string* error_;
};

}  // namespace

bool parseMacroDefinitions(const std::string& text, MacroTable* macros, std::string* error) {
    std::string item;
    char quote = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        const char c = i < text.size() ? text[i] : ',';
        if (quote == 0 && c == ',') {
            const std::string definition = trim(item);
            item.clear();
            if (definition.empty()) {
                continue;
            }
            const size_t equals = definition.find('=');
            const std::string name =
                trim(equals == std::string::npos ? definition : definition.substr(0, equals));
            if (equals == std::string::npos || name.empty()) {
                *error = "bad macro definition \"" + definition + "\"";
                return false;
            }
            (*macros)[name] = unquote(trim(definition.substr(equals + 1)));
            continue;
        }
        if (quote == 0 && (c == '"' || c == '\'')) {
            quote = c;
        } else if (quote != 0 && c == '\\' && i + 1 < text.size()) {
            item += c;
            item += text[++i];
            continue;
        } else if (c == quote) {
            quote = 0;
        }
        item += c;
    }
    if (quote != 0) {
        *error = "unterminated quote in macro definitions";
        return false;
    }
    return true;
}

bool expandMacros(const std::string& text, const MacroTable& macros, std::string* expanded,
                  std::string* error) {
    expanded->clear();
    Expander expander(macros, error);
    return expander.expand(text, 0, expanded);
}

}  // namespace db
