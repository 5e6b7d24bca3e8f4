/*
 * Turns the IOC shell commands into calls on the one record database and prints what comes back.
 * Commands given a record name split it into record and field, look the record up and work on the
 * shared pointer, so the record stays alive until they return. Values go to stdout, usage texts
 * and failures to the error log, and a failed command returns -1.
 */
#include <stdio.h>

#include <sstream>
#include <string>
#include <vector>

#include "dbDatabase.h"
#include "dbLayer.h"
#include "errlog.h"

namespace {

const size_t dbprLineWidth = 80;

/* "record.FIELD" into record and field; the field is empty for "record". */
void splitName(const char* pname, std::string* record, std::string* field) {
    const std::string name = pname ? pname : "";
    // The first dot splits: "cam1:Gain.DTYP" gives "cam1:Gain" and "DTYP". Without a dot, find
    // returns npos and substr takes the whole name.
    const size_t dot = name.find('.');
    *record = name.substr(0, dot);
    *field = dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

std::shared_ptr<db::Record> findRecord(const char* command, const std::string& name) {
    std::shared_ptr<db::Record> record = db::Database::instance().find(name);
    if (!record) {
        errlogPrintf("%s: record %s not found\n", command, name.c_str());
    }
    return record;
}

// False when the record cannot format the field; dbgf turns that into its status, while dbpf
// ignores it.
bool printField(const char* command, const db::Record& record, const std::string& field) {
    std::string line;
    if (!record.format(field, &line)) {
        errlogPrintf("%s: no field %s in record %s\n", command, field.c_str(),
                     record.name().c_str());
        return false;
    }
    printf("%s\n", line.c_str());
    return true;
}

}  // namespace

long dbLoadRecords(const char* file, const char* substitutions) {
    if (file == nullptr || *file == '\0') {
        errlogPrintf("Usage: dbLoadRecords \"file\", \"macro=value,...\"\n");
        return -1;
    }
    std::string error;
    if (!db::Database::instance().load(file, substitutions ? substitutions : "", &error)) {
        errlogPrintf("dbLoadRecords: %s\n", error.c_str());
        return -1;
    }
    return 0;
}

int iocInit(void) {
    std::string error;
    if (!db::Database::instance().init(&error)) {
        errlogPrintf("iocInit: %s\n", error.c_str());
        return -1;
    }
    // Unconnected records do not fail the command: it reports their number and still returns 0.
    const int unconnected = db::Database::instance().unconnected();
    if (unconnected > 0) {
        errlogPrintf("iocInit: %d records are not connected to their devices\n", unconnected);
    }
    printf("iocRun: All initialization complete\n");
    return 0;
}

long dbl(const char* recordTypeName, const char* fields) {
    const std::string type = recordTypeName ? recordTypeName : "";
    std::vector<std::string> names;
    std::istringstream list(fields ? fields : "");
    // Extraction skips runs of spaces, so no empty field name gets into the list.
    for (std::string field; list >> field;) {
        names.push_back(field);
    }
    // records() returns a copy of the list, so the loop runs without the database lock.
    for (const std::shared_ptr<db::Record>& record : db::Database::instance().records()) {
        if (!type.empty() && type != "*" && type != record->type().name) {
            continue;
        }
        std::string line = record->name();
        for (const std::string& field : names) {
            std::string value;
            // The question mark keeps the later values in their columns when a record has no such
            // field.
            line += " " + (record->valueText(field, &value) ? value : std::string("?"));
        }
        printf("%s\n", line.c_str());
    }
    return 0;
}

long dbpf(const char* pname, const char* pvalue) {
    if (pname == nullptr || pvalue == nullptr) {
        errlogPrintf("Usage: dbpf \"pv name\", \"value\"\n");
        return -1;
    }
    std::string name, field;
    splitName(pname, &name, &field);
    std::shared_ptr<db::Record> record = findRecord("dbpf", name);
    if (!record) {
        return -1;
    }
    // Refused before the put, so naming another field leaves the record as it was.
    if (!field.empty() && field != "VAL") {
        errlogPrintf("dbpf: only the VAL field can be put\n");
        return -1;
    }
    std::string error;
    const bool ok = record->put(pvalue, nullptr, &error);
    if (!ok) {
        errlogPrintf("dbpf: %s: %s\n", name.c_str(), error.c_str());
    }
    // Runs after a failed put too, to show the value the record now holds; the status still comes
    // from the put.
    printField("dbpf", *record, field);
    return ok ? 0 : -1;
}

long dbgf(const char* pname) {
    if (pname == nullptr) {
        errlogPrintf("Usage: dbgf \"pv name\"\n");
        return -1;
    }
    std::string name, field;
    splitName(pname, &name, &field);
    std::shared_ptr<db::Record> record = findRecord("dbgf", name);
    return record && printField("dbgf", *record, field) ? 0 : -1;
}

long dbpr(const char* pname, int interestLevel) {
    if (pname == nullptr) {
        errlogPrintf("Usage: dbpr \"record name\", level\n");
        return -1;
    }
    std::string name, field;
    splitName(pname, &name, &field);
    std::shared_ptr<db::Record> record = findRecord("dbpr", name);
    if (!record) {
        return -1;
    }
    std::vector<std::string> shown = {"NAME", "RTYP"};
    for (const auto& configured : record->fields()) {
        // NAME is already first in the list and VAL is added last, so a configured one must not
        // appear twice.
        if (configured.first != "VAL" && configured.first != "NAME") {
            shown.push_back(configured.first);
        }
    }
    shown.push_back("VAL");
    if (interestLevel > 0) {
        shown.insert(shown.end(), {"STAT", "SEVR", "UDF"});
    }
    std::string line;
    for (const std::string& item : shown) {
        std::string value;
        record->valueText(item, &value);
        const std::string entry = item + ": " + value;
        // The 2 is the separator: a line of 70 characters still takes an entry of 8 (70 + 2 + 8 =
        // 80) but not one of 9. The test for an empty line lets an entry wider than the limit
        // stand alone without a blank line before it.
        if (!line.empty() && line.size() + 2 + entry.size() > dbprLineWidth) {
            printf("%s\n", line.c_str());
            line.clear();
        }
        line += (line.empty() ? "" : "  ") + entry;
    }
    // The loop prints a line only when the next entry does not fit, so the last one is still
    // pending here.
    printf("%s\n", line.c_str());
    return 0;
}
