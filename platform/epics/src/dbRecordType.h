#ifndef INC_dbRecordType_H
#define INC_dbRecordType_H

#include <set>
#include <string>

namespace db {

/* How a record type holds its VAL. */
enum class ValueKind { Double, Long, Enum, String, CharArray };

struct RecordType {
    std::string name;
    ValueKind kind;
    /* Writes its value through an OUT link; the others read through INP. */
    bool output;
    /* Two states named by ZNAM and ONAM; the other enumerations have sixteen. */
    bool binary;
    /* The fields of this type besides the common ones. */
    std::set<std::string> fields;
};

/* Null for a type the record layer does not support. */
const RecordType* findRecordType(const std::string& name);
bool isField(const RecordType& type, const std::string& field);

const int mbbStateCount = 16;
/* ZRST..FFST and ZRVL..FFVL: the names and raw values of the states of mbbi and mbbo. */
extern const char* const mbbStateNameFields[mbbStateCount];
extern const char* const mbbStateValueFields[mbbStateCount];

}  // namespace db

#endif
