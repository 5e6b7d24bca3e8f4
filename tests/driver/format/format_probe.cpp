/* Compiled, never linked, by check_format.cmake. EPICS base's epicsStdio.h defines printf as a
   macro; the format attributes of the driver's and the SDK's declarations must survive it. With
   CASE 0 every call is right and the file compiles without a warning; CASE n gives call n a
   format that does not fit its arguments, which the format check must reject. */
#include <stdio.h>

#include <string>

/* As epicsStdio.h does, after the C library's declarations. */
#define printf epicsStdoutPrintf

#include "VeraVARaruri.h"
#include "fgGrabberBoardGS.h"
#include "tvx_grabber.h"
#include "utsDebug.h"

#ifndef CASE
#define CASE 0
#endif

#define FORMAT(n) (CASE == (n) ? "%s %s" : "%d %s")

namespace {

struct DriverProbe : tvx::VeraVARaruri {
    void call() {
        setErrorState(FORMAT(1), 1, "text");
        setErrorMessage(FORMAT(2), 1, "text");
    }
};

struct GrabberProbe : fg::GrabberBoardGS {
    void call() { writelog(0, nullptr, FORMAT(3), 1, "text"); }
};

}  // namespace

void formatProbe(CTvx_grabber* grabber) {
    grabber->writelog(0, nullptr, FORMAT(4), 1, "text");
    uts::log(uts::DbgError, "probe", __FILE__, __LINE__, FORMAT(5), 1, "text");
}
