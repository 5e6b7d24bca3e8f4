/*
 * Tests the EPICS wrappers for threads, mutexes, events and time. The suspend and resume tests
 * share a thread body that reports its progress through events and an atomic counter, which lets
 * the test thread pace it. Several tests hinge on a resume being remembered when it comes before
 * the suspend it is meant for. Others pass null handles to the C functions and expect an error
 * value or a plain return.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "epicsEvent.h"
#include "epicsMutex.h"
#include "epicsThread.h"
#include "epicsTime.h"

namespace {

// An upper limit that turns a hang into a failure; the waits end as soon as they are signalled.
const double deadlineSeconds = 30.0;

// A thread that suspends itself `cycles` times, counting each return, then signals `done`.
struct Sleeper {
    int cycles = 0;
    // Atomic because the test thread polls it while the sleeper is still counting.
    std::atomic<int> wakeups{0};
    epicsEvent started;
    epicsEvent done;
    // The name and the priority are written before started is signalled, and the test reads them
    // only after waiting for done, so they need no lock.
    std::string name;
    unsigned int priority = 0;

    static void run(void* parm) {
        auto* self = static_cast<Sleeper*>(parm);
        self->name = epicsThreadGetNameSelf();
        self->priority = epicsThreadGetPrioritySelf();
        self->started.signal();
        for (int i = 0; i < self->cycles; ++i) {
            epicsThreadSuspendSelf();
            ++self->wakeups;
        }
        self->done.signal();
    }
};

TEST(EpicsThread, ResumeBeforeSuspendIsNotLost) {
    Sleeper sleeper;
    sleeper.cycles = 1;
    epicsThreadId id =
        epicsThreadCreate("early", epicsThreadPriorityMedium,
                          epicsThreadGetStackSize(epicsThreadStackMedium), Sleeper::run, &sleeper);
    ASSERT_NE(id, nullptr);
    // The resume may well come before the thread reaches its suspend.
    epicsThreadResume(id);
    // If the early resume were lost, the thread would stay suspended and done would not come in
    // time.
    ASSERT_TRUE(sleeper.done.wait(deadlineSeconds));
    EXPECT_EQ(sleeper.wakeups.load(), 1);
    EXPECT_EQ(sleeper.name, "early");
    // This is the numeric value of epicsThreadPriorityMedium, read back by the thread itself.
    EXPECT_EQ(sleeper.priority, 50u);
}

TEST(EpicsThread, ManySuspendResumeCyclesEndWithoutLostWakeups) {
    Sleeper sleeper;
    sleeper.cycles = 2000;
    epicsThreadId id = epicsThreadCreate("cycler", epicsThreadPriorityLow, epicsThreadStackSmall,
                                         Sleeper::run, &sleeper);
    ASSERT_NE(id, nullptr);
    ASSERT_TRUE(sleeper.started.wait(deadlineSeconds));
    for (int i = 0; i < sleeper.cycles; ++i) {
        // Resume only once the previous wake-up was seen: every resume must wake one suspend.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (sleeper.wakeups.load() < i && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        ASSERT_EQ(sleeper.wakeups.load(), i);
        // Before resume number i the count must be exactly i. Sending resumes without this check
        // could let two of them fall on one suspend, and the thread would then wait for a wake-up
        // that never comes.
        epicsThreadResume(id);
    }
    ASSERT_TRUE(sleeper.done.wait(deadlineSeconds));
    EXPECT_EQ(sleeper.wakeups.load(), sleeper.cycles);
}

TEST(EpicsThread, JoinableThreadIsJoinedAfterItReturns) {
    std::atomic<bool> ran{false};
    epicsThreadOpts opts = EPICS_THREAD_OPTS_INIT;
    // epicsThreadMustJoin below needs a thread that was created as joinable.
    opts.joinable = 1;
    opts.stackSize = epicsThreadStackBig;
    epicsThreadId id = epicsThreadCreateOpt(
        "joinable", [](void* parm) { static_cast<std::atomic<bool>*>(parm)->store(true); }, &ran,
        &opts);
    ASSERT_NE(id, nullptr);
    // Once the join returns, the thread function has finished, so ran can be read and may go out
    // of scope.
    epicsThreadMustJoin(id);
    EXPECT_TRUE(ran.load());
}

TEST(EpicsThread, RefusesMissingFunction) {
    EXPECT_EQ(epicsThreadCreate("none", 10, epicsThreadStackSmall, nullptr, nullptr), nullptr);
    epicsThreadResume(nullptr);
    epicsThreadMustJoin(nullptr);
}

TEST(EpicsThread, ThreadsNotMadeHereHaveARecord) {
    // The main thread was not started by epicsThreadCreate, yet it must have an id, and the same
    // one at each call.
    epicsThreadId mainId = epicsThreadGetIdSelf();
    ASSERT_NE(mainId, nullptr);
    EXPECT_EQ(epicsThreadGetIdSelf(), mainId);
    EXPECT_NE(std::string(epicsThreadGetNameSelf()), "");

    // A foreign thread may suspend itself and be resumed through its id.
    std::atomic<epicsThreadId> foreignId{nullptr};
    std::atomic<bool> resumed{false};
    std::thread foreign([&] {
        foreignId = epicsThreadGetIdSelf();
        epicsThreadSuspendSelf();
        resumed = true;
    });
    // The id exists only once the foreign thread has asked for it, so wait until it is published.
    while (foreignId.load() == nullptr) {
        std::this_thread::yield();
    }
    EXPECT_NE(foreignId.load(), mainId);
    // The thread may not have reached its suspend yet; this again relies on the resume being kept.
    epicsThreadResume(foreignId.load());
    foreign.join();
    EXPECT_TRUE(resumed.load());
}

TEST(EpicsThread, StackSizeClassesGrow) {
    const unsigned int small = epicsThreadGetStackSize(epicsThreadStackSmall);
    const unsigned int medium = epicsThreadGetStackSize(epicsThreadStackMedium);
    const unsigned int big = epicsThreadGetStackSize(epicsThreadStackBig);
    EXPECT_GE(small, 16u * 1024u);
    EXPECT_LT(small, medium);
    EXPECT_LT(medium, big);
}

TEST(EpicsMutex, IsRecursiveAndExcludesOtherThreads) {
    epicsMutex mutex;
    mutex.lock();
    ASSERT_TRUE(mutex.tryLock());
    // Starts as true, so that the false seen later can only come from the other thread's attempt.
    bool otherGotIt = true;
    std::thread other([&] { otherGotIt = mutex.tryLock(); });
    other.join();
    EXPECT_FALSE(otherGotIt);
    // The mutex was taken twice by this thread and has to be released twice before another thread
    // can get it.
    mutex.unlock();
    mutex.unlock();
    std::thread after([&] {
        otherGotIt = mutex.tryLock();
        if (otherGotIt) {
            // A mutex must be released by the thread that holds it, so this cannot wait until
            // after the join.
            mutex.unlock();
        }
    });
    after.join();
    EXPECT_TRUE(otherGotIt);
}

TEST(EpicsMutex, CFormRefusesNull) {
    EXPECT_EQ(epicsMutexLock(nullptr), epicsMutexLockError);
    EXPECT_EQ(epicsMutexTryLock(nullptr), epicsMutexLockError);
    epicsMutexUnlock(nullptr);
    epicsMutexDestroy(nullptr);
    epicsMutexId id = epicsMutexCreate();
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(epicsMutexLock(id), epicsMutexLockOK);
    EXPECT_EQ(epicsMutexLock(id), epicsMutexLockOK);
    epicsMutexUnlock(id);
    epicsMutexUnlock(id);
    epicsMutexDestroy(id);
}

TEST(EpicsEvent, IsBinaryAndTimesOut) {
    epicsEvent event;
    EXPECT_FALSE(event.tryWait());
    event.signal();
    // The second signal adds nothing: one wait consumes the event, and the next one times out.
    event.signal();
    EXPECT_TRUE(event.wait(deadlineSeconds));
    EXPECT_FALSE(event.wait(0.01));
    EXPECT_EQ(epicsEventWaitWithTimeout(nullptr, 0.0), epicsEventError);
}

TEST(EpicsTime, CountsFromTheEpicsEpoch) {
    epicsTimeStamp now{};
    ASSERT_EQ(epicsTimeGetCurrent(&now), 0);
    const auto unixSeconds = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    // EPICS counts from the start of 1990 and POSIX from 1970, so the offset of 631152000 seconds
    // is taken off. The tolerance of 5 seconds allows for the two clocks being read one after the
    // other.
    EXPECT_NEAR(static_cast<double>(now.secPastEpoch),
                static_cast<double>(unixSeconds - POSIX_TIME_AT_EPICS_EPOCH), 5.0);
    EXPECT_LT(now.nsec, 1000000000u);
    EXPECT_NE(epicsTimeGetCurrent(nullptr), 0);
}

}  // namespace
