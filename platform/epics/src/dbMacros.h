#ifndef INC_dbMacros_H
#define INC_dbMacros_H

#include <map>
#include <string>

namespace db {

using MacroTable = std::map<std::string, std::string>;

/* Parses a substitution list "P=A:,R=cam1:,NAME=\"a, b\"" into macros (later names win). */
bool parseMacroDefinitions(const std::string& text, MacroTable* macros, std::string* error);

/* Replaces $(NAME), ${NAME} and $(NAME=default); names, defaults and values may hold macros.
   Fails on an undefined macro without default, an unterminated reference or a recursive value. */
bool expandMacros(const std::string& text, const MacroTable& macros, std::string* expanded,
                  std::string* error);

}  // namespace db

#endif
