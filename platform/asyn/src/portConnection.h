#ifndef INC_portConnection_H
#define INC_portConnection_H

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "asynDriver.h"
#include "epicsThread.h"
#include "traceRegistry.h"

class asynPortDriver;

/* Whether a port is connected, and the connect attempts of autoConnect while it is not, as
   asynManager makes them: after exceptionDisconnect a timer tries the driver's connect() in
   10 ms, and again every secondsBetweenPortConnect (20 s) while connect() returns an error; a
   port with ASYN_CANBLOCK also tries once more in its port thread right after the timer's
   attempt when the last connect or disconnect is 2 s or more ago, tracing the first failure and
   the success after failures. An attempt holds the port lock and calls connect() only while the
   port is not connected and has autoConnect. The attempts run in a thread of the port, started at
   the first disconnect. */
class PortConnection {
  public:
    PortConnection(asynPortDriver& port, const std::string& portName, int asynFlags,
                   bool autoConnect, std::shared_ptr<asynTraceRegistry::TraceTarget> trace);
    ~PortConnection();
    PortConnection(const PortConnection&) = delete;
    PortConnection& operator=(const PortConnection&) = delete;

    bool connected() const;
    unsigned long numberConnects() const;
    bool autoConnect() const;
    /* asynError, with the message in pasynUser's buffer, when already in that state. */
    asynStatus exceptionConnect(asynUser* pasynUser);
    asynStatus exceptionDisconnect(asynUser* pasynUser);
    /* Off: returns once no attempt runs, and none is made from then on; not with the port lock
       held, which an attempt takes. */
    void setAutoConnect(bool enabled);
    void setSecondsBetweenPortConnect(double seconds);
    /* Ends the attempts; a running one is finished first. Before the port goes. */
    void stop();

  private:
    using Clock = std::chrono::steady_clock;

    static void runThread(void* self);
    void run();
    /* One call of the driver's connect() unless the port is connected; its status. */
    asynStatus attempt();
    void reportAttempt(asynStatus status);

    asynPortDriver& port_;
    const std::string portName_;
    const bool canBlock_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool connected_;                           // guarded by mutex_
    bool autoConnect_;                         // guarded by mutex_
    unsigned long numberConnects_;             // guarded by mutex_
    Clock::time_point lastConnectDisconnect_;  // guarded by mutex_
    bool attemptDue_ = false;                  // guarded by mutex_
    Clock::time_point attemptAt_;              // guarded by mutex_
    Clock::duration retryPeriod_;              // guarded by mutex_
    bool stopping_ = false;                    // guarded by mutex_
    bool attempting_ = false;                  // guarded by mutex_: an attempt calls the driver
    epicsThreadId thread_ = nullptr;           // guarded by mutex_

    /* The user of the attempts, with the port's trace settings; used in the attempts' thread. */
    asynUser user_{};
    char errorText_[256] = {};
    bool lastAttemptFailed_ = false;  // used in the attempts' thread
};

#endif
