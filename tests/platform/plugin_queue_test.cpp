/*
 * Checks how a plug-in base class queues, drops, processes and releases the arrays a detector
 * publishes. A frame goes from publishFrame through the detector's callbacks into
 * HeldPlugin::processCallbacks, on the publishing thread when blocking callbacks are on and on
 * another thread when they are off. HeldPlugin notes each array's id and thread, then waits there
 * while it is held, which lets a test fill the queue to a known level. Results are read back as
 * port parameters by their drvInfo names. Callbacks start out disabled, so a test that expects
 * arrays must first write ENABLE_CALLBACKS.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "NDPluginDriver.h"
#include "addriver_test_detector.h"
#include "asynPortDriverTest.h"

namespace {

constexpr double deadline = 20.0;

/* A plug-in whose processing can be held, to fill its queue. */
class HeldPlugin : public NDPluginDriver {
  public:
    HeldPlugin(const char* portName, int queueSize, int blockingCallbacks, const char* source)
        : NDPluginDriver(portName, queueSize, blockingCallbacks, source, 0, 1, 0, 0, 0, 0, 0, 1, 0,
                         0) {}
    // The hold ends first, because a thread waiting in processCallbacks would otherwise never
    // return. Callbacks are then stopped here rather than left to the base destructor, which runs
    // after the mutex, the condition variable and the vectors are gone.
    ~HeldPlugin() override {
        hold(false);
        stopArrayCallbacks();
    }

    void hold(bool on) {
        std::lock_guard<std::mutex> guard(mutex);
        holding = on;
        changed.notify_all();
    }
    // Counts arrays that have entered processCallbacks since construction, including one still
    // held there, since the id is recorded before the wait. Returns false if n is not reached
    // within the deadline.
    bool waitStarted(size_t n) {
        std::unique_lock<std::mutex> guard(mutex);
        return changed.wait_for(guard, std::chrono::duration<double>(deadline),
                                [&] { return ids.size() >= n; });
    }
    std::vector<int> processedIds() {
        std::lock_guard<std::mutex> guard(mutex);
        return ids;
    }
    // Entry i belongs to entry i of processedIds, as both are appended under the same lock.
    std::vector<std::thread::id> processingThreads() {
        std::lock_guard<std::mutex> guard(mutex);
        return threads;
    }

  protected:
    /* Holds without the port lock, as plug-ins do around long work, so that clients can read. */
    void processCallbacks(NDArray* pArray) override {
        // Expects the port lock to be held on entry. It is released before the mutex is taken and
        // retaken after the mutex is released, so the two are not held together here and cannot
        // deadlock against each other.
        unlock();
        {
            std::unique_lock<std::mutex> guard(mutex);
            ids.push_back(pArray->uniqueId);
            threads.push_back(std::this_thread::get_id());
            changed.notify_all();
            // The predicate keeps the hold in force through spurious wake-ups and through the
            // notifications sent for newly recorded ids.
            changed.wait(guard, [this] { return !holding; });
        }
        lock();
    }

  private:
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false;
    std::vector<int> ids;
    std::vector<std::thread::id> threads;
};

// A failed ASSERT leaves this helper but not the calling test, which goes on to its own checks.
void publishFrame(TestDetector& detector, int uniqueId) {
    ASSERT_TRUE(detector.publish(16, 8, NDUInt16, uniqueId));
}

int readInt(asynPortDriver* port, const char* drvInfo) {
    epicsInt32 value = -1;
    EXPECT_EQ(asynSuccess, asynTest::readInt32(port, drvInfo, &value)) << drvInfo;
    return value;
}

