#include "utsLineFolder.h"

#include <stdio.h>
#include <string.h>

namespace uts {

namespace {

const LineFolder::Clock::duration Window = std::chrono::seconds(1);

}  // namespace

LineFolder::Output LineFolder::take(const char* key, const char* line, errlogSevEnum severity,
                                    bool foldable, Clock::time_point now) {
    const bool repeat = foldable && strncmp(key, _key, KeySize - 1) == 0;
    if (repeat && now - _printedAt < Window) {
        ++_repeats;
        return Output{std::string(), errlogInfo, false};
    }
    if (repeat && _repeats > 0) {
        /* This line is one more of the repeats that its count stands for. */
        ++_repeats;
        _printedAt = now;
        return pending();
    }
    Output out = pending();
    out.print = true;
    snprintf(_key, sizeof(_key), "%s", foldable ? key : "");
    snprintf(_line, sizeof(_line), "%s", line);
    _severity = severity;
    _printedAt = now;
    return out;
}

LineFolder::Output LineFolder::flush(Clock::time_point now) {
    if (_repeats == 0 || now - _printedAt < Window) {
        return Output{std::string(), errlogInfo, false};
    }
    _printedAt = now;
    return pending();
}

LineFolder::Output LineFolder::end() {
    Output out = pending();
    _key[0] = '\0';
    return out;
}

LineFolder::Output LineFolder::pending() {
    Output out{std::string(), _severity, false};
    if (_repeats > 0) {
        out.summary = summaryOf(_repeats);
        _repeats = 0;
    }
    return out;
}

std::string LineFolder::summaryOf(unsigned long count) const {
    char suffix[48];
    if (count == 1) {
        snprintf(suffix, sizeof(suffix), " (repeated once)\n");
    } else {
        snprintf(suffix, sizeof(suffix), " (repeated %lu times)\n", count);
    }
    size_t kept = strlen(_line);
    if (kept > 0 && _line[kept - 1] == '\n') {
        --kept;
    }
    const size_t room = LineSize - 1 - strlen(suffix);
    return std::string(_line, kept < room ? kept : room) + suffix;
}

}  // namespace uts
