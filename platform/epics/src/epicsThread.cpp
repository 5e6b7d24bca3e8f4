/*
 * Starts, joins, suspends and names threads on top of std::thread. Each thread is described by a
 * heap record whose address is its id, and a thread-local pointer leads a running thread back to
 * its own record. epicsThreadCreateOpt fills the record before the thread starts. Threads started
 * by other means, main included, get a record the first time they ask for one.
 */
#include "epicsThread.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "errlog.h"

struct epicsThreadOSD {
    std::string name;
    unsigned int priority = epicsThreadPriorityLow;
    unsigned int stackSize = 0;
    bool joinable = false;
    EPICSTHREADFUNC function = nullptr;
    void* parm = nullptr;
    std::thread thread;  // joinable threads only; touched by the creator and the joiner

    std::mutex resumeMutex;
    std::condition_variable resumeSignal;
    bool resumePending = false;  // guarded by resumeMutex
};

namespace {

// The record of the calling thread: set by threadMain, or made lazily for other threads.
thread_local epicsThreadOSD* currentRecord = nullptr;
thread_local std::unique_ptr<epicsThreadOSD> foreignRecord;

std::atomic<unsigned int> foreignCount{0};

// Takes either a size class or a byte count. Values up to epicsThreadStackBig are read as a class,
// so epicsThreadStackBig itself gives 524288; larger values pass through as bytes.
unsigned int stackBytes(unsigned int stackSize) {
    if (stackSize <= epicsThreadStackBig) {
        return epicsThreadGetStackSize(static_cast<epicsThreadStackSizeClass>(stackSize));
    }
    return stackSize;
}

void threadMain(epicsThreadOSD* record) {
    currentRecord = record;
    // Non-joinable threads own their record and free it when they end.
    std::unique_ptr<epicsThreadOSD> owned(record->joinable ? nullptr : record);
    record->function(record->parm);
    // Cleared before owned frees the record, so code that runs later in this thread's exit does
    // not find a dangling pointer.
    currentRecord = nullptr;
}

// A record made here is not joinable and has the lowest default priority. It is freed when the
// thread ends, so its id must not be used after that.
epicsThreadOSD* recordOfSelf() {
    if (currentRecord == nullptr) {
        foreignRecord = std::make_unique<epicsThreadOSD>();
        // On Linux the thread id of the main thread equals the process id.
        const bool isMain = ::getpid() == static_cast<pid_t>(::syscall(SYS_gettid));
        foreignRecord->name =
            isMain ? std::string("_main_") : "non-EPICS_" + std::to_string(++foreignCount);
        currentRecord = foreignRecord.get();
    }
    return currentRecord;
}

}  // namespace

unsigned int epicsThreadGetStackSize(epicsThreadStackSizeClass size) {
    switch (size) {
        case epicsThreadStackSmall:
            return 128u * 1024u;
        case epicsThreadStackMedium:
            return 256u * 1024u;
        case epicsThreadStackBig:
            return 512u * 1024u;
    }
    // An illegal class is reported and then treated as medium.
    errlogPrintf("epicsThreadGetStackSize: illegal size class %d\n", static_cast<int>(size));
    return 256u * 1024u;
}

// A null opts means the defaults, and a null name becomes an empty one. Returns null, after a
// message, when there is no function or the system refuses a thread; the record is then freed
// here. The id of a non-joinable thread is valid only until that thread ends.
epicsThreadId epicsThreadCreateOpt(const char* name, EPICSTHREADFUNC funptr, void* parm,
                                   const epicsThreadOpts* opts) {
    if (funptr == nullptr) {
        errlogPrintf("epicsThreadCreate: no thread function given\n");
        return nullptr;
    }
    const epicsThreadOpts defaults = EPICS_THREAD_OPTS_INIT;
    if (opts == nullptr) {
        opts = &defaults;
    }
    auto record = std::make_unique<epicsThreadOSD>();
    record->name = name != nullptr ? name : "";
    record->priority =
        opts->priority > epicsThreadPriorityMax ? epicsThreadPriorityMax : opts->priority;
    record->stackSize = stackBytes(opts->stackSize);
    record->joinable = opts->joinable != 0;
    record->function = funptr;
    record->parm = parm;
    epicsThreadOSD* id = record.get();
    try {
        std::thread thread(threadMain, id);
        if (id->joinable) {
            id->thread = std::move(thread);
        } else {
            thread.detach();
        }
    } catch (const std::system_error& error) {
        errlogPrintf("epicsThreadCreate: cannot start thread %s: %s\n", id->name.c_str(),
                     error.what());
        return nullptr;
    }
    // From here on the thread (non-joinable) or epicsThreadMustJoin (joinable) owns the record.
    record.release();
    return id;
}

epicsThreadId epicsThreadCreate(const char* name, unsigned int priority, unsigned int stackSize,
                                EPICSTHREADFUNC funptr, void* parm) {
    epicsThreadOpts opts = EPICS_THREAD_OPTS_INIT;
    opts.priority = priority;
    opts.stackSize = stackSize;
    return epicsThreadCreateOpt(name, funptr, parm, &opts);
}

// Waits for the thread to end and frees its record, so the id must not be used afterwards, not
// even for a second join.
void epicsThreadMustJoin(epicsThreadId id) {
    if (id == nullptr) {
        return;
    }
    if (!id->joinable) {
        errlogPrintf("epicsThreadMustJoin: thread %s is not joinable\n", id->name.c_str());
        return;
    }
    // A thread that joined itself would wait for its own end.
    if (id == currentRecord) {
        errlogPrintf("epicsThreadMustJoin: thread %s cannot join itself\n", id->name.c_str());
        return;
    }
    std::unique_ptr<epicsThreadOSD> owned(id);
    owned->thread.join();
}

// A resume that comes first is remembered, so the next suspend returns at once. Several resumes
// before it count as one.
void epicsThreadSuspendSelf(void) {
    epicsThreadOSD* self = recordOfSelf();
    std::unique_lock<std::mutex> lock(self->resumeMutex);
    self->resumeSignal.wait(lock, [self] { return self->resumePending; });
    self->resumePending = false;
}

void epicsThreadResume(epicsThreadId id) {
    if (id == nullptr) {
        return;
    }
    // Notified under the lock: once woken, the thread may end and free its record.
    std::lock_guard<std::mutex> lock(id->resumeMutex);
    id->resumePending = true;
    id->resumeSignal.notify_one();
}

void epicsThreadSleep(double seconds) {
    // Written as a negation so that NaN is caught here too, along with zero and negative values.
    if (!(seconds > 0.0)) {
        std::this_thread::yield();
        return;
    }
    // 1e9 s is 1e18 ns, below the signed 64-bit limit of about 9.2e18.
    const double longest = 1e9;  // keeps the conversion to the clock's ticks in range
    const auto period = std::chrono::duration<double>(seconds < longest ? seconds : longest);
    std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::nanoseconds>(period));
}

epicsThreadId epicsThreadGetIdSelf(void) {
    return recordOfSelf();
}

const char* epicsThreadGetNameSelf(void) {
    return recordOfSelf()->name.c_str();
}

unsigned int epicsThreadGetPrioritySelf(void) {
    return recordOfSelf()->priority;
}