// Polls until the pool's free count equals its buffer count. This is needed because an array's id
// is recorded before its processing ends, so waitStarted says nothing about its release.
bool waitAllFree(NDArrayPool* pool) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(deadline);
    while (pool->getNumFree() != pool->getNumBuffers()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

TEST(NDPluginDriver, StandardPluginParameters) {
    TestDetector detector("QDET1");
    HeldPlugin plugin("QPLUG1", 7, 0, "QDET1");
    std::string text;
    EXPECT_EQ(asynSuccess, asynTest::readOctet(&plugin, "NDARRAY_PORT", &text));
    EXPECT_EQ("QDET1", text);
    EXPECT_EQ(asynSuccess, asynTest::readOctet(&plugin, "PLUGIN_TYPE", &text));
    // Nothing is queued yet, so QUEUE_FREE equals the queue size of 7 given to the constructor.
    const struct {
        const char* drvInfo;
        int value;
    } initial[] = {{"NDARRAY_ADDR", 0}, {"BLOCKING_CALLBACKS", 0}, {"QUEUE_SIZE", 7},
                   {"QUEUE_FREE", 7},   {"DROPPED_ARRAYS", 0},     {"ARRAY_COUNTER", 0}};
    for (const auto& param : initial) {
        EXPECT_EQ(param.value, readInt(&plugin, param.drvInfo)) << param.drvInfo;
    }
    /* As in the real plug-in, so that EnableCallbacks starts with the template's ENABLED. */
    epicsInt32 enabled = -1;
    EXPECT_EQ(asynParamUndefined, asynTest::readInt32(&plugin, "ENABLE_CALLBACKS", &enabled));
    epicsFloat64 executionTime = -1;
    EXPECT_EQ(asynSuccess, asynTest::readFloat64(&plugin, "EXECUTION_TIME", &executionTime));
    EXPECT_EQ(0.0, executionTime);
}

TEST(NDPluginDriver, DisabledCallbacksIgnoreArrays) {
    TestDetector detector("QDET2");
    HeldPlugin plugin("QPLUG2", 2, 1, "QDET2");
    // With blocking callbacks an accepted array would be processed before publish returns, so the
    // check can follow without a wait.
    publishFrame(detector, 1);
    EXPECT_TRUE(plugin.processedIds().empty());
    EXPECT_EQ(0, readInt(&plugin, "ARRAY_COUNTER"));
}

TEST(NDPluginDriver, BlockingCallbacksRunInTheCallersThreadAndSetArrayParameters) {
    TestDetector detector("QDET3");
    HeldPlugin plugin("QPLUG3", 2, 1, "QDET3");
    ASSERT_EQ(asynSuccess, asynTest::writeInt32(&plugin, "ENABLE_CALLBACKS", 1));
    publishFrame(detector, 11);
    ASSERT_EQ(std::vector<int>{11}, plugin.processedIds());
    EXPECT_EQ(std::this_thread::get_id(), plugin.processingThreads()[0]);
    EXPECT_EQ(1, readInt(&plugin, "ARRAY_COUNTER"));
    EXPECT_EQ(11, readInt(&plugin, "UNIQUE_ID"));
    EXPECT_EQ(16, readInt(&plugin, "ARRAY_SIZE_X"));
    EXPECT_EQ(8, readInt(&plugin, "ARRAY_SIZE_Y"));
    EXPECT_EQ(2, readInt(&plugin, "ARRAY_NDIMENSIONS"));
    EXPECT_EQ(NDUInt16, readInt(&plugin, "DATA_TYPE"));
}

TEST(NDPluginDriver, FullQueueCountsDroppedArraysAndReleasesEveryArray) {
    TestDetector detector("QDET4");
    HeldPlugin plugin("QPLUG4", 3, 0, "QDET4");
    ASSERT_EQ(asynSuccess, asynTest::writeInt32(&plugin, "ENABLE_CALLBACKS", 1));
    plugin.hold(true);
    publishFrame(detector, 1);
    // Frame 1 must have left the queue before more arrive. It then waits in processing, frames 2,
    // 3 and 4 fill the three slots, and 5 and 6 are dropped. Were frame 1 still queued, three
    // frames would be dropped instead of two.
    ASSERT_TRUE(plugin.waitStarted(1));
    for (int id = 2; id <= 6; ++id) {
        publishFrame(detector, id);
    }
    EXPECT_EQ(2, readInt(&plugin, "DROPPED_ARRAYS"));
    EXPECT_EQ(0, readInt(&plugin, "QUEUE_FREE"));
    // The detector keeps a reference to its latest array, which would stop the pool from ever
    // becoming all free.
    detector.dropPublished();

    plugin.hold(false);
    ASSERT_TRUE(plugin.waitStarted(4));
    EXPECT_TRUE(waitAllFree(detector.pNDArrayPool));
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4}), plugin.processedIds());
    EXPECT_NE(std::this_thread::get_id(), plugin.processingThreads()[0]);
    EXPECT_EQ(3, readInt(&plugin, "QUEUE_FREE"));
    EXPECT_EQ(2, readInt(&plugin, "DROPPED_ARRAYS"));

    ASSERT_EQ(asynSuccess, asynTest::writeInt32(&plugin, "DROPPED_ARRAYS", 0));
    EXPECT_EQ(0, readInt(&plugin, "DROPPED_ARRAYS"));
}

TEST(NDPluginDriver, DestructionProcessesAndReleasesQueuedArrays) {
    TestDetector detector("QDET5");
    auto plugin = std::make_unique<HeldPlugin>("QPLUG5", 4, 0, "QDET5");
    ASSERT_EQ(asynSuccess, asynTest::writeInt32(plugin.get(), "ENABLE_CALLBACKS", 1));
    plugin->hold(true);
    for (int id = 1; id <= 3; ++id) {
        publishFrame(detector, id);
    }
    detector.dropPublished();
    // Makes sure that one array is being processed when the plug-in is destroyed, with the others
    // behind it.
    ASSERT_TRUE(plugin->waitStarted(1));
    // The destructor ends the hold itself. The pool is checked straight afterwards without
    // polling, so the arrays must be back by the time it returns.
    plugin.reset();
    EXPECT_EQ(detector.pNDArrayPool->getNumBuffers(), detector.pNDArrayPool->getNumFree());
}

TEST(NDPluginDriver, WritingTheArrayPortReattaches) {
    TestDetector first("QDET6A");
    TestDetector second("QDET6B");
    HeldPlugin plugin("QPLUG6", 2, 1, "QDET6A");
    ASSERT_EQ(asynSuccess, asynTest::writeInt32(&plugin, "ENABLE_CALLBACKS", 1));
    ASSERT_EQ(asynSuccess, asynTest::writeOctet(&plugin, "NDARRAY_PORT", "QDET6B"));
    // Published on the port the plug-in has left, so id 1 must not show up.
    publishFrame(first, 1);
    publishFrame(second, 2);
    EXPECT_EQ(std::vector<int>{2}, plugin.processedIds());

    // A failed switch does not fall back to the former port: frame 3 from QDET6B is not processed
    // either.
    EXPECT_EQ(asynError, asynTest::writeOctet(&plugin, "NDARRAY_PORT", "NO_SUCH_PORT"));
    publishFrame(second, 3);
    EXPECT_EQ(std::vector<int>{2}, plugin.processedIds());
}

}  // namespace
