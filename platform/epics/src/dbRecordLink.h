#ifndef INC_dbRecordLink_H
#define INC_dbRecordLink_H

#include <string>

namespace db {

/* A link field that names another record of the database, "NAME[.VAL] [flags]", or holds a
   number. Flags: PP processes the target after a put, CP (or CPP) processes the linking record
   whenever the target's value changes; NPP, CA and the alarm flags MS, NMS, MSS, MSI change
   nothing here. */
struct RecordLink {
    /* Empty for a constant. */
    std::string target;
    double constant = 0;
    bool process = false;
    bool monitor = false;
};

/* False, with the reason in *error, for a link this record layer cannot follow. */
bool parseRecordLink(const std::string& text, RecordLink* link, std::string* error);

}  // namespace db

#endif
