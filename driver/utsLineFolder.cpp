/*
 * Keeps a fixed table of recently printed lines and decides, for each new one, whether to print
 * it, count it or print a count. A slot's key marks it as in use, and its printedAt starts the
 * second in which repeats are held back. Counts come out only when a later call collects them, so
 * a quiet log needs flush or end.
 */
#include "utsLineFolder.h"

#include <stdio.h>
#include <string.h>

namespace uts {

namespace {

const LineFolder::Clock::duration Window = std::chrono::seconds(1);

}  // namespace

LineFolder::Output LineFolder::take(const char* key, const char* line, errlogSevEnum severity,
                                    bool foldable, Clock::time_point now) {
    Output out{std::vector<Count>(), false};
    Followed* same = nullptr;
    Followed* oldest = &_followed[0];
    for (Followed& followed : _followed) {
        if (foldable && followed.key[0] != '\0' && strncmp(key, followed.key, KeySize - 1) == 0) {
            same = &followed;
        }
        // An empty slot wins over a used one; otherwise the slot printed longest ago is reused.
        if (followed.key[0] == '\0' ||
            (oldest->key[0] != '\0' && followed.printedAt < oldest->printedAt)) {
            oldest = &followed;
        }
    }
    if (same != nullptr && now - same->printedAt < Window) {
        ++same->repeats;
        return out;
    }
    // Printed at 0 s and repeated at 0.2 s and 0.4 s, a line that returns at 1.3 s yields
    // "(repeated 3 times)" and is not printed itself.
    if (same != nullptr && same->repeats > 0) {
        /* This line is one more of the repeats that its count stands for. */
        ++same->repeats;
        same->printedAt = now;
        out.counts.push_back(countOf(same));
        takeCounts(now, false, &out);
        return out;
    }
    takeCounts(now, false, &out);
    out.print = true;
    if (same != nullptr) {
        same->printedAt = now;
    } else if (foldable) {
        // The evicted line's second is still running, so its count goes out early rather than
        // being lost.
        if (oldest->repeats > 0) {
            out.counts.push_back(countOf(oldest));
        }
        snprintf(oldest->key, sizeof(oldest->key), "%s", key);
        snprintf(oldest->line, sizeof(oldest->line), "%s", line);
        oldest->severity = severity;
        oldest->printedAt = now;
        oldest->repeats = 0;
    }
    return out;
}

LineFolder::Output LineFolder::flush(Clock::time_point now) {
    Output out{std::vector<Count>(), false};
    takeCounts(now, false, &out);
    return out;
}

LineFolder::Output LineFolder::end() {
    Output out{std::vector<Count>(), false};
    takeCounts(Clock::time_point(), true, &out);
    for (Followed& followed : _followed) {
        followed.key[0] = '\0';
    }
    return out;
}

void LineFolder::takeCounts(Clock::time_point now, bool all, Output* out) {
    for (Followed& followed : _followed) {
        if (followed.repeats > 0 && (all || now - followed.printedAt >= Window)) {
            // Printing a count opens a new second, so further repeats keep folding.
            followed.printedAt = now;
            out->counts.push_back(countOf(&followed));
        }
    }
}

LineFolder::Count LineFolder::countOf(Followed* followed) {
    char suffix[48];
    if (followed->repeats == 1) {
        snprintf(suffix, sizeof(suffix), " (repeated once)\n");
    } else {
        snprintf(suffix, sizeof(suffix), " (repeated %lu times)\n", followed->repeats);
    }
    followed->repeats = 0;
    size_t kept = strlen(followed->line);
    if (kept > 0 && followed->line[kept - 1] == '\n') {
        --kept;
    }
    // A 254-character line repeated once keeps 237 characters, leaving 17 for the suffix and its
    // newline.
    const size_t room = LineSize - 1 - strlen(suffix);
    return Count{std::string(followed->line, kept < room ? kept : room) + suffix,
                 followed->severity};
}

}  // namespace uts
