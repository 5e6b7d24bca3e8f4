#ifndef INC_initHooks_H
#define INC_initHooks_H

#ifdef __cplusplus
extern "C" {
#endif

/* The steps of iocInit that registered functions hear of, in the order the real IOC announces
   them (and with its values). The stand-in announces those its record layer has:
   initHookAfterInitDevSup before the records are connected to their devices (autosave's pass
   0), initHookAfterInitDatabase once they are connected and hold their devices' initial values
   (autosave's pass 1), initHookAfterInitialProcess once the PINI records are processed and
   initHookAfterIocRunning at the end. */
typedef enum {
    initHookAtIocBuild = 0,
    initHookAtBeginning,
    initHookAfterCallbackInit,
    initHookAfterCaLinkInit,
    initHookAfterInitDrvSup,
    initHookAfterInitRecSup,
    initHookAfterInitDevSup,
    initHookAfterInitDatabase,
    initHookAfterFinishDevSup,
    initHookAfterScanInit,
    initHookAfterInitialProcess,
    initHookAfterCaServerInit,
    initHookAfterIocBuilt,
    initHookAtIocRun,
    initHookAfterDatabaseRunning,
    initHookAfterCaServerRunning,
    initHookAfterIocRunning
} initHookState;

typedef void (*initHookFunction)(initHookState state);
/* 0 once registered; the function hears every later announcement. */
int initHookRegister(initHookFunction func);
void initHookAnnounce(initHookState state);
/* The state's name, "initHookAfterInitDatabase" for example. */
const char* initHookName(int state);
/* Forgets every registered function. */
void initHookFree(void);

#ifdef __cplusplus
}
#endif

#endif
