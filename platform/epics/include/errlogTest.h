#ifndef INC_errlogTest_H
#define INC_errlogTest_H

#include "errlog.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Listeners that also receive the severity (errlogInfo for errlogPrintf). They and the
   errlogAddListener ones are called synchronously, in the calling thread, in order of
   registration, with the formatted text exactly as passed. */
typedef void (*errlogSevListener)(void* pPrivate, errlogSevEnum severity, const char* message);

void errlogAddSevListener(errlogSevListener listener, void* pPrivate);
int errlogRemoveSevListeners(errlogSevListener listener, void* pPrivate);
/* Echo of messages to stderr, on by default. */
void errlogSetConsole(int enabled);

#ifdef __cplusplus
}
#endif

#endif
