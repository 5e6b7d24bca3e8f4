/*
 * Declares a recursive mutex as C functions on an opaque handle and as a C++ class that holds one.
 * The C lock calls return a status, while the class's lock returns nothing and its tryLock a bool.
 */
#ifndef INC_epicsMutex_H
#define INC_epicsMutex_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct epicsMutexParm* epicsMutexId;

typedef enum { epicsMutexLockOK, epicsMutexLockTimeout, epicsMutexLockError } epicsMutexLockStatus;

/* Recursive: the owner may lock again and must unlock as often. Returns NULL on failure. */
epicsMutexId epicsMutexCreate(void);
void epicsMutexDestroy(epicsMutexId id);
epicsMutexLockStatus epicsMutexLock(epicsMutexId id);
epicsMutexLockStatus epicsMutexTryLock(epicsMutexId id);
void epicsMutexUnlock(epicsMutexId id);

#ifdef __cplusplus
}

class epicsMutex {
  public:
    epicsMutex();
    ~epicsMutex();
    void lock();
    void unlock();
    bool tryLock();

    /* A copy would leave two objects holding the same id. */
    epicsMutex(const epicsMutex&) = delete;
    epicsMutex& operator=(const epicsMutex&) = delete;

  private:
    epicsMutexId id;
};

#endif

#endif
