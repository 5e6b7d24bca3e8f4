#ifndef INC_epicsThread_H
#define INC_epicsThread_H

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*EPICSTHREADFUNC)(void* parm);
typedef struct epicsThreadOSD* epicsThreadId;

#define epicsThreadPriorityMax 99
#define epicsThreadPriorityMin 0
#define epicsThreadPriorityLow 10
#define epicsThreadPriorityMedium 50
#define epicsThreadPriorityHigh 90

typedef enum {
    epicsThreadStackSmall,
    epicsThreadStackMedium,
    epicsThreadStackBig
} epicsThreadStackSizeClass;

typedef struct epicsThreadOpts {
    unsigned int priority;
    /* A stack size class (epicsThreadStackSmall..Big) or a size in bytes. */
    unsigned int stackSize;
    /* Nonzero: the thread must be joined with epicsThreadMustJoin. */
    unsigned int joinable;
} epicsThreadOpts;

#define EPICS_THREAD_OPTS_INIT \
    { epicsThreadPriorityLow, epicsThreadStackMedium, 0 }

unsigned int epicsThreadGetStackSize(epicsThreadStackSizeClass size);

/* Returns NULL when the thread cannot be created. */
epicsThreadId epicsThreadCreate(const char* name, unsigned int priority, unsigned int stackSize,
                                EPICSTHREADFUNC funptr, void* parm);
epicsThreadId epicsThreadCreateOpt(const char* name, EPICSTHREADFUNC funptr, void* parm,
                                   const epicsThreadOpts* opts);
/* Waits for a joinable thread to return and releases it. */
void epicsThreadMustJoin(epicsThreadId id);

void epicsThreadSuspendSelf(void);
void epicsThreadResume(epicsThreadId id);
void epicsThreadSleep(double seconds);
epicsThreadId epicsThreadGetIdSelf(void);
const char* epicsThreadGetNameSelf(void);
unsigned int epicsThreadGetPrioritySelf(void);

#ifdef __cplusplus
}
#endif

#endif
