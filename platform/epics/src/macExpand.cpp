/*
 * Expands macro references by recursive descent: expand copies text and hands each reference to
 * substitute, which expands the name, asks the rules for a value, and expands that value or the
 * default in turn. One Expansion object serves a whole call, so its reference count covers all
 * levels of nesting. A false result travels up through every level and ends the work at once.
 */
#include "macExpand.h"

namespace macExpand {
namespace {

// Stops macros that refer to themselves. With A set to $(A), each value is expanded one level
// deeper until level 21 goes to the tooDeep handler.
const int maxDepth = 20;

/* The position of the bracket that closes the reference opened at text[open], or npos. */
size_t findClose(const std::string& text, size_t open) {
    // Counts only brackets of the opening kind, so in $(V$(N)) the inner pair raises the depth to
    // 2 and the last bracket closes the reference.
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
size_t findDefault(const std::string& body) {
    // Both bracket kinds count here, so in A$(B=1)=2 the first '=' lies at depth 1 and is skipped,
    // and the second one splits the body.
    int depth = 0;
    for (size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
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

class Expansion {
  public:
    explicit Expansion(Rules& rules) : rules_(rules) {}

    bool expand(const std::string& text, int depth, std::string* out) {
        if (depth > maxDepth) {
            return rules_.tooDeep(text, out);
        }
        // Quote state starts afresh for each text, so quotes inside a value neither inherit nor
        // change the state of the line around it.
        bool inSingle = false;
        bool inDouble = false;
        for (size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            // Copies the pair unchanged so that an escaped quote does not end the string. inDouble
            // becomes true only with quotesShield, so without it backslashes are ordinary
            // characters.
            if (c == '\\' && inDouble && i + 1 < text.size()) {
                *out += c;
                *out += text[++i];
                continue;
            }
            if (rules_.quotesShield && c == '\'' && !inDouble) {
                inSingle = !inSingle;
            } else if (rules_.quotesShield && c == '"' && !inSingle) {
                inDouble = !inDouble;
            } else if (c == '$' && !inSingle && i + 1 < text.size() &&
                       (text[i + 1] == '(' || text[i + 1] == '{')) {
                const size_t close = findClose(text, i + 1);
                if (close == std::string::npos) {
                    // The handler receives the rest from the '$' on, and its answer decides the
                    // result for this text.
                    return rules_.unterminated(text, text.substr(i), out);
                }
                if (!substitute(text.substr(i, close - i + 1), depth, out)) {
                    return false;
                }
                if (out->size() > maxLength) {
                    return stop(text);
                }
                // Continues after the closing bracket. The substituted text is already expanded
                // and is not scanned again.
                i = close;
                continue;
            }
            *out += c;
        }
        return true;
    }

  private:
    bool substitute(const std::string& reference, int depth, std::string* out) {
        // Counts references over the whole expansion, since a shallow set of macros that each name
        // others several times can multiply far beyond what the depth limit catches.
        if (++references_ > maxReferences) {
            return stop(reference);
        }
        // Drops the '$', the opening bracket and the closing one, three characters in all.
        const std::string body = reference.substr(2, reference.size() - 3);
        const size_t equals = findDefault(body);
        std::string name;
        // The name is expanded first, so with N=2 the reference $(V$(N)) looks up V2. When there
        // is no '=', equals is npos and the whole body is the name.
        if (!expand(body.substr(0, equals), depth + 1, &name)) {
            return false;
        }
        std::string value;
        if (rules_.lookup(name, &value)) {
            return expand(value, depth + 1, out);
        }
        if (equals != std::string::npos) {
            // The default is expanded only when the lookup fails, so faults inside an unused
            // default are not reported.
            return expand(body.substr(equals + 1), depth + 1, out);
        }
        return rules_.undefined(name, reference, out);
    }

    bool stop(const std::string& text) {
        rules_.tooLarge(text);
        return false;
    }

    // Held by reference, so the rules object must outlive the expansion.
    Rules& rules_;
    size_t references_ = 0;
};

}  // namespace

bool expand(const std::string& text, Rules& rules, std::string* out) {
    Expansion expansion(rules);
    return expansion.expand(text, 0, out);
}

}  // namespace macExpand
