#ifndef INC_dbRecordLink_H
#define INC_dbRecordLink_H

#include <string>

namespace db {

/* A link field that names a record of the database and one of its fields, "NAME[.FIELD]
   [flags]", or holds a number. Flags: PP processes the target after a put, CP (or CPP) processes
   the linking record whenever the target's value changes; NPP, CA and the alarm flags MS, NMS,
   MSS, MSI change nothing here. */
struct RecordLink {
    /* Empty for a constant. */
    std::string target;
    std::string field = "VAL";
    double constant = 0;
    bool process = false;
    bool monitor = false;
};

/* False, with the reason in *error, for a link this record layer cannot follow. */
bool parseRecordLink(const std::string& text, RecordLink* link, std::string* error);

}  // namespace db

#endif
