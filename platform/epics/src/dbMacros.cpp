/*
 * Turns a substitution list into a macro table and expands the references in a text from such a
 * table. The splitting into definitions and the unquoting happen here, while the expansion itself
 * is left to macExpand, which asks a TableRules object for values and reports faults to it.
 * TableRules only borrows the table and the error string, so both must outlive the call.
 */
#include "dbMacros.h"

#include "macExpand.h"

namespace db {
namespace {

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
    // Both ends must carry the same quote: 'a" stays as it is, and so does a lone quote.
    if (value.size() < 2 || (value.front() != '"' && value.front() != '\'') ||
        value.back() != value.front()) {
        return value;
    }
    std::string text;
    for (size_t i = 1; i + 1 < value.size(); ++i) {
        // A backslash directly before the closing quote has nothing to escape and is kept;
        // elsewhere "a\"b" becomes a"b.
        if (value[i] == '\\' && i + 2 < value.size()) {
            ++i;
        }
        text += value[i];
    }
    return text;
}

/* Values from the macro table; every fault ends the expansion with a message. */
class TableRules : public macExpand::Rules {
  public:
    TableRules(const MacroTable& macros, std::string* error)
        : Rules(false), macros_(macros), error_(error) {}

    bool lookup(const std::string& name, std::string* value) const override {
        const auto found = macros_.find(name);
        if (found == macros_.end()) {
            return false;
        }
        *value = found->second;
        return true;
    }

    bool undefined(const std::string& name, const std::string&, std::string*) override {
        *error_ = "macro " + name + " is undefined";
        return false;
    }

    bool unterminated(const std::string&, const std::string& rest, std::string*) override {
        *error_ = "unterminated macro reference in \"" + rest + "\"";
        return false;
    }

    bool tooDeep(const std::string&, std::string*) override {
        *error_ = "recursive macro definition";
        return false;
    }

    void tooLarge(const std::string&) override {
        *error_ = "macro expansion needs more than " + std::to_string(macExpand::maxReferences) +
                  " references or " + std::to_string(macExpand::maxLength) + " characters";
    }

  private:
    const MacroTable& macros_;
    std::string* error_;
};

}  // namespace

bool parseMacroDefinitions(const std::string& text, MacroTable* macros, std::string* error) {
    std::string item;
    char quote = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        // One step past the end acts as a comma, so the last definition needs no code of its own.
        const char c = i < text.size() ? text[i] : ',';
        if (quote == 0 && c == ',') {
            const std::string definition = trim(item);
            item.clear();
            // Empty items are skipped, which allows a trailing comma or "A=1,,B=2".
            if (definition.empty()) {
                continue;
            }
            // Only the first equals sign separates, so "A=b=c" gives A the value b=c.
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
            // The pair is copied whole, so an escaped quote does not end the quoted part; unquote
            // drops the backslash later.
            item += c;
            item += text[++i];
            continue;
        } else if (c == quote) {
            quote = 0;
        }
        item += c;
    }
    // The closing comma was taken as quoted text, so the last item is still pending. Definitions
    // before it are already in the table.
    if (quote != 0) {
        *error = "unterminated quote in macro definitions";
        return false;
    }
    return true;
}

bool expandMacros(const std::string& text, const MacroTable& macros, std::string* expanded,
                  std::string* error) {
    expanded->clear();
    TableRules rules(macros, error);
    return macExpand::expand(text, rules, expanded);
}

}  // namespace db
