/*
 * Turns the text of a link field into a RecordLink: the first word decides between a constant and
 * a record name, the words after it are flags.
 */
#include "dbRecordLink.h"

#include <stdlib.h>

#include <sstream>

namespace db {

bool parseRecordLink(const std::string& text, RecordLink* link, std::string* error) {
    *link = RecordLink();
    std::istringstream words(text);
    std::string name;
    // Blank text leaves the defaults: constant 0 and no target.
    if (!(words >> name)) {
        return true;
    }
    char* end = nullptr;
    const double number = strtod(name.c_str(), &end);
    // Only a word that strtod consumes whole is a constant: 2.5 is a number, while 2nd:temp stops
    // at the n and names a record.
    if (*end == '\0') {
        link->constant = number;
        return true;
    }
    const size_t dot = name.find('.');
    link->target = name.substr(0, dot);
    if (dot != std::string::npos) {
        link->field = name.substr(dot + 1);
    }
    for (std::string flag; words >> flag;) {
        if (flag == "PP") {
            link->process = true;
        } else if (flag == "CP" || flag == "CPP") {
            link->monitor = true;
        } else if (flag != "NPP" && flag != "CA" && flag != "MS" && flag != "NMS" &&
                   flag != "MSS" && flag != "MSI") {
            *error = "link \"" + text + "\": unknown flag " + flag;
            return false;
        }
    }
    return true;
}

}  // namespace db
