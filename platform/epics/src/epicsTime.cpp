/*
 * Reads the system clock in nanoseconds and splits it into whole seconds, shifted to the EPICS
 * epoch, and a remainder: 1500000000 ns gives 1 s before the shift and nsec 500000000.
 */
#include "epicsTime.h"

#include <chrono>
#include <cstdint>

int epicsTimeGetCurrent(epicsTimeStamp* pDest) {
    if (pDest == nullptr) {
        return -1;
    }
    const auto sinceUnixEpoch = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(sinceUnixEpoch).count();
    const std::int64_t seconds = ns / 1000000000 - POSIX_TIME_AT_EPICS_EPOCH;
    pDest->secPastEpoch = static_cast<epicsUInt32>(seconds);
    pDest->nsec = static_cast<epicsUInt32>(ns % 1000000000);
    return 0;
}
