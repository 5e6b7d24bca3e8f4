#ifndef UTS_LINE_FOLDER_H
#define UTS_LINE_FOLDER_H

#include <stddef.h>

#include <chrono>
#include <string>

#include "errlog.h"

namespace uts {

/* Folds a log line that repeats the one before it within a second, so that a client repeating a
   refused write cannot fill the disk: the first occurrence is printed at once, the repeats are
   counted, and one line "<line> (repeated N times)" stands for them once their second has passed
   or another line comes. Holds no memory outside itself, so a static one lasts as long as the
   program. Not thread-safe: its user serialises the calls. */
class LineFolder {
  public:
    typedef std::chrono::steady_clock Clock;
    /* The longest key (what tells two lines apart) and printed line kept, with the terminator. */
    static const size_t KeySize = 512;
    static const size_t LineSize = 255;

    /* What to print for a line: first `summary` at summarySeverity when it is not empty, the
       count of the line before; then the line itself when `print`. */
    struct Output {
        std::string summary;
        errlogSevEnum summarySeverity;
        bool print;
    };

    /* key tells the line apart from others (its whole text, before the line is cut); line is the
       text printed, which a summary repeats. A line that is not foldable is always printed. */
    Output take(const char* key, const char* line, errlogSevEnum severity, bool foldable,
                Clock::time_point now);
    /* The count of the repeats of the last line once their second has passed, or nothing. */
    Output flush(Clock::time_point now);
    /* The count of the repeats of the last line, or nothing, at once; the next line is printed
       whatever it is. */
    Output end();

  private:
    /* "<line> (repeated <count> times)" ("once" for 1), no longer than a printed line. */
    std::string summaryOf(unsigned long count) const;
    Output pending();

    char _key[KeySize] = {};
    char _line[LineSize] = {};
    errlogSevEnum _severity = errlogInfo;
    /* When the last line or its count was printed. */
    Clock::time_point _printedAt = {};
    /* Repeats of the last line since then, not printed yet. */
    unsigned long _repeats = 0;
};

}  // namespace uts

#endif
