/* A long run of acquisitions: region, binning, data type, frame size, queue, trigger mode and
   image mode change between them; a plug-in is sometimes slow; other threads write parameters
   and fire software triggers; acquisitions end by their count and by clients. For each one every
   picture the grabber took is published once or counted lost, and every published frame is one of
   its own. A watchdog ends the test with the state of its threads when nothing moves for 10 s.

   TALVIX_SOAK_FRAMES sets how many pictures to take (default 3000, the form CI runs). */

#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "driverFixture.h"
#include "tvxSim.h"

namespace {

using drivertest::waitFor;
using Clock = std::chrono::steady_clock;

// The watchdog looks about once a second, so a stall is reported up to a second or so after this
// limit.
const double NoProgressSeconds = 10;
/* Longer than the watchdog's limit, so that a stall is reported by the watchdog. */
const double WaitSeconds = 120;

// A lower bound: the test runs whole acquisitions until at least this many pictures are taken.
// Text that does not start with a number counts as 0, and then no acquisition runs.
uint64_t picturesToTake() {
    const char* value = getenv("TALVIX_SOAK_FRAMES");
    return value != nullptr ? strtoull(value, nullptr, 10) : 3000;
}

/* What one acquisition is asked for. */
struct Plan {
    // The camera's region. sizeX and sizeY below are the part of it the driver is asked to
    // publish, and may lie outside it.
    int roiWidth = 0;
    int roiHeight = 0;
    bool freeRunning = false;
    int triggerMode = 0;
    uint64_t readoutNs = 0;
    int imageMode = ADImageContinuous;
    int numImages = 0;
    /* Pictures after which a client stops it; 0: it ends by its count. */
    size_t stopAfter = 0;
    int queue = 0;
    int sizeX = 0;
    int sizeY = 0;
    int binY = 1;
    NDDataType_t dataType = NDUInt16;
    // The SDK call the simulator is told to fail, and how many times; null for a run without
    // faults.
    const char* fault = nullptr;
    int faults = 0;

