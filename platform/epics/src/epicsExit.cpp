/*
 * Flushes the error log and stdout, then ends the process through std::exit.
 */
#include "epicsExit.h"

#include <cstdio>
#include <cstdlib>

#include "errlog.h"

void epicsExit(int status) {
    errlogFlush();
    std::fflush(stdout);
    std::exit(status);
}
