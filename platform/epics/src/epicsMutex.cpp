/*
 * Wraps std::recursive_mutex behind an opaque id, so the thread that holds a lock may take it
 * again and must unlock once for each lock. The epicsMutex class owns one id and forwards to the C
 * functions.
 */
#include "epicsMutex.h"

#include <memory>
#include <mutex>
#include <new>

struct epicsMutexParm {
    std::recursive_mutex mutex;
};

epicsMutexId epicsMutexCreate(void) {
    return std::unique_ptr<epicsMutexParm>(new (std::nothrow) epicsMutexParm).release();
}

void epicsMutexDestroy(epicsMutexId id) {
    std::unique_ptr<epicsMutexParm> owned(id);
}

epicsMutexLockStatus epicsMutexLock(epicsMutexId id) {
    if (id == nullptr) {
        return epicsMutexLockError;
    }
    id->mutex.lock();
    return epicsMutexLockOK;
}

// Does not wait: a mutex held by another thread gives epicsMutexLockTimeout.
epicsMutexLockStatus epicsMutexTryLock(epicsMutexId id) {
    if (id == nullptr) {
        return epicsMutexLockError;
    }
    return id->mutex.try_lock() ? epicsMutexLockOK : epicsMutexLockTimeout;
}

void epicsMutexUnlock(epicsMutexId id) {
    if (id != nullptr) {
        id->mutex.unlock();
    }
}

// Throwing here keeps id non-null, so lock and unlock can ignore the null case.
epicsMutex::epicsMutex() : id(epicsMutexCreate()) {
    if (id == nullptr) {
        throw std::bad_alloc();
    }
}

epicsMutex::~epicsMutex() {
    epicsMutexDestroy(id);
}

void epicsMutex::lock() {
    epicsMutexLock(id);
}

void epicsMutex::unlock() {
    epicsMutexUnlock(id);
}

bool epicsMutex::tryLock() {
    return epicsMutexTryLock(id) == epicsMutexLockOK;
}
