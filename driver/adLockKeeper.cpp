/*
 * Scope guards that pair each lock with its unlock, also on an early return or exception, and log
 * each step with the file and line given. UnLocker is the reverse: it gives the port lock up for
 * its scope and takes it back at the end, so its caller must hold that lock. The guards keep plain
 * pointers, so the locked object must outlive them.
 */
#include "adLockKeeper.h"

#include <utility>

#include "utsDebug.h"

namespace ad {

Locker::Locker(asynPortDriver* obj) : Locker(obj, std::string(), 0) {}

Locker::Locker(asynPortDriver* obj, std::string file, int line)
    : _obj(obj), _file(std::move(file)), _line(line) {
    uts::StackLoger scope("Locking asynPortDriver", _file, _line);
    _obj->lock();
}

Locker::~Locker() {
    uts::StackLoger scope("Unlocking asynPortDriver", _file, _line);
    _obj->unlock();
}

UnLocker::UnLocker(asynPortDriver* obj) : UnLocker(obj, std::string(), 0) {}

UnLocker::UnLocker(asynPortDriver* obj, std::string file, int line)
    : _obj(obj), _file(std::move(file)), _line(line) {
    uts::StackLoger scope("Unlocking asynPortDriver", _file, _line);
    _obj->unlock();
}

UnLocker::~UnLocker() {
    uts::StackLoger scope("Locking asynPortDriver", _file, _line);
    _obj->lock();
}

MutexLocker::MutexLocker(epicsMutex* mutex) : MutexLocker(mutex, std::string(), 0) {}

MutexLocker::MutexLocker(epicsMutex* mutex, std::string file, int line)
    : _mutex(mutex), _file(std::move(file)), _line(line) {
    uts::StackLoger scope("Locking mutex", _file, _line);
    _mutex->lock();
}

MutexLocker::~MutexLocker() {
    uts::StackLoger scope("Unlocking mutex", _file, _line);
    _mutex->unlock();
}

ParametersCallbackCaller::ParametersCallbackCaller(asynPortDriver* obj, int addr)
    : _obj(obj), _asynAddr(addr) {}

// The callbacks run at scope end, so parameters set anywhere in the scope go out together. Declare
// this guard after the locks it relies on.
ParametersCallbackCaller::~ParametersCallbackCaller() {
    _obj->callParamCallbacks(_asynAddr);
}

}  // namespace ad
