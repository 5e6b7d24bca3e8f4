/*
 * Runs a started driver against the simulated camera and grabber of tvxsim and checks how it
 * corrects its parameters, arms, starts, triggers and stops. A test sets parameters, runs either
 * single steps of a start under the driver's lock or a whole one by writing ACQUIRE, then compares
 * parameters, driver fields, traces and the simulator's call log. Faults are armed with failCall
 * before the step that should meet them, and the log is cleared where only the calls of one step
 * may count. What the driver finishes by itself is polled with waitFor, since a check right after
 * the write could come too early.
 */
#include <gtest/gtest.h>

#include <stdint.h>
#include <time.h>

#include <string>
#include <utility>
#include <vector>

#include "NDArraySink.h"
#include "driverFixture.h"
#include "tvxSim.h"

namespace {

using drivertest::StartedDriverTest;
using drivertest::waitFor;

// The frame size from which the expected corrections derive: a MIN_X of 2560 lies one past the
// last column and becomes 2559.
const int Width = 2560;
const int Height = 2160;
/* A minimum no frame has been measured into yet. */
const unsigned long NotMeasured = 0xFFFFFFFFUL;

// Gives the tests the single steps of a start, so that they can look at the driver without an
// acquisition running. The helpers that call the driver hold its lock for the calls and give it
// back before the test reads the results.
class AcquisitionControlTest : public StartedDriverTest {
  protected:
    void propagate() {
        driver().lock();
        driver().propogateParameters();
        driver().unlock();
    }
    /* The steps of a start up to the frames' plan. */
    bool plan() {
        // One hold of the lock spans the three steps, so nothing that needs the lock can change a
        // parameter between its correction and the plan made from it.
        driver().lock();
        driver().propogateParameters();
        const asynStatus armed = driver().armCamera();
        const bool planned = driver().planFrames();
        driver().unlock();
        // The plan is made even after a failed arming; the result is true only if both succeeded.
        return armed == asynSuccess && planned;
    }
    // Arms without propagating first. Propagation would write the driver's own times to the camera
    // and so replace those a test has set there directly.
    asynStatus arm() {
        driver().lock();
        const asynStatus status = driver().armCamera();
        driver().unlock();
        return status;
    }
    // Searches the log from its end, so that an operation called several times yields the
    // arguments of its latest call.
    std::vector<long long> lastCallArgs(const std::string& operation) {
        const std::vector<tvxsim::Call> calls = tvxsim::callLog();
        for (auto call = calls.rbegin(); call != calls.rend(); ++call) {
            if (call->operation == operation) {
                return call->args;
            }
        }
        // An operation that is not in the log gives an empty list. Every list expected in these
        // tests has at least one element, so a call that was not made fails the comparison.
        return {};
    }
};

// An offset is held between 0 and the last pixel. A size below 1 or past the edge becomes what is
// left from the offset on, so MIN_X 100 with SIZE_X -50 gives 2560 - 100 = 2460. Binning is at
// least 1 and at most the corrected size: with MIN_X 2000 the width is 560, and a BIN_X of 3000
// comes down to 560.
TEST_F(AcquisitionControlTest, PropagationCorrectsTheRegion) {
    typedef std::vector<std::pair<const char*, int>> Values;
    const struct {
        const char* name;
        Values written;
        // Only the parameters that matter to the case are listed; the others are still compared
        // with the driver's fields further down.
        Values corrected;
    } cases[] = {
        {"binning below 1", {{"BIN_X", 0}, {"BIN_Y", -3}}, {{"BIN_X", 1}, {"BIN_Y", 1}}},
        {"large binning kept", {{"BIN_X", 16}}, {{"BIN_X", 16}}},
        {"negative offsets", {{"MIN_X", -5}, {"MIN_Y", -1}}, {{"MIN_X", 0}, {"MIN_Y", 0}}},
        {"offsets past the sensor",
         {{"MIN_X", Width}, {"MIN_Y", 5000}, {"SIZE_X", 1}, {"SIZE_Y", 1}},
         {{"MIN_X", Width - 1}, {"MIN_Y", Height - 1}, {"SIZE_X", 1}, {"SIZE_Y", 1}}},
        {"size past the edge", {{"MIN_X", 100}, {"SIZE_X", Width}}, {{"SIZE_X", Width - 100}}},
        {"sizes below 1",
         {{"MIN_X", 100}, {"SIZE_X", -50}, {"MIN_Y", 10}, {"SIZE_Y", 0}},
         {{"SIZE_X", Width - 100}, {"SIZE_Y", Height - 10}}},
        {"zero width", {{"SIZE_X", 0}}, {{"SIZE_X", Width}}},
        {"negative size that wraps",
         {{"MIN_X", 100}, {"SIZE_X", -200}, {"MIN_Y", 100}, {"SIZE_Y", -200}},
         {{"SIZE_X", Width - 100}, {"SIZE_Y", Height - 100}}},
        {"binning beyond the size",
         {{"MIN_X", 2000}, {"BIN_X", 3000}, {"BIN_Y", INT32_MAX}},
         {{"SIZE_X", Width - 2000}, {"BIN_X", Width - 2000}, {"BIN_Y", Height}}},
        {"negative image count", {{"NIMAGES", -1}}, {{"NIMAGES", 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one driver, so each begins by undoing the one before; a MIN_X of 100
        // left behind would shorten the next case's width. The two counters start at 7 so that a
        // count that is kept can be told from one that is reset.
        const Values baseline = {{"BIN_X", 1},           {"BIN_Y", 1},
                                 {"MIN_X", 0},           {"MIN_Y", 0},
                                 {"SIZE_X", Width},      {"SIZE_Y", Height},
                                 {"NIMAGES", 1},         {"ARRAY_COUNTER", 7},
                                 {"NIMAGES_COUNTER", 7}, {"IMAGE_MODE", ADImageMultiple}};
        for (const auto& value : baseline) {
            setParam(value.first, value.second);
        }
        // Written over the baseline, so a case names only what it changes.
        for (const auto& value : c.written) {
            setParam(value.first, value.second);
        }
        // The corrected region must also be one that arming and planning accept.
        ASSERT_TRUE(plan());
        for (const auto& value : c.corrected) {
            EXPECT_EQ(value.second, intParam(value.first)) << value.first;
        }
        // The driver's fields must hold the same corrected values as the parameters, or clients
        // would be shown another region than the driver works with.
        EXPECT_EQ(intParam("BIN_X"), driver()._binX);
        EXPECT_EQ(intParam("BIN_Y"), driver()._binY);
        EXPECT_EQ(intParam("MIN_X"), driver()._minX);
        EXPECT_EQ(intParam("MIN_Y"), driver()._minY);
        EXPECT_EQ(intParam("SIZE_X"), driver()._sizeX);
        EXPECT_EQ(intParam("SIZE_Y"), driver()._sizeY);
        // The baseline mode is ADImageMultiple, so the frames left equal NIMAGES, also for the 0
        // that a negative count is corrected to.
        EXPECT_EQ(intParam("NIMAGES"), driver()._imagesRemaining);
        /* ArrayCounter counts on over the runs; the run's own count starts again. */
        EXPECT_EQ(7, intParam("ARRAY_COUNTER"));
        EXPECT_EQ(0, intParam("NIMAGES_COUNTER"));
        EXPECT_EQ(0u, driver()._imageCounter);
    }
}

// A delay set as a parameter is sent to the camera, but a TVXCAM_EXPOSURE set that way is not: the
// exposure sent is the one kept in _exposureTime, which 777 must not have reached.
TEST_F(AcquisitionControlTest, PropagationWritesTheKeptTimesToTheCamera) {
    setParam("TVXCAM_DELAY", 5);
    setParam("TVXCAM_EXPOSURE", 777);
    setParam("DATA_TYPE", NDFloat64);
    // Without this, the arguments found below could come from calls made before this propagation.
    tvxsim::clearCallLog();
    propagate();
    const long long exposure = driver()._exposureTime;
    EXPECT_NE(777, exposure);
    EXPECT_EQ((std::vector<long long>{driver()._delayTimebase, driver()._exposureTimebase}),
              lastCallArgs("TVX_SetTimebase"));
    EXPECT_EQ((std::vector<long long>{5, exposure}), lastCallArgs("TVX_SetDelayExposure"));
    EXPECT_EQ(NDFloat64, driver()._outDataType);

    // Both faults are armed ahead of a single propagation, so the second message also shows that a
    // refused timebase does not keep the delay and exposure from being sent.
    tvxsim::failCall("TVX_SetTimebase", tvxsim::ErrOutOfRange);
    tvxsim::failCall("TVX_SetDelayExposure", tvxsim::ErrOutOfRange);
    propagate();
    EXPECT_TRUE(hasTrace("Unable to set TVX_SetTimebase(1, 1). Error: 0x80000104"));
    EXPECT_TRUE(hasTrace("Unable to set TVX_SetDelayExposure(5, " + std::to_string(exposure) +
                         ") Error: 0x80000104"));
}

// The three rows are the same 5 ms: 5 in timebase 0, 5000 in timebase 1 and 5000000 in timebase 2.
// ACQ_TIME must therefore come out as 0.005 s each time, while the raw exposure and its timebase
// are published as the camera holds them.
TEST_F(AcquisitionControlTest, ArmingPublishesWhatTheCameraUses) {
    const struct {
        WORD timebase;
        DWORD exposure;
    } cases[] = {{0, 5}, {1, 5000}, {2, 5000000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.timebase);
        // Set on the camera itself, past the driver, so that the values published afterwards can
        // only have been read back by arming.
        ASSERT_EQ(0u, driver()._camera.TVX_SetTimebase(1, c.timebase));
        ASSERT_EQ(0u, driver()._camera.TVX_SetDelayExposure(0, c.exposure));
        ASSERT_EQ(0u, driver()._camera.TVX_SetTimestampMode(2));
        EXPECT_EQ(asynSuccess, arm());
        EXPECT_EQ(static_cast<int>(c.exposure), intParam("TVXCAM_EXPOSURE"));
        EXPECT_EQ(c.timebase, intParam("TVXCAM_EXPOSURE_TIMEBASE"));
        EXPECT_EQ(1, intParam("TVXCAM_DELAY_TIMEBASE"));
        EXPECT_DOUBLE_EQ(0.005, doubleParam("ACQ_TIME"));
        // The timestamp mode was set on the camera alone; arming has to hand it on to the grabber.
        EXPECT_EQ(2, tvxsim::board(0).grabberParameter(tvxsim::TimestampGrabberParameter));
    }
    EXPECT_EQ(static_cast<epicsUInt32>(Width), driver()._actualWidth);
    EXPECT_EQ(static_cast<epicsUInt32>(Height), driver()._actualHeight);

    // An unreadable timestamp mode is traced but does not stop the arming. The frame's size is
    // another matter: if it can't be read from the camera or set on the grabber, arming fails.
    tvxsim::failCall("TVX_GetTimestampMode", tvxsim::ErrOutOfRange);
    EXPECT_EQ(asynSuccess, arm());
    EXPECT_TRUE(hasTrace("TVX_GetTimestampMode() Error 0x80000104"));
    tvxsim::failCall("TVX_GetActualSize", tvxsim::ErrOutOfRange);
    EXPECT_EQ(asynError, arm());
    EXPECT_TRUE(hasTrace("TVX_GetActualSize() Error 0x80000104"));
    tvxsim::failCall("Set_Grabber_Size", tvxsim::ErrOutOfRange);
    EXPECT_EQ(asynError, arm());
    EXPECT_TRUE(hasTrace("Set_Grabber_Size() Error 0x80000104"));
}

// The camera is asked to record before the grabber is started, so its refusal ends the start with
// the grabber untouched. ACQUIRE falls back to 0, and the reason reaches the client with the
// failed write and the log exactly once.
TEST_F(AcquisitionControlTest, CameraThatRefusesToRecordKeepsTheDriverIdle) {
    tvxsim::failCall("TVX_SetRecordingState", tvxsim::ErrWrongState);
    EXPECT_EQ(asynError, write("ACQUIRE", 1));
    const std::string reason =
        "Acquisition couldn't be started: TVX_SetRecordingState(1). Error: 0x80000105";
    EXPECT_EQ(reason, asynTest::lastErrorMessage());
    EXPECT_EQ(1, countLog(reason));
    EXPECT_EQ(ADStatusIdle, status());
    EXPECT_EQ(0, intParam("ACQUIRE"));
    EXPECT_EQ(0u, tvxsim::countCalls("Start_Aquire"));
    EXPECT_FALSE(tvxsim::camera(0).isRecording());
    EXPECT_EQ(0u, driver()._imageCounter);
}

// By the time the grabber refuses, the camera is already recording. The failed start has to take
// that back, or the camera would go on recording under an idle driver.
TEST_F(AcquisitionControlTest, GrabberThatCannotStartSwitchesRecordingOff) {
    // A flag the simulated grabber does not support; it makes the start fail and is named in the
    // log lines checked below.
    tvxsim::board(0).setBufManagerFlag(0x8);
    start();
    EXPECT_EQ(asynError, write("ACQUIRE", 1));
    EXPECT_EQ("Acquisition couldn't be started: the grabber refused to start. Error: 0xa0332001",
              asynTest::lastErrorMessage());
    EXPECT_EQ(ADStatusIdle, status());
    EXPECT_FALSE(tvxsim::camera(0).isRecording());
    EXPECT_FALSE(tvxsim::board(0).isAcquiring());
    EXPECT_TRUE(hasLog("Buf_manager_flag  0x8 not supported"));
    EXPECT_TRUE(hasLog("Error getting dma."));
}

// A stop normally ends in the idle state. After an error it must leave the state alone, or the
// fault would be hidden behind an idle driver.
TEST_F(AcquisitionControlTest, LateFrameDoesNotTakeTheDriverOutOfTheErrorState) {
    start();
    driver().lock();
    driver().setErrorState("%s", "Can't read camera status. Probably camera is not connected.");
    driver().stopAcquire();
    driver().unlock();
    EXPECT_EQ(ADStatusError, driver().getState());
    EXPECT_EQ(ADStatusError, status());
}

// The first acquisition ends by itself after one frame, the second is stopped by the client. Only
// the first traces that it has all its frames; the second, being continuous, is traced with -1
// frames.
TEST_F(AcquisitionControlTest, TraceShowsTheWritesTheStartsTheEndsTheStopsAndTheStates) {
    pasynTrace->setTraceMask(driver().pasynUserSelf,
                             ASYN_TRACE_ERROR | ASYN_TRACEIO_DRIVER | ASYN_TRACE_FLOW);
    NDArraySink sink(&driver());
    clearCaptures();
    ASSERT_EQ(asynSuccess, write("TVXCAM_DELAY", 0));
    ASSERT_EQ(asynSuccess, write("IMAGE_MODE", ADImageSingle));
    ASSERT_EQ(asynSuccess, write("ACQUIRE", 1));
    // The single run must be over before the next write, or the lines of the two acquisitions
    // could mix.
    ASSERT_TRUE(waitFor([&] { return status() == ADStatusIdle; }));
    ASSERT_EQ(asynSuccess, write("IMAGE_MODE", ADImageContinuous));
    ASSERT_EQ(asynSuccess, write("ACQUIRE", 1));
    ASSERT_EQ(asynSuccess, write("ACQUIRE", 0));

    std::vector<std::string> flow;
    std::vector<std::string> writes;
    for (const drivertest::TraceLine& trace : traces()) {
        if (trace.reason == ASYN_TRACE_FLOW) {
            flow.push_back(trace.message);
        } else if (trace.reason == ASYN_TRACEIO_DRIVER) {
            writes.push_back(trace.message);
        }
    }
    const std::vector<std::string> expected = {
        "acquisition 1 started, image mode 0, 1 frames",
        "state idle -> acquiring",
        "acquisition 1 has all its frames: 1 published, 0 lost",
        "acquisition 1 stopped",
        "state acquiring -> idle",
        "acquisition 2 started, image mode 2, -1 frames",
        "state idle -> acquiring",
        "acquisition 2 stopped",
        "state acquiring -> idle"};
    // The loop below indexes expected by the position in flow, so a difference in length has to
    // end the test here.
    ASSERT_EQ(expected.size(), flow.size());
    for (size_t i = 0; i < flow.size(); ++i) {
        EXPECT_NE(std::string::npos, flow[i].find(expected[i])) << flow[i];
    }
    /* The driver's own writes; the framework traces those it takes itself. */
    ASSERT_EQ(6u, writes.size());
    // Index 0 is the write of TVXCAM_DELAY, index 5 the ACQUIRE of 0 that stops the continuous
    // run.
    EXPECT_NE(std::string::npos,
              writes[0].find("writeInt32: function=" + std::to_string(paramId("TVXCAM_DELAY")) +
                             ", name=TVXCAM_DELAY, value=0, status=0"))
        << writes[0];
    EXPECT_NE(std::string::npos, writes[5].find("name=ACQUIRE, value=0, status=0")) << writes[5];
}

// Takes the trigger through its outcomes in order: refused before the camera records, answered
// with one frame, refused during an exposure, and failed by faults of the camera. The processing
// times published at a stop are checked once without a frame and once with one.
TEST_F(AcquisitionControlTest, SoftwareTrigger) {
    /* Its poll would otherwise be free to take the fault armed below for the trigger's read. */
    driver().stopMonitoring();
    NDArraySink sink(&driver());
    setParam("IMAGE_MODE", ADImageContinuous);
    setParam("TVXCAM_DELAY", 0);
    // Set in the field, as propagation does not take the exposure from its parameter.
    driver()._exposureTime = 10000;
    ASSERT_EQ(0u, driver()._camera.TVX_SetTriggerMode(1));

    driver().lock();
    EXPECT_EQ(asynError, driver().triggerCamera());
    driver().unlock();
    EXPECT_TRUE(hasLog("Camera in wrong state."));

    ASSERT_EQ(asynSuccess, write("ACQUIRE", 1));
    ASSERT_EQ(asynSuccess, write("ACQUIRE", 0));
    // This run had no trigger and so no frame. A minimum nothing was measured into is published as
    // -1, which has the bits of NotMeasured in a 32-bit int, and a maximum as 0.
    EXPECT_EQ(-1, intParam("TVXCAM_MIN_IMG_PROC_TIME"));
    EXPECT_EQ(0, intParam("TVXCAM_MAX_IMG_PROC_TIME"));
    EXPECT_EQ(-1, intParam("TVXCAM_MIN_NDCALLBACK_TIME"));
    EXPECT_EQ(0, intParam("TVXCAM_MAX_NDCALLBACK_TIME"));

    ASSERT_EQ(asynSuccess, write("ACQUIRE", 1));
    // The write itself is the command: a 0 triggers as well.
    EXPECT_EQ(asynSuccess, write("TVXCAM_TRIGGER", 0));
    ASSERT_TRUE(sink.waitForCount(1, 20));
    /* The frame's processing time is folded in after the plug-ins, once the port lock is given
       back; the stop below must come after that to publish it. */
    ASSERT_TRUE(waitFor([&] { return driver()._minImageProcessTime.load() != NotMeasured; }));

    tvxsim::camera(0).setExposureInProgress(true);
    tvxsim::clearCallLog();
    EXPECT_EQ(asynError, write("TVXCAM_TRIGGER", 1));
    EXPECT_EQ("Camera busy.", asynTest::lastErrorMessage());
    // The driver does pass the trigger on and learns from the camera's answer that it is busy; it
    // does not try a second time.
    EXPECT_EQ(1u, tvxsim::countCalls("TVX_ForceTrigger"));
    tvxsim::camera(0).setExposureInProgress(false);

    tvxsim::failCall("TVX_ForceTrigger", tvxsim::ErrWrongState);
    EXPECT_EQ(asynError, write("TVXCAM_TRIGGER", 1));
    EXPECT_EQ("Force trigger fails with: 0x80000105", asynTest::lastErrorMessage());
    // Triggering also reads the recording state, and a failure of that read gets a message of its
    // own.
    tvxsim::failCall("TVX_GetRecordingState", tvxsim::ErrNoCamera);
    EXPECT_EQ(asynError, write("TVXCAM_TRIGGER", 1));
    EXPECT_EQ("Can't read camera status: 0x80000102", asynTest::lastErrorMessage());
    EXPECT_TRUE(hasLog("Can't read camera status: 0x80000102"));
    // Failed triggers end neither the acquisition nor add a frame to it.
    EXPECT_EQ(ADStatusAcquire, status());
    EXPECT_EQ(1u, sink.count());

    ASSERT_EQ(asynSuccess, write("ACQUIRE", 0));
    EXPECT_GE(intParam("TVXCAM_MAX_IMG_PROC_TIME"), intParam("TVXCAM_MIN_IMG_PROC_TIME"));
    EXPECT_GE(intParam("TVXCAM_MIN_IMG_PROC_TIME"), 0);
    EXPECT_GE(intParam("TVXCAM_MIN_NDCALLBACK_TIME"), 0);
}

// A continuous run has no end of its own, so here only the destruction can stop the camera and the
// grabber. The simulator outlives the driver and can still be asked afterwards.
TEST_F(AcquisitionControlTest, DestructionWhileAcquiringStopsLikeAClientsStop) {
    NDArraySink sink(&driver());
    setParam("IMAGE_MODE", ADImageContinuous);
    ASSERT_EQ(asynSuccess, write("ACQUIRE", 1));
    ASSERT_TRUE(sink.waitForCount(1, 20));
    ASSERT_TRUE(tvxsim::camera(0).isRecording());

    destroyDriver();

    EXPECT_FALSE(tvxsim::camera(0).isRecording());
    EXPECT_FALSE(tvxsim::board(0).isAcquiring());
    EXPECT_EQ(std::vector<long long>{0}, lastCallArgs("TVX_SetRecordingState"));
}

TEST_F(AcquisitionControlTest, TwoDriversCommandTheCamerasOfTheirOwnBoards) {
    drivertest::DriverOptions options;
    options.grabberId = 1;
    drivertest::TestDriver second("TVXTWOCAMERAS", options);
    second.init();
    ASSERT_EQ(ADStatusIdle, second.getState());
    // Taken before the second driver is written to, so that any effect on the first camera shows.
    const tvxsim::DelayExposure first = tvxsim::camera(0).delayExposure();

    ASSERT_EQ(asynSuccess, asynTest::writeFloat64(&second, "ACQ_TIME", 0.02));
    // 0.02 s are 20 ms, held as 20 in timebase 0.
    EXPECT_EQ(20u, tvxsim::camera(1).delayExposure().exposure);
    EXPECT_EQ(0, tvxsim::camera(1).delayExposure().exposureTimebase);
    EXPECT_EQ(first.exposure, tvxsim::camera(0).delayExposure().exposure);
    EXPECT_EQ(first.exposureTimebase, tvxsim::camera(0).delayExposure().exposureTimebase);

    NDArraySink sinkFirst(&driver());
    NDArraySink sinkSecond(&second);
    ASSERT_EQ(asynSuccess, write("ACQUIRE", 1));
    ASSERT_EQ(asynSuccess, asynTest::writeInt32(&second, "ACQUIRE", 1));
    EXPECT_TRUE(sinkFirst.waitForCount(1, 20));
    EXPECT_TRUE(sinkSecond.waitForCount(1, 20));
    EXPECT_TRUE(waitFor([&] { return status() == ADStatusIdle; }));
    EXPECT_TRUE(waitFor([&] { return second.getState() == ADStatusIdle; }));
    // One frame from each board shows that neither driver took its frame from the other's grabber.
    EXPECT_EQ(1u, tvxsim::counters(0).extracted);
    EXPECT_EQ(1u, tvxsim::counters(1).extracted);
}

// Single mode asks for 1 frame whatever NIMAGES says, and multiple mode for NIMAGES but at least
// 1. Continuous mode asks for -1, a run without end, and so does the mode 3, which is none of the
// three.
TEST_F(AcquisitionControlTest, EachImageModeStartsTheGrabberForItsCount) {
    const struct {
        int imageMode;
        int numImages;
        long long grabbed;
    } cases[] = {{ADImageSingle, 5, 1},
                 {ADImageMultiple, 5, 5},
                 {ADImageMultiple, 0, 1},
                 {ADImageContinuous, 5, -1},
                 {3, 5, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.imageMode << " images " << c.numImages);
        setParam("IMAGE_MODE", c.imageMode);
        setParam("NIMAGES", c.numImages);
        ASSERT_EQ(asynSuccess, write("ACQUIRE", 1));
        EXPECT_EQ(std::vector<long long>{c.grabbed}, lastCallArgs("Start_Aquire"));
        // A short run may have ended by itself by now; the stop must succeed either way.
        ASSERT_EQ(asynSuccess, write("ACQUIRE", 0));
    }
}

TEST_F(AcquisitionControlTest, SlowPluginRaisesBothTimeMaxima) {
    tvxsim::board(0).setFreeRunning(true);
    // A twentieth of a second in clock() ticks, the unit the published time is compared in. The
    // listener spins because on POSIX systems clock() counts processor time, which a sleep would
    // hardly advance.
    const clock_t pluginTicks = CLOCKS_PER_SEC / 20;
    const int handle = asynTest::addGenericPointerListener(
        &driver(), paramId("ARRAY_DATA"), 0, [pluginTicks](void*) {
            const clock_t start = clock();
            while (clock() - start < pluginTicks) {
            }
        });
    setParam("IMAGE_MODE", ADImageSingle);
    ASSERT_EQ(asynSuccess, write("ACQUIRE", 1));
    ASSERT_TRUE(waitFor([&] { return status() == ADStatusIdle; }));
    asynTest::removeGenericPointerListener(&driver(), handle);
    EXPECT_GE(intParam("TVXCAM_MAX_NDCALLBACK_TIME"), static_cast<int>(pluginTicks));
    /* The frame's own processing time follows once it has left the acquisition. */
    EXPECT_TRUE(waitFor([&] {
        // A frame's processing time includes its callbacks, so its maximum can't stay below
        // theirs.
        return intParam("TVXCAM_MAX_IMG_PROC_TIME") >= intParam("TVXCAM_MAX_NDCALLBACK_TIME");
    }));
}

TEST_F(AcquisitionControlTest, FrameThatDoesNotHoldTheRegionIsCountedLost) {
    // Gives the driver the full region, which a frame of 10 x 10 pixels can't hold.
    propagate();
    // Sends the frame through the conversion instead of publishing it as it was taken.
    driver()._publishFramesAsTaken = false;
    size_t dims[2] = {10, 10};
    NDArray* small = driver().pNDArrayPool->alloc(2, dims, NDUInt16, 0, nullptr);
    ASSERT_NE(nullptr, small);
    EXPECT_EQ(0, driver().processImageCallback(small));
    // The same array is passed twice, so the first call must have left the test's reference alone;
    // the count of 2 shows that each failure is counted.
    EXPECT_EQ(0, driver().processImageCallback(small));
    small->release();
    EXPECT_TRUE(hasTrace("NDArrayPool->convert(): error allocating buffer"));
    EXPECT_EQ(2, intParam("TVXCAM_NUM_LOST_IMAGES"));
    EXPECT_EQ(0, intParam("ARRAY_COUNTER"));
    // A lost frame must leave nothing behind as the latest array.
    EXPECT_EQ(nullptr, driver().pArrays[0]);
}

}  // namespace
