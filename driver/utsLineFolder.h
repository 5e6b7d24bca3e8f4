#ifndef UTS_LINE_FOLDER_H
#define UTS_LINE_FOLDER_H

#include <stddef.h>

#include <chrono>
#include <string>
#include <vector>

#include "errlog.h"

namespace uts {

/* Folds a log line that comes again within a second of its last print, so that a client repeating
   a refused write cannot fill the disk: the first occurrence is printed at once, the repeats are
   counted, and once their second has passed one line "<line> (repeated N times)" stands for them.
   Up to Lines different lines are followed at once, so that lines which take turns fold as well.
   Holds no memory outside itself, so a static one lasts as long as the program. Not thread-safe:
   its user serialises the calls. */
class LineFolder {
  public:
    typedef std::chrono::steady_clock Clock;
    static const size_t Lines = 8;
    /* The longest key (what tells two lines apart) and printed line kept, with the terminator. */
    static const size_t KeySize = 512;
    static const size_t LineSize = 255;

    struct Count {
        std::string text;
        errlogSevEnum severity;
    };
    /* What to print for a line: first the counts whose second has passed, then the line itself
       when `print`. */
    struct Output {
        std::vector<Count> counts;
        bool print;
    };

    /* key tells the line apart from others (its whole text, before the line is cut); line is the
       text printed, which a count repeats. A line that is not foldable is always printed. */
    Output take(const char* key, const char* line, errlogSevEnum severity, bool foldable,
                Clock::time_point now);
    /* The counts whose second has passed. */
    Output flush(Clock::time_point now);
    /* Every count at once; the lines that come next are printed whatever they are. */
    Output end();

  private:
    struct Followed {
        char key[KeySize];
        char line[LineSize];
        errlogSevEnum severity;
        /* When the line or its count was last printed. */
        Clock::time_point printedAt;
        /* Repeats since then, not printed yet. */
        unsigned long repeats;
    };
    /* "<line> (repeated <count> times)" ("once" for 1), no longer than a printed line; the
       repeats are then printed. */
    static Count countOf(Followed* followed);
    /* Adds the counts whose second has passed (all with `all`) to out. */
    void takeCounts(Clock::time_point now, bool all, Output* out);

    Followed _followed[Lines] = {};
};

}  // namespace uts

#endif
