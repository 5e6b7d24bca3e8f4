#ifndef AD_LOCK_KEEPER_H
#define AD_LOCK_KEEPER_H

#include <string>

#include "asynPortDriver.h"
#include "epicsMutex.h"

namespace ad {

/* Holds the port lock of a driver for its scope. */
class Locker {
  public:
    explicit Locker(asynPortDriver* obj);
    Locker(asynPortDriver* obj, std::string file, int line);
    virtual ~Locker();

    Locker(const Locker&) = delete;
    Locker& operator=(const Locker&) = delete;

  private:
    asynPortDriver* _obj;
    std::string _file;
    int _line;
};

/* Releases the port lock, which the caller holds, for its scope. */
class UnLocker {
  public:
    explicit UnLocker(asynPortDriver* obj);
    UnLocker(asynPortDriver* obj, std::string file, int line);
    virtual ~UnLocker();

    UnLocker(const UnLocker&) = delete;
    UnLocker& operator=(const UnLocker&) = delete;

  private:
    asynPortDriver* _obj;
    std::string _file;
    int _line;
};

/* Holds an epicsMutex for its scope. */
class MutexLocker {
  public:
    explicit MutexLocker(epicsMutex* mutex);
    MutexLocker(epicsMutex* mutex, std::string file, int line);
    ~MutexLocker();

    MutexLocker(const MutexLocker&) = delete;
    MutexLocker& operator=(const MutexLocker&) = delete;

  private:
    epicsMutex* _mutex;
    std::string _file;
    int _line;
};

/* Publishes the parameters of one address when its scope ends. Declare it after the lock guard
   of the scope, so that it runs while the lock is still held. */
class ParametersCallbackCaller {
  public:
    ParametersCallbackCaller(asynPortDriver* obj, int addr);
    ~ParametersCallbackCaller();

    ParametersCallbackCaller(const ParametersCallbackCaller&) = delete;
    ParametersCallbackCaller& operator=(const ParametersCallbackCaller&) = delete;

  private:
    asynPortDriver* _obj;
    int _asynAddr;
};

}  // namespace ad

#endif
