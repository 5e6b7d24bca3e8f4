/*
 * Implements a binary event on a mutex and a condition variable. A trigger fills the event and a
 * successful wait empties it again, so one trigger lets one waiter through, and triggers that come
 * while it is full merge into one. The C functions do the work; the epicsEvent class owns one id
 * and forwards to them.
 */
#include "epicsEvent.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>

struct epicsEventOSD {
    std::mutex mutex;
    std::condition_variable signalled;
    bool full;  // guarded by mutex
};

// Returns null when memory runs out. The caller owns the id until it passes it to
// epicsEventDestroy.
epicsEventId epicsEventCreate(epicsEventInitialState initialState) {
    epicsEventId id = std::unique_ptr<epicsEventOSD>(new (std::nothrow) epicsEventOSD).release();
    if (id != nullptr) {
        id->full = initialState == epicsEventFull;
    }
    return id;
}

void epicsEventDestroy(epicsEventId id) {
    std::unique_ptr<epicsEventOSD> owned(id);
}

epicsEventStatus epicsEventTrigger(epicsEventId id) {
    if (id == nullptr) {
        return epicsEventError;
    }
    // Notified under the lock: once woken, a waiter may destroy the event.
    std::lock_guard<std::mutex> lock(id->mutex);
    id->full = true;
    id->signalled.notify_one();
    return epicsEventOK;
}

epicsEventStatus epicsEventWait(epicsEventId id) {
    if (id == nullptr) {
        return epicsEventError;
    }
    std::unique_lock<std::mutex> lock(id->mutex);
    // The flag is tested before sleeping, so an earlier trigger is not lost, and again after each
    // wakeup, which may be spurious.
    id->signalled.wait(lock, [id] { return id->full; });
    id->full = false;
    return epicsEventOK;
}

epicsEventStatus epicsEventWaitWithTimeout(epicsEventId id, double timeout) {
    if (id == nullptr) {
        return epicsEventError;
    }
    if (std::isnan(timeout)) {
        timeout = 0.0;
    }
    // Such a long or infinite timeout counts as no limit, which keeps the conversion to clock
    // ticks in range.
    if (timeout >= 1e9) {
        return epicsEventWait(id);
    }
    // A negative timeout becomes 0, which tests the flag without sleeping.
    auto period = std::chrono::duration<double>(timeout > 0.0 ? timeout : 0.0);
    std::unique_lock<std::mutex> lock(id->mutex);
    if (!id->signalled.wait_for(lock, period, [id] { return id->full; })) {
        return epicsEventWaitTimeout;
    }
    id->full = false;
    return epicsEventOK;
}

epicsEventStatus epicsEventTryWait(epicsEventId id) {
    return epicsEventWaitWithTimeout(id, 0.0);
}

// Throwing here keeps id non-null for the other methods, which pass on no error status.
epicsEvent::epicsEvent(epicsEventInitialState initial) : id(epicsEventCreate(initial)) {
    if (id == nullptr) {
        throw std::bad_alloc();
    }
}

epicsEvent::~epicsEvent() {
    epicsEventDestroy(id);
}

void epicsEvent::trigger() {
    epicsEventTrigger(id);
}

void epicsEvent::wait() {
    epicsEventWait(id);
}

bool epicsEvent::wait(double timeout) {
    return epicsEventWaitWithTimeout(id, timeout) == epicsEventOK;
}

bool epicsEvent::tryWait() {
    return epicsEventTryWait(id) == epicsEventOK;
}
