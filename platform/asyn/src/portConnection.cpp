/*
 * Tracks whether a port is connected and retries the driver's connect() from a thread of its own.
 * exceptionDisconnect schedules an attempt and starts the thread if there is none; run waits for
 * the due time, calls attempt and schedules the next one on failure. mutex_ guards the shared
 * state and is released during an attempt, because the driver calls back into this class. Where
 * both locks are needed, the port lock is taken before mutex_.
 */
#include "portConnection.h"

#include <stdio.h>

#include "asynPortDriver.h"
#include "asynPortDriverImpl.h"
#include "errlog.h"

namespace {

const std::chrono::milliseconds firstAttemptDelay(10);
const std::chrono::seconds portThreadAttemptGap(2);
const double defaultSecondsBetweenPortConnect = 20.0;

std::chrono::steady_clock::duration durationOf(double seconds) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(seconds));
}

// A user that is null or has no buffer is skipped; text too long for the buffer is cut and still
// terminated.
void setErrorMessage(asynUser* pasynUser, const char* text) {
    if (pasynUser != nullptr && pasynUser->errorMessage != nullptr &&
        pasynUser->errorMessageSize > 0) {
        snprintf(pasynUser->errorMessage, static_cast<size_t>(pasynUser->errorMessageSize), "%s",
                 text);
    }
}

}  // namespace

PortConnection::PortConnection(asynPortDriver& port, const std::string& portName, int asynFlags,
                               bool autoConnect,
                               std::shared_ptr<asynTraceRegistry::TraceTarget> trace)
    : port_(port),
      portName_(portName),
      canBlock_((asynFlags & ASYN_CANBLOCK) != 0),
      connected_(autoConnect),
      autoConnect_(autoConnect),
      numberConnects_(autoConnect ? 1 : 0),
      lastConnectDisconnect_(Clock::now()),
      retryPeriod_(durationOf(defaultSecondsBetweenPortConnect)) {
    user_.errorMessage = errorText_;
    user_.errorMessageSize = static_cast<int>(sizeof errorText_);
    user_.timeout = 1.0;
    asynTraceRegistry::registerUser(&user_, std::move(trace));
    asynPortRegistry::addUser(&user_, &port_);
}

PortConnection::~PortConnection() {
    // The thread uses user_ and port_, so it has to end before the user is taken out of the
    // registries.
    stop();
    asynPortRegistry::removeUser(&user_);
    asynTraceRegistry::unregisterUser(&user_);
}

bool PortConnection::connected() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connected_;
}

unsigned long PortConnection::numberConnects() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return numberConnects_;
}

bool PortConnection::autoConnect() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return autoConnect_;
}

asynStatus PortConnection::exceptionConnect(asynUser* pasynUser) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (connected_) {
        setErrorMessage(
            pasynUser,
            (portName_ + " addr -1 asynManager:exceptionConnect already connected").c_str());
        return asynError;
    }
    connected_ = true;
    ++numberConnects_;
    return asynSuccess;
}

asynStatus PortConnection::exceptionDisconnect(asynUser* pasynUser) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!connected_) {
        setErrorMessage(
            pasynUser,
            (portName_ + " addr -1 asynManager:exceptionDisconnect but not connected").c_str());
        return asynError;
    }
    connected_ = false;
    lastConnectDisconnect_ = Clock::now();
    // Without autoConnect, or once stop has begun, the port just stays disconnected.
    if (!autoConnect_ || stopping_) {
        return asynSuccess;
    }
    attemptDue_ = true;
    attemptAt_ = lastConnectDisconnect_ + firstAttemptDelay;
    // Also true after a failed creation, so the next disconnect tries again. The thread is
    // joinable for stop, and it can't pass the lock at the top of run until this call releases
    // mutex_.
    if (thread_ == nullptr) {
        epicsThreadOpts opts = EPICS_THREAD_OPTS_INIT;
        opts.joinable = 1;
        thread_ = epicsThreadCreateOpt(portName_.c_str(), runThread, this, &opts);
        if (thread_ == nullptr) {
            errlogPrintf("%s: no thread for the connect attempts of autoConnect\n",
                         portName_.c_str());
        }
    }
    changed_.notify_all();
    return asynSuccess;
}

