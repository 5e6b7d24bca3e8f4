/*
 * Formats an EPICS time stamp as local calendar time plus milliseconds, which are truncated, not
 * rounded: 1999999 ns prints as .001.
 */
#include "asynTimeText.h"

#include <time.h>

#include <cstdio>

std::string asynTimeText(const epicsTimeStamp& stamp) {
    const time_t seconds = static_cast<time_t>(stamp.secPastEpoch) + POSIX_TIME_AT_EPICS_EPOCH;
    struct tm local {};
    localtime_r(&seconds, &local);
    char date[32];
    strftime(date, sizeof date, "%Y/%m/%d %H:%M:%S", &local);
    char text[48];
    std::snprintf(text, sizeof text, "%s.%03u", date, stamp.nsec / 1000000u);
    return text;
}
