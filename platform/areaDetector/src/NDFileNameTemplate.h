#ifndef INC_NDFileNameTemplate_H
#define INC_NDFileNameTemplate_H

#include <string>

/* Formats a file name template with (path, name, number). The template is checked before use:
   exactly two %s conversions, then one integer conversion (d, i, u, o, x, X), in that order, with
   literal %% anywhere; flags, width and precision as digits, no '*' and no length modifiers.
   False with *error set when the template is refused or the result does not fit. */
bool formatFileName(const std::string& fileTemplate, const std::string& path,
                    const std::string& name, int number, std::string* fullName, std::string* error);

#endif
