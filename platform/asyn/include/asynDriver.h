#ifndef INC_asynDriver_H
#define INC_asynDriver_H

#include <stddef.h>
#include <stdio.h>

#include "epicsTime.h"
#include "epicsTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    asynSuccess,
    asynTimeout,
    asynOverflow,
    asynError,
    asynDisconnected,
    asynDisabled,
    asynParamAlreadyExists,
    asynParamNotFound,
    asynParamWrongType,
    asynParamBadIndex,
    asynParamUndefined,
    asynParamInvalidList
} asynStatus;

typedef enum {
    asynExceptionConnect,
    asynExceptionEnable,
    asynExceptionAutoConnect,
    asynExceptionTraceMask,
    asynExceptionTraceIOMask
} asynException;

typedef struct asynUser {
    char* errorMessage;
    int errorMessageSize;
    double timeout;
    void* userPvt;
    void* userData;
    void* drvUser;
    int reason;
    epicsTimeStamp timestamp;
    int auxStatus;
    int alarmStatus;
    int alarmSeverity;
    /* The device address a client talks to (the stand-in's form of connecting to an address). */
    int addr;
} asynUser;

/* The connection management of asynManager, as far as drivers use it. A port is connected or
   not (a port with autoConnect starts connected); one that is not refuses its clients' requests
   with asynDisconnected and "port NAME not connected". After exceptionDisconnect a port with
   autoConnect calls its driver's connect() (the asynCommon connect: port lock held, in a thread
   of the port) 10 ms later, then every 20 s while connect() returns an error; autoConnect(0)
   ends these attempts. The state is the port's, also for a port with ASYN_MULTIDEVICE (real asyn
   keeps one per address there). The user is one of the port's: pasynUserSelf, a client's, or
   the one its driver's connect() gets. */
typedef struct asynManager {
    asynStatus (*exceptionConnect)(asynUser* pasynUser);
    asynStatus (*exceptionDisconnect)(asynUser* pasynUser);
    asynStatus (*autoConnect)(asynUser* pasynUser, int yesNo);
    asynStatus (*isConnected)(asynUser* pasynUser, int* yesNo);
} asynManager;

extern asynManager* pasynManager;

#define ASYN_MULTIDEVICE 0x0001
#define ASYN_CANBLOCK 0x0002
#define ASYN_DESTRUCTIBLE 0x0004

#define ASYN_EOM_CNT 0x0001
#define ASYN_EOM_EOS 0x0002
#define ASYN_EOM_END 0x0004

#define ASYN_TRACE_ERROR 0x0001
#define ASYN_TRACEIO_DEVICE 0x0002
#define ASYN_TRACEIO_FILTER 0x0004
#define ASYN_TRACEIO_DRIVER 0x0008
#define ASYN_TRACE_FLOW 0x0010
#define ASYN_TRACE_WARNING 0x0020

#define ASYN_TRACEIO_NODATA 0x0000
#define ASYN_TRACEIO_ASCII 0x0001
#define ASYN_TRACEIO_ESCAPE 0x0002
#define ASYN_TRACEIO_HEX 0x0004

/* What precedes each trace message: the time "YYYY/MM/DD HH:MM:SS.mmm " (the default), the port
   "[port,addr,reason] ", the source "[file:line] " (the file's base name), the thread
   "[name,id,priority] ". */
#define ASYN_TRACEINFO_TIME 0x0001
#define ASYN_TRACEINFO_PORT 0x0002
#define ASYN_TRACEINFO_SOURCE 0x0004
#define ASYN_TRACEINFO_THREAD 0x0008

/* Trace control. The settings of a port are shared by its users; a user that no port owns (or
   NULL) uses the base settings, ASYN_TRACE_ERROR and the time by default. Traces go to stderr
   unless setTraceFile gives a file (NULL: the EPICS error log). */
typedef struct asynTrace {
    asynStatus (*setTraceMask)(asynUser* pasynUser, int mask);
    int (*getTraceMask)(asynUser* pasynUser);
    asynStatus (*setTraceIOMask)(asynUser* pasynUser, int mask);
    int (*getTraceIOMask)(asynUser* pasynUser);
    asynStatus (*setTraceInfoMask)(asynUser* pasynUser, int mask);
    int (*getTraceInfoMask)(asynUser* pasynUser);
    /* A file other than stdout and stderr is closed when another one replaces it. */
    asynStatus (*setTraceFile)(asynUser* pasynUser, FILE* fp);
    FILE* (*getTraceFile)(asynUser* pasynUser);
    int (*print)(asynUser* pasynUser, int reason, const char* pformat, ...)
        __attribute__((format(__printf__, 3, 4)));
    int (*printSource)(asynUser* pasynUser, int reason, const char* fileName, int line,
                       const char* pformat, ...) __attribute__((format(__printf__, 5, 6)));
} asynTrace;

extern asynTrace* pasynTrace;

#define asynPrint(pasynUser, reason, ...)                                                  \
    ((pasynTrace->getTraceMask((pasynUser)) & (reason))                                    \
         ? pasynTrace->printSource((pasynUser), (reason), __FILE__, __LINE__, __VA_ARGS__) \
         : 0)

#ifdef __cplusplus
}
#endif

#endif
