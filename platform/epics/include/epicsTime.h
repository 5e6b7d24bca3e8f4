#ifndef INC_epicsTime_H
#define INC_epicsTime_H

#include "epicsTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Seconds and nanoseconds since the EPICS epoch, 1990-01-01 00:00:00 UTC. */
typedef struct epicsTimeStamp {
    epicsUInt32 secPastEpoch;
    epicsUInt32 nsec;
} epicsTimeStamp;

#define POSIX_TIME_AT_EPICS_EPOCH 631152000u

int epicsTimeGetCurrent(epicsTimeStamp* pDest);

#ifdef __cplusplus
}
#endif

#endif
