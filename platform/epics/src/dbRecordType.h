#ifndef INC_dbRecordType_H
#define INC_dbRecordType_H

#include <set>
#include <string>

namespace db {

/* How a record type holds its VAL. */
enum class ValueKind { Double, Long, Enum, String, CharArray };

/* What processing a record of the type does besides reading or writing its device. */
enum class Processing {
    Device,
    /* Computes VAL from its inputs (calc); a calcout also writes it through OUT. */
    Calculation,
    /* A put with completion that reaches it with VAL 1 completes only when it goes back to 0
       (the busy record). */
    Busy
};

struct RecordType {
    std::string name;
    ValueKind kind;
    /* Writes its value through an OUT link; the others read through INP. */
    bool output;
    /* Two states named by ZNAM and ONAM; the other enumerations have sixteen. */
    bool binary;
    Processing processing;
    /* The fields of this type besides the common ones. */
    std::set<std::string> fields;
    /* Where the IOC's database definition defines the type: base's record types in the order
       base defines them, then the modules'. iocInit processes the PINI records of one phase
       type after type in this order, each type's records in the order they were loaded. */
    int definitionOrder;
};

/* Null for a type the record layer does not support. */
const RecordType* findRecordType(const std::string& name);
bool isField(const RecordType& type, const std::string& field);

const int mbbStateCount = 16;
/* ZRST..FFST and ZRVL..FFVL: the names and raw values of the states of mbbi and mbbo. */
extern const char* const mbbStateNameFields[mbbStateCount];
extern const char* const mbbStateValueFields[mbbStateCount];

const int calcInputCount = 12;
/* INPA..INPL: the input links of a calc or calcout. */
extern const char* const calcInputFields[calcInputCount];

/* The periods of SCAN "<seconds> second", as the real menu has them. */
extern const char* const periodicScans[7];

}  // namespace db

#endif
