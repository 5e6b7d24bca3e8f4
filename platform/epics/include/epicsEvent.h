/*
 * Declares a binary event in two forms: C functions working on an opaque handle, and for C++ a
 * class that holds one such handle. One thread waits, with or without a time limit, until another
 * triggers the event. The initial state decides whether a first wait finds the event already
 * signalled.
 */
#ifndef INC_epicsEvent_H
#define INC_epicsEvent_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct epicsEventOSD* epicsEventId;

typedef enum { epicsEventOK = 0, epicsEventWaitTimeout, epicsEventError } epicsEventStatus;
typedef enum { epicsEventEmpty, epicsEventFull } epicsEventInitialState;

/* A binary event: any number of signals before a wait count as one. */
epicsEventId epicsEventCreate(epicsEventInitialState initialState);
void epicsEventDestroy(epicsEventId id);
epicsEventStatus epicsEventTrigger(epicsEventId id);
/* The cast drops the status, so a caller that must notice a failed trigger calls epicsEventTrigger
   itself. */
#define epicsEventSignal(ID) ((void)epicsEventTrigger(ID))
epicsEventStatus epicsEventWait(epicsEventId id);
epicsEventStatus epicsEventWaitWithTimeout(epicsEventId id, double timeout);
epicsEventStatus epicsEventTryWait(epicsEventId id);

#ifdef __cplusplus
}

class epicsEvent {
  public:
    explicit epicsEvent(epicsEventInitialState initial = epicsEventEmpty);
    ~epicsEvent();
    void trigger();
    void signal() { trigger(); }
    void wait();
    /* True when signalled, false on timeout. */
    bool wait(double timeout);
    bool tryWait();

    /* A copy would leave two objects holding the same id. */
    epicsEvent(const epicsEvent&) = delete;
    epicsEvent& operator=(const epicsEvent&) = delete;

  private:
    epicsEventId id;
};

#endif

#endif
