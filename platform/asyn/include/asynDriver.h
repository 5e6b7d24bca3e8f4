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

/* Trace control. A user that no port owns uses the default mask, ASYN_TRACE_ERROR. */
typedef struct asynTrace {
    int (*getTraceMask)(asynUser* pasynUser);
    int (*setTraceMask)(asynUser* pasynUser, int mask);
    int (*print)(asynUser* pasynUser, int reason, const char* pformat, ...)
        __attribute__((format(__printf__, 3, 4)));
    int (*printSource)(asynUser* pasynUser, int reason, const char* fileName, int line,
                       const char* pformat, ...) __attribute__((format(__printf__, 5, 6)));
} asynTrace;

extern asynTrace* pasynTrace;

#define asynPrint(pasynUser, reason, ...) \
    pasynTrace->printSource((pasynUser), (reason), __FILE__, __LINE__, __VA_ARGS__)

#ifdef __cplusplus
}
#endif

#endif
