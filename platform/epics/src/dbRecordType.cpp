/*
 * Describes the supported record types in a table of RecordType entries, which is built at the
 * first lookup and constant afterwards. Small helpers assemble the larger field sets from shared
 * ones, so that related types stay in step. findRecordType hands out pointers into the table, and
 * isField checks a name against such an entry and the common fields. The shared sets are objects
 * of static storage, so the first lookup has to come after their initialization.
 */
#include "dbRecordType.h"

#include <map>

namespace db {

const char* const mbbStateNameFields[mbbStateCount] = {
    "ZRST", "ONST", "TWST", "THST", "FRST", "FVST", "SXST", "SVST",
    "EIST", "NIST", "TEST", "ELST", "TVST", "TTST", "FTST", "FFST"};
// Same order as mbbStateNameFields, because mbbFields takes both names of a state by one index:
// index 2 gives TWST and TWVL.
const char* const mbbStateValueFields[mbbStateCount] = {
    "ZRVL", "ONVL", "TWVL", "THVL", "FRVL", "FVVL", "SXVL", "SVVL",
    "EIVL", "NIVL", "TEVL", "ELVL", "TVVL", "TTVL", "FTVL", "FFVL"};
const char* const calcInputFields[calcInputCount] = {
    "INPA", "INPB", "INPC", "INPD", "INPE", "INPF", "INPG", "INPH", "INPI", "INPJ", "INPK", "INPL"};
const char* const periodicScans[7] = {"10 second", "5 second",  "2 second", "1 second",
                                      ".5 second", ".2 second", ".1 second"};

namespace {

const std::set<std::string> commonFields = {"NAME", "DESC", "ASG",  "SCAN", "PINI", "PHAS",
                                            "EVNT", "PRIO", "DISV", "DISA", "SDIS", "FLNK",
                                            "DTYP", "TSE",  "TSEL", "UDFS"};

// The first set is taken by value, so a shared set passed in, such as analogAlarms, stays as it
// is; a name in both sets is kept once.
std::set<std::string> with(std::set<std::string> fields, const std::set<std::string>& more) {
    fields.insert(more.begin(), more.end());
    return fields;
}

const std::set<std::string> analogAlarms = {"HIHI", "LOLO", "HIGH", "LOW", "HHSV",
                                            "LLSV", "HSV",  "LSV",  "HYST"};

std::set<std::string> mbbFields(const std::set<std::string>& fields) {
    std::set<std::string> all = with(fields, {"NOBT", "SHFT", "MASK", "UNSV", "COSV"});
    for (int state = 0; state < mbbStateCount; ++state) {
        const std::string name = mbbStateNameFields[state];
        all.insert(name);
        all.insert(mbbStateValueFields[state]);
        // The first two letters are the state's prefix: ZRST gives ZR and so ZRSV, FFST gives
        // FFSV.
        all.insert(name.substr(0, 2) + "SV");
    }
    return all;
}

std::set<std::string> calcFields() {
    std::set<std::string> all =
        with(analogAlarms, {"VAL", "CALC", "PREC", "EGU", "HOPR", "LOPR", "ADEL", "MDEL"});
    all.insert(std::begin(calcInputFields), std::end(calcInputFields));
    return all;
}

std::set<std::string> calcoutFields() {
    return with(calcFields(), {"OCAL", "DOPT", "OOPT", "OUT", "ODLY", "IVOA", "IVOV"});
}

/* The asyn record's fields that templates set: the port, its address and the trace masks. */
std::set<std::string> asynFields() {
    std::set<std::string> all = {"VAL", "PORT", "ADDR", "DRVINFO", "TMSK", "TIOM", "TINM"};
    for (const char* prefix : {"TB", "TIB", "TINB"}) {
        // The digits have consecutive character codes, so this yields TB0 to TB5, TIB0 to TIB5 and
        // TINB0 to TINB5, 18 names.
        for (char bit = '0'; bit <= '5'; ++bit) {
            all.insert(prefix + std::string(1, bit));
        }
    }
    return all;
}

const std::map<std::string, RecordType>& recordTypes() {
    using P = Processing;
    // The initializer of a local static runs once, even when several threads make the first lookup
    // together.
    static const std::map<std::string, RecordType> types = [] {
        // Entries are filled by position: after the kind come output and then binary, two bools
        // that the compiler cannot tell apart when swapped. bi has false, true; ao has true,
        // false.
        const RecordType list[] = {
            {"ai", ValueKind::Double, false, false, P::Device,
             with(analogAlarms, {"VAL", "INP", "PREC", "EGU", "HOPR", "LOPR", "LINR", "ASLO",
                                 "AOFF", "SMOO", "ADEL", "MDEL"}),
             3},
            {"ao", ValueKind::Double, true, false, P::Device,
             with(analogAlarms, {"VAL", "OUT", "PREC", "EGU", "HOPR", "LOPR", "DRVH", "DRVL",
                                 "OMSL", "DOL", "OROC", "LINR", "ASLO", "AOFF"}),
             4},
            {"longin", ValueKind::Long, false, false, P::Device,
             with(analogAlarms, {"VAL", "INP", "EGU", "HOPR", "LOPR", "ADEL", "MDEL"}), 17},
            {"longout", ValueKind::Long, true, false, P::Device,
             with(analogAlarms,
                  {"VAL", "OUT", "EGU", "HOPR", "LOPR", "DRVH", "DRVL", "OMSL", "DOL"}),
             18},
            {"bi",
             ValueKind::Enum,
             false,
             true,
             P::Device,
             {"VAL", "INP", "ZNAM", "ONAM", "ZSV", "OSV", "COSV", "MASK"},
             6},
            {"bo",
             ValueKind::Enum,
             true,
             true,
             P::Device,
             {"VAL", "OUT", "ZNAM", "ONAM", "ZSV", "OSV", "COSV", "HIGH", "OMSL", "DOL", "MASK"},
             7},
            {"busy",
             ValueKind::Enum,
             true,
             true,
             P::Busy,
             {"VAL", "OUT", "ZNAM", "ONAM", "ZSV", "OSV", "COSV", "HIGH", "OMSL", "DOL", "MASK",
              "IVOA", "IVOV"},
             101},
            {"mbbi", ValueKind::Enum, false, false, P::Device, mbbFields({"VAL", "INP"}), 21},
            {"mbbo", ValueKind::Enum, true, false, P::Device,
             mbbFields({"VAL", "OUT", "OMSL", "DOL", "IVOA", "IVOV"}), 23},
            {"stringin", ValueKind::String, false, false, P::Device, {"VAL", "INP"}, 40},
            {"stringout",
             ValueKind::String,
             true,
             false,
             P::Device,
             {"VAL", "OUT", "OMSL", "DOL"},
             41},
            {"waveform",
             ValueKind::CharArray,
             false,
             false,
             P::Device,
             {"VAL", "INP", "FTVL", "NELM", "PREC", "EGU", "HOPR", "LOPR"},
             44},
            {"calc", ValueKind::Double, false, false, P::Calculation, calcFields(), 8},
            {"calcout", ValueKind::Double, true, false, P::Calculation, calcoutFields(), 9},
            /* Stores its fields; it acts on no port (the IOC shell sets traces). */
            {"asyn", ValueKind::Long, false, false, P::Device, asynFields(), 100},
        };
        // The map iterates by name, with busy (101) before calc (8), so the order for iocInit has
        // to come from definitionOrder.
        std::map<std::string, RecordType> byName;
        for (const RecordType& type : list) {
            byName.emplace(type.name, type);
        }
        return byName;
    }();
    return types;
}

}  // namespace

const RecordType* findRecordType(const std::string& name) {
    const auto found = recordTypes().find(name);
    // Points into the map, whose entries neither move nor change once built, so a caller can keep
    // the pointer. The name must match exactly, case included.
    return found == recordTypes().end() ? nullptr : &found->second;
}

bool isField(const RecordType& type, const std::string& field) {
    // VAL is not among the common fields, so each type has to list it itself.
    return commonFields.count(field) != 0 || type.fields.count(field) != 0;
}

}  // namespace db
