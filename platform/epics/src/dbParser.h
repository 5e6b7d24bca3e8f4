#ifndef INC_dbParser_H
#define INC_dbParser_H

#include <string>
#include <utility>
#include <vector>

#include "dbMacros.h"

namespace db {

struct RecordDefinition {
    std::string type;
    std::string name;
    std::vector<std::pair<std::string, std::string>> fields;
    std::vector<std::pair<std::string, std::string>> infos;
    /* "file:line" of the record statement, for messages. */
    std::string where;
};

/* Reads a database file and the files it includes, with the macros expanded, into record
   definitions in file order. On failure *error names file and line. */
bool readDatabaseFile(const std::string& file, const MacroTable& macros,
                      std::vector<RecordDefinition>* records, std::string* error);

}  // namespace db

#endif