    // Goes into the trace of a failed check and into the watchdog's report, so either one tells
    // which settings were in force.
    std::string describe() const {
        std::ostringstream text;
        text << "frame " << roiWidth << "x" << roiHeight << (freeRunning ? " free-running" : "")
             << " trigger " << triggerMode << " readout " << readoutNs << " ns, mode " << imageMode
             << " images " << numImages << " stop after " << stopAfter << ", queue " << queue
             << ", region 0,0," << sizeX << "," << sizeY << " bin 1," << binY << " type "
             << dataType << ", fault " << (fault ? fault : "-") << " x" << faults;
        return text.str();
    }
};

// All choices come from the one generator, so a seed gives the same plans again. Adding, removing
// or reordering a draw changes every later plan of that seed.
Plan planAcquisition(std::mt19937& random) {
    // Both ends are included: pick(0, 4) covers the five widths.
    auto pick = [&random](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    static const int widths[] = {64, 100, 160, 256, 512};
    static const int heights[] = {16, 32, 64, 128};
    static const NDDataType_t types[] = {NDUInt16, NDInt16,   NDUInt32,
                                         NDInt32,  NDFloat32, NDFloat64};
    static const char* const faults[] = {"Check_DMA_Length", "Get_Framebuffer_adr",
                                         "Extract_Image"};
    Plan plan;
    plan.roiWidth = widths[pick(0, 4)];
    plan.roiHeight = heights[pick(0, 3)];
    // Three in ten are free-running. A fifth of the others get trigger mode 1, which is 0.7 * 0.2
    // = 14 % of all plans.
    plan.freeRunning = pick(0, 9) < 3;
    plan.triggerMode = !plan.freeRunning && pick(0, 9) < 2 ? 1 : 0;
    // 0.5, 1, 1.5 or 2 ms.
    plan.readoutNs = static_cast<uint64_t>(pick(1, 4)) * 500000;
    // Of 20 values, 0 to 2 give single, 3 to 11 multiple and 12 to 19 continuous.
    const int mode = pick(0, 19);
    plan.imageMode = mode < 3 ? ADImageSingle : mode < 12 ? ADImageMultiple : ADImageContinuous;
    // 0 is drawn on purpose; check() expects such a run to take one picture.
    plan.numImages = pick(0, 40);
    // A continuous run has no end of its own, so it needs a stop count of at least 1. One in five
    // of the longer multiple runs is stopped as well, at numImages - 1 pictures at the latest, so
    // the stop is asked for before the count is reached.
    if (plan.imageMode == ADImageContinuous) {
        plan.stopAfter = static_cast<size_t>(pick(1, 60));
    } else if (plan.imageMode == ADImageMultiple && plan.numImages > 2 && pick(0, 4) == 0) {
        plan.stopAfter = static_cast<size_t>(pick(1, plan.numImages - 1));
    }
    plan.queue = pick(10, 25);
    // Four in ten ask for the whole frame and keep the defaults, binY 1 and NDUInt16.
    if (pick(0, 9) < 4) {
        plan.sizeX = plan.roiWidth;
        plan.sizeY = plan.roiHeight;
    } else {
        // Goes past both ends of the frame to try the driver's limits. 1 becomes 2 because the
        // stamp is read from two neighbouring output pixels.
        const int sizeX = pick(-2, plan.roiWidth + 20);
        plan.sizeX = sizeX == 1 ? 2 : sizeX;
        plan.sizeY = pick(0, plan.roiHeight + 10);
        plan.binY = pick(1, 3);
        plan.dataType = types[pick(0, 5)];
    }
    if (!plan.freeRunning && pick(0, 9) < 2) {
        plan.fault = faults[pick(0, 2)];
        plan.faults = pick(1, 3);
    }
    return plan;
}

/* One published frame as the plug-in saw it. */
struct Record {
    // Copied out inside the callback, so no array has to be kept after it returns.
    int uniqueId;
    NDDataType_t dataType;
    size_t sizeX;
    size_t sizeY;
    /* Output pixels (0, 0) and (1, 0), which hold the stamped picture number. */
    double first;
    // -1 if the frame is one pixel wide, which pictureOf() then rejects.
    double second;
};

// Copies the bytes instead of casting the pointer, so the read depends neither on alignment nor on
// aliasing rules.
template <typename T>
double elementOf(const NDArray* array, size_t index) {
    T value;
    memcpy(&value, static_cast<const unsigned char*>(array->pData) + index * sizeof(T), sizeof(T));
    return static_cast<double>(value);
}

// Covers the six types planAcquisition() draws from. The -1 for any other type is no valid stamp
// digit, so pictureOf() turns it into a failure.
double element(const NDArray* array, size_t index) {
    switch (array->dataType) {
        case NDInt16:
            return elementOf<int16_t>(array, index);
        case NDUInt16:
            return elementOf<uint16_t>(array, index);
        case NDInt32:
            return elementOf<int32_t>(array, index);
        case NDUInt32:
            return elementOf<uint32_t>(array, index);
        case NDFloat32:
            return elementOf<float>(array, index);
        case NDFloat64:
            return elementOf<double>(array, index);
        default:
            return -1;
    }
}

/* The picture whose stamp, binned over `binY` rows, gives the first two output pixels; -1 when
   they hold no stamp. */
long long pictureOf(const Record& record, int binY) {
    // Binning adds up rows, and the stamp is in row 0. The rows below are taken to be the same in
    // every picture, so their values for picture 0 can be subtracted. With binY 1 nothing is
    // subtracted; with 3, rows 1 and 2 are.
    double rest0 = 0;
    double rest1 = 0;
    for (int y = 1; y < binY; ++y) {
        rest0 += tvxsim::pixelValue(0, static_cast<uint32_t>(y), 0);
        rest1 += tvxsim::pixelValue(1, static_cast<uint32_t>(y), 0);
    }
    const double digit0 = record.first - rest0;
    const double digit1 = record.second - rest1;
    // Each stamped pixel carries 12 bits. A value outside 0 to 4095 means that the rows summed
    // were not those of a picture's top.
    if (digit0 < 0 || digit0 > 0xFFF || digit1 < 0 || digit1 > 0xFFF) {
        return -1;
    }
    // The first pixel holds the low 12 bits: 904 and 1 give 904 + 4096 = picture 5000.
    return static_cast<long long>(digit0) | (static_cast<long long>(digit1) << 12);
}

/* What each thread of the test is doing, and whether the acquisitions make progress. */
class Progress {
  public:
    // Atomic and without the lock, so the plug-in and the test can report a step without waiting
    // for each other.
    void moved() { ++_steps; }
    void doing(int thread, const std::string& what) {
        std::lock_guard<std::mutex> lock(_mutex);
        _doing[thread] = what;
    }
    uint64_t steps() const { return _steps; }
    std::string report() {
        std::lock_guard<std::mutex> lock(_mutex);
        std::ostringstream text;
        // In the order of the constants below. A further thread needs a name here, a constant, and
        // a larger Threads.
        static const char* const names[] = {"acquisitions", "plug-in", "writer", "trigger"};
        for (int i = 0; i < Threads; ++i) {
            text << "  " << names[i] << ": " << _doing[i] << "\n";
        }
        return text.str();
    }

    static const int Main = 0;
    static const int Plugin = 1;
    static const int Writer = 2;
    static const int Trigger = 3;
    static const int Threads = 4;

  private:
    std::atomic<uint64_t> _steps{0};
    std::mutex _mutex;
    std::string _doing[Threads];
};

// The test thread runs one acquisition after another. The plug-in callback fills _records, the
// writer and trigger threads write to the driver meanwhile, and the watchdog looks on. acquire()
// waits until recorded and lost frames add up before it takes the records, so each check sees the
// frames of one run.
class SoakTest : public drivertest::DriverTest {
  protected:
    void TearDown() override {
        // Before the base class takes the driver down, because the helper threads and the listener
        // use it. It is also needed after a failed ASSERT: destroying a thread that is still
        // joinable ends the process.
        stopHelpers();
        DriverTest::TearDown();
    }

    /* Records every frame the driver publishes; sometimes takes a few milliseconds over it. */
    void attachPlugin() {
        _plugin = asynTest::addGenericPointerListener(
            &driver(), paramId("ARRAY_DATA"), 0, [this](void* pointer) {
                const NDArray* array = static_cast<const NDArray*>(pointer);
                // The second pixel is read only if the row has one; at width 1, index 1 would be
                // in the next row or past the end.
                Record record{
                    array->uniqueId,     array->dataType,
                    array->dims[0].size, array->dims[1].size,
                    element(array, 0),   array->dims[0].size > 1 ? element(array, 1) : -1};
                _progress.doing(Progress::Plugin, "frame " + std::to_string(record.uniqueId));
                {
                    // Held for the push alone, so a slow callback does not block recordCount() on
                    // the test thread.
                    std::lock_guard<std::mutex> lock(_recordsMutex);
                    _records.push_back(record);
                }
                _progress.moved();
                // One generator per calling thread, so no lock is needed. Its seed is not the
                // test's, so slow frames do not come back with a repeated seed.
                thread_local std::mt19937 random(std::random_device{}());
                // One frame in 20 takes 1 to 4 ms, against a readout of 0.5 to 2 ms, so frames can
                // pile up behind it.
                if (std::uniform_int_distribution<int>(0, 19)(random) == 0) {
                    _progress.doing(Progress::Plugin, "slow on " + std::to_string(record.uniqueId));
                    std::this_thread::sleep_for(std::chrono::microseconds(
                        std::uniform_int_distribution<int>(1000, 4000)(random)));
                }
                _progress.doing(Progress::Plugin, "waiting");
            });
    }

    /* Writes that every state accepts or refuses without changing what an acquisition takes,
       and software triggers, from threads of their own. */
    void startHelpers() {
        // The results of the writes are not checked, as the driver may refuse them in some states.
        _writer = std::thread([this] {
            std::mt19937 random(7);
            static const double acquireTimes[] = {0.0001, 0.00015, 0.0002};
            for (unsigned n = 0; !_helpersDone; ++n) {
                _progress.doing(Progress::Writer, "write " + std::to_string(n));
                switch (n % 3) {
                    case 0:
                        writeFloat("ACQ_TIME", acquireTimes[random() % 3]);
                        break;
                    case 1:
                        write("TVXCAM_EXPOSURE", 100 + static_cast<int>(random() % 200));
                        break;
                    default:
                        // Comes round for n = 2, 5, 8, ..., so n % 2 alternates between 0 and 1.
                        write("TVXCAM_EXPOSURE_MODE", static_cast<int>(n % 2));
                        break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        _trigger = std::thread([this] {
            for (unsigned n = 0; !_helpersDone; ++n) {
                _progress.doing(Progress::Trigger, "trigger " + std::to_string(n));
                write("TVXCAM_TRIGGER", 1);
                // Shorter than the shortest planned readout of 500 µs.
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        });
        _watchdog = std::thread([this] {
            std::unique_lock<std::mutex> lock(_watchdogMutex);
            /* Pictures taken count as progress too: lost ones are accounted for as well. */
            auto moves = [this] { return _progress.steps() + tvxsim::counters(0).reported; };
            uint64_t last = moves();
            Clock::time_point lastChange = Clock::now();
            // The wait returns false after each second without an end, which is when progress is
            // looked at, and true as soon as the helpers are told to stop.
            while (!_watchdogChanged.wait_for(lock, std::chrono::seconds(1),
                                              [this] { return _helpersDone.load(); })) {
                // Compared with != and not <, because the reported count belongs to one
                // acquisition and the sum can fall when the next one starts.
                if (moves() != last) {
                    last = moves();
                    lastChange = Clock::now();
                } else if (Clock::now() - lastChange >
                           std::chrono::duration<double>(NoProgressSeconds)) {
                    reportStallAndAbort();
                }
            }
        });
    }

    // Called at the end of the test and again by TearDown(). The second call finds no joinable
    // thread and _plugin at -1, and so does nothing.
    void stopHelpers() {
        {
            // Setting the flag under the watchdog's mutex keeps the change from falling between
            // its test of the flag and its wait, where the notification would be missed.
            std::lock_guard<std::mutex> lock(_watchdogMutex);
            _helpersDone = true;
        }
        _watchdogChanged.notify_all();
        for (std::thread* thread : {&_writer, &_trigger, &_watchdog}) {
            if (thread->joinable()) {
                thread->join();
            }
        }
        // The listener goes last. By then acquire() has normally seen every picture of the run
        // accounted for.
        if (_plugin >= 0) {
            asynTest::removeGenericPointerListener(&driver(), _plugin);
            _plugin = -1;
        }
    }

    /* Only what can be read without the port lock, which a stalled thread may hold. */
    [[noreturn]] void reportStallAndAbort() {
        const tvxsim::Counters counters = tvxsim::counters(0);
        fprintf(stderr,
                "Nothing moved for %.0f s.\n%s  acquisition: %s\n  driver state %d, grabber "
                "lost %zu, queued %zu; simulator produced %llu, extracted %llu, overwritten "
                "%llu, reported %llu; frames recorded %zu\n",
                NoProgressSeconds, _progress.report().c_str(), _plan.describe().c_str(),
                static_cast<int>(driver().getState()), driver()._grabber.getNumLostImages(),
                driver()._grabber.getNumQueuedImages(),
                static_cast<unsigned long long>(counters.produced),
                static_cast<unsigned long long>(counters.extracted),
                static_cast<unsigned long long>(counters.overwritten),
                static_cast<unsigned long long>(counters.reported), recordCount());
        fflush(stderr);
        // Ends the whole process, because the test thread may itself be blocked and a failed
        // expectation would not get it out.
        abort();
    }

    size_t recordCount() {
        std::lock_guard<std::mutex> lock(_recordsMutex);
        return _records.size();
    }
    // Swapping under the lock hands over the records and leaves an empty list for the next
    // acquisition in one step.
    std::vector<Record> takeRecords() {
        std::lock_guard<std::mutex> lock(_recordsMutex);
        std::vector<Record> records;
        records.swap(_records);
        return records;
    }

    void configure(const Plan& plan) {
        tvxsim::camera(0).setRoi(0, 0, static_cast<WORD>(plan.roiWidth),
                                 static_cast<WORD>(plan.roiHeight));
        tvxsim::camera(0).setReadoutTime(plan.readoutNs);
        tvxsim::board(0).setFreeRunning(plan.freeRunning);
        ASSERT_EQ(asynSuccess, write("TVXCAM_TRIGGER_MODE", plan.triggerMode));
        ASSERT_EQ(asynSuccess, write("TVXCAM_MAX_INTERNAL_BUFFER", plan.queue));
        // With no offset and no reversal, output pixels (0, 0) and (1, 0) come from the picture's
        // stamped corner.
        for (const char* name : {"MIN_X", "MIN_Y", "REVERSE_X", "REVERSE_Y"}) {
            ASSERT_EQ(asynSuccess, write(name, 0));
        }
        // Binning in x would add the two halves of the stamp into one pixel, so only binY varies.
        ASSERT_EQ(asynSuccess, write("BIN_X", 1));
        ASSERT_EQ(asynSuccess, write("BIN_Y", plan.binY));
        // The results are left unchecked because the plan may ask for sizes outside the frame.
        // check() reads back the sizes in force.
        write("SIZE_X", plan.sizeX);
        write("SIZE_Y", plan.sizeY);
        ASSERT_EQ(asynSuccess, write("DATA_TYPE", plan.dataType));
        ASSERT_EQ(asynSuccess, write("IMAGE_MODE", plan.imageMode));
        ASSERT_EQ(asynSuccess, write("NIMAGES", plan.numImages));
        if (plan.fault != nullptr) {
            // Set after all parameters are written; acquire() clears what is left of it at the end
            // of the run.
            tvxsim::failCall(plan.fault, tvxsim::ErrDmaLength, plan.faults);
        }
    }

    /* Runs one acquisition to its end and checks it; returns the pictures it took. */
    uint64_t acquire(const Plan& plan) {
        _plan = plan;
        _progress.doing(Progress::Main, "configuring");
        configure(plan);
        // A failed ASSERT returns from configure() only, so the failure has to be looked for here
        // before a run is started on half the settings.
        if (HasFailure()) {
            return 0;
        }
        _progress.doing(Progress::Main, "starting");
        EXPECT_EQ(asynSuccess, write("ACQUIRE", 1));
        _progress.moved();
        if (plan.stopAfter > 0) {
            _progress.doing(Progress::Main, "waiting for pictures to stop");
            EXPECT_TRUE(waitFor(
                [&] {
                    // Idle ends the wait too, so a run that is over before the count is reached
                    // does not hold the test for the full WaitSeconds.
                    return tvxsim::counters(0).reported >= plan.stopAfter ||
                           status() == ADStatusIdle;
                },
                WaitSeconds));
            write("ACQUIRE", 0);
        }
        _progress.doing(Progress::Main, "waiting for every picture to be accounted for");
        // Idle alone is not enough, since frames may still be on their way to the plug-in. With 40
        // pictures reported, the run is settled at, say, 37 recorded and 3 lost.
        const bool settled = waitFor(
            [&] {
                return status() == ADStatusIdle &&
                       recordCount() + intParam("TVXCAM_NUM_LOST_IMAGES") ==
                           tvxsim::counters(0).reported;
            },
            WaitSeconds);
        EXPECT_TRUE(settled);
        // A short run may not use up its faults: 3 planned faults and one picture leave some over,
        // which would hit the next acquisition.
        tvxsim::clearFaults();
        _progress.moved();
        _progress.doing(Progress::Main, "checking");
        check(plan, takeRecords());
        return tvxsim::counters(0).reported;
    }

    void check(const Plan& plan, const std::vector<Record>& records) {
        const tvxsim::Counters counters = tvxsim::counters(0);
        const size_t lost = static_cast<size_t>(intParam("TVXCAM_NUM_LOST_IMAGES"));
        EXPECT_EQ(counters.reported, records.size() + lost);
        /* Ids and ArrayCounter go on over the runs; NumImagesCounter is the run's own. */
        const size_t publishedBefore = _published;
        _published += records.size();
        _lost += lost;
        EXPECT_EQ(static_cast<int>(_published), intParam("ARRAY_COUNTER"));
        EXPECT_EQ(static_cast<int>(records.size()), intParam("NIMAGES_COUNTER"));
        // Runs that end by their count must take exactly that many pictures, and the simulator
        // must not have produced more. Runs stopped by a client have no exact number to compare
        // with.
        if (plan.stopAfter == 0) {
            const uint64_t asked =
                plan.imageMode == ADImageSingle ? 1 : std::max(plan.numImages, 1);
            EXPECT_EQ(asked, counters.reported);
            EXPECT_EQ(asked, counters.produced);
        }
        // Read back from the driver, because the sizes asked for may have been out of range.
        const int sizeX = intParam("SIZE_X");
        const int sizeY = intParam("SIZE_Y");
        const int binY = intParam("BIN_Y");
        EXPECT_GE(sizeX, 2);
        long long previous = 0;
        for (size_t i = 0; i < records.size(); ++i) {
            const Record& record = records[i];
            EXPECT_EQ(static_cast<int>(publishedBefore + i + 1), record.uniqueId);
            EXPECT_EQ(plan.dataType, record.dataType);
            EXPECT_EQ(static_cast<size_t>(sizeX), record.sizeX);
            // Rows that do not fill a bin are left out: 65 rows binned by 3 give 21.
            EXPECT_EQ(static_cast<size_t>(sizeY / binY), record.sizeY);
            const long long picture = pictureOf(record, binY);
            // Strictly rising numbers rule out a frame published twice or out of order, while lost
            // pictures may leave gaps. Starting from 0, this also rejects the -1 of a frame
            // without a stamp.
            EXPECT_GT(picture, previous) << "frame " << i;
            // A number above this run's count would belong to a picture of another acquisition.
            EXPECT_LE(picture, static_cast<long long>(counters.reported)) << "frame " << i;
            previous = picture;
            // One bad frame is enough; those after it would mostly repeat the same failure.
            if (HasFailure()) {
                return;
            }
        }
    }

    Progress _progress;
    Plan _plan;
    // Totals over all acquisitions of the test. The driver's ids and ARRAY_COUNTER are checked
    // against _published.
    size_t _published = 0;
    size_t _lost = 0;
    std::mutex _recordsMutex;
    std::vector<Record> _records;
    // Handle of the listener, -1 while none is attached.
    int _plugin = -1;
    std::atomic<bool> _helpersDone{false};
    std::mutex _watchdogMutex;
    std::condition_variable _watchdogChanged;
    std::thread _writer;
    std::thread _trigger;
    std::thread _watchdog;
};

TEST_F(SoakTest, EveryPictureIsPublishedOnceInItsOwnAcquisitionOrCountedLost) {
    const uint64_t target = picturesToTake();
    const unsigned int seed = std::random_device{}();
    // Shown with every failure, so the sequence of plans can be drawn again from the same seed.
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    start();
    ASSERT_EQ(asynSuccess, write("TVXCAM_DELAY", 0));
    ASSERT_EQ(asynSuccess, writeFloat("ACQ_TIME", 0.0001));
    // Attached before the first acquisition, since a frame published without the listener would be
    // missing from the records and the run would not settle.
    attachPlugin();
    startHelpers();
    uint64_t taken = 0;
    int acquisitions = 0;
    // Stops at the first failing acquisition, whose plan is then in the trace.
    while (taken < target && !HasFailure()) {
        const Plan plan = planAcquisition(random);
        SCOPED_TRACE(testing::Message()
                     << "acquisition " << acquisitions << ": " << plan.describe());
        taken += acquire(plan);
        ++acquisitions;
    }
    stopHelpers();
    // Each acquisition is waited for until all its pictures are accounted for, so no start may
    // find frames left from the one before.
    EXPECT_EQ(0, countLog("frames of the previous acquisition were still waiting"));
    RecordProperty("acquisitions", acquisitions);
    RecordProperty("pictures", static_cast<int>(taken));
    RecordProperty("published", static_cast<int>(_published));
    RecordProperty("lost", static_cast<int>(_lost));
}

}  // namespace
