#ifndef INC_iocshParse_H
#define INC_iocshParse_H

#include <string>
#include <vector>

namespace iocshParse {

/* Expands $(NAME), ${NAME} and $(NAME=default) from the environment, outside single quotes.
   An undefined macro without a default stays as written and is reported on stderr. False, with
   a message on stderr, when the expansion goes beyond the expander's bounds. */
bool expandMacros(const std::string& line, std::string* expanded);

struct Words {
    std::vector<std::string> words;
    std::string error;  // empty when the line parsed
};

/* Splits a line into words separated by whitespace, commas and parentheses, with double-quoted
   (backslash escapes) and single-quoted (literal) strings. */
Words splitWords(const std::string& line);

}  // namespace iocshParse

#endif
