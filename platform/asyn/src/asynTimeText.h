#ifndef INC_asynTimeText_H
#define INC_asynTimeText_H

#include <string>

#include "epicsTime.h"

/* "YYYY/MM/DD HH:MM:SS.mmm" in local time, as asyn prints time stamps. */
std::string asynTimeText(const epicsTimeStamp& stamp);

#endif