// Waits for a running attempt whether enabled is true or false.
void PortConnection::setAutoConnect(bool enabled) {
    std::unique_lock<std::mutex> lock(mutex_);
    autoConnect_ = enabled;
    /* Once autoConnect is off no attempt calls the driver any more: a driver that goes first
       turns it off. */
    changed_.wait(lock, [this] { return !attempting_; });
}

// Takes effect when the next retry is scheduled; one already scheduled keeps its time.
void PortConnection::setSecondsBetweenPortConnect(double seconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    retryPeriod_ = durationOf(seconds);
}

void PortConnection::stop() {
    epicsThreadId thread = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        // Taking the handle out under the lock means a second stop, such as the destructor's,
        // finds null and doesn't join twice.
        thread = thread_;
        thread_ = nullptr;
        changed_.notify_all();
    }
    if (thread != nullptr) {
        // Joined without mutex_, which run needs in order to finish. The caller must not hold the
        // port lock either, as a running attempt may be waiting for it.
        epicsThreadMustJoin(thread);
    }
}

void PortConnection::runThread(void* self) {
    static_cast<PortConnection*>(self)->run();
}

void PortConnection::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        if (!attemptDue_) {
            changed_.wait(lock);
            continue;
        }
        if (Clock::now() < attemptAt_) {
            // May wake early, for a stop or for a disconnect that moved attemptAt_, so the loop
            // tests everything again.
            changed_.wait_until(lock, attemptAt_);
            continue;
        }
        // Cleared before the attempt, so that a disconnect during it can request a new one.
        attemptDue_ = false;
        if (connected_ || !autoConnect_) {
            continue;
        }
        attempting_ = true;
        // connect() may call exceptionConnect, which locks mutex_; holding it here would block
        // this thread on itself.
        lock.unlock();
        const asynStatus timerStatus = attempt();
        lock.lock();
        attempting_ = false;
        changed_.notify_all();
        // A disconnect during the attempt has already set its own 10 ms delay, which the longer
        // retry period must not replace.
        if (timerStatus != asynSuccess && !attemptDue_) {
            attemptDue_ = true;
            attemptAt_ = Clock::now() + retryPeriod_;
        }
        // With a 20 s period the attempt 10 ms after a disconnect is too soon for a second try,
        // while the one 20 s later gets it. The second try's status only goes to the trace; the
        // retry was scheduled from the first.
        if (!canBlock_ || connected_ || !autoConnect_ || stopping_ ||
            Clock::now() - lastConnectDisconnect_ < portThreadAttemptGap) {
            continue;
        }
        attempting_ = true;
        lock.unlock();
        reportAttempt(attempt());
        lock.lock();
        attempting_ = false;
        changed_.notify_all();
        lastConnectDisconnect_ = Clock::now();
    }
}

asynStatus PortConnection::attempt() {
    // Keeps an earlier attempt's message out of this one's report.
    errorText_[0] = '\0';
    port_.lock();
    asynStatus status = asynSuccess;
    // Tested again under the port lock, as the state may have changed while waiting for it. If no
    // call is needed the status is success, so run schedules no retry.
    if (!connected() && autoConnect()) {
        status = port_.connect(&user_);
    }
    port_.unlock();
    return status;
}

void PortConnection::reportAttempt(asynStatus status) {
    const bool failed = status != asynSuccess;
    // Reports only a change of outcome: two failures followed by a success give two lines.
    if (failed == lastAttemptFailed_) {
        return;
    }
    lastAttemptFailed_ = failed;
    if (failed) {
        pasynTrace->print(&user_, ASYN_TRACE_ERROR, "%s -1 autoConnect could not connect: %s\n",
                          portName_.c_str(), errorText_);
    } else {
        pasynTrace->print(&user_, ASYN_TRACE_ERROR, "%s -1 port is now connected\n",
                          portName_.c_str());
    }
}
