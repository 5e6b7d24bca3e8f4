/* A camera that stops answering and comes back: the port disconnected meanwhile, the devices
   reopened with the settings of before, and the cases that stay an error. */

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "NDArraySink.h"
#include "driverFixture.h"

namespace {

using drivertest::DriverOptions;
using drivertest::DriverTest;
using drivertest::TestDriver;
using drivertest::waitFor;

// Compared in full with STATUS_MESSAGE, so the "1 s" has to match the TVXCAM_RECONNECT_PERIOD of 1
// that startWithSettings() writes.
const char* const LostMessage =
    "Can't read camera status. Probably camera is not connected. Trying to reconnect every 1 s.";
const char* const BackMessage =
    "The camera answers again: reconnected, with the settings of before.";

class RecoveryTest : public DriverTest {
  protected:
    /* A driver that polls often and tries to reconnect every second, with settings of its own
       that a camera switched off and on has lost. */
    TestDriver& startWithSettings() {
        tvxsim::board(0).setFreeRunning(true);
        DriverOptions options;
        options.monitoringPeriod = 0.02;
        // start() destroys the fixture's previous driver before it creates this one. A test may
        // therefore call startWithSettings() again, but a reference from an earlier call is then
        // dangling.
        TestDriver& drv = start(options);
        // The timebases come before the values they scale. An exposure of 2000 at timebase 1 shows
        // up as an ACQ_TIME of 0.002 s, so one unit is a microsecond here.
        const std::pair<const char*, epicsInt32> settings[] = {{"TVXCAM_RECONNECT_PERIOD", 1},
                                                               {"TVXCAM_EXPOSURE_TIMEBASE", 1},
                                                               {"TVXCAM_EXPOSURE", 2000},
                                                               {"TVXCAM_DELAY_TIMEBASE", 0},
                                                               {"TVXCAM_DELAY", 3},
                                                               {"TVXCAM_TRIGGER_MODE", 0},
                                                               {"TVXCAM_TIMESTAMP_MODE", 1},
                                                               {"TVXCAM_MAX_INTERNAL_BUFFER", 30}};
        for (const auto& setting : settings) {
            // EXPECT and not ASSERT, because a fatal gtest assertion needs a function that returns
            // void.
            EXPECT_EQ(asynSuccess, write(setting.first, setting.second)) << setting.first;
        }
        return drv;
    }
    // Reads the value under the driver's lock instead of as a client. status() would record a
    // failure while the port is disconnected.
    int heldStatus() { return heldParam("STATUS").first; }
    // Gives up after waitFor()'s default of 20 s and returns false, so callers assert on the
    // result. That leaves room for many reconnection attempts at a period of 1 s.
    bool waitHeldStatus(int state) {
        return waitFor([&] { return heldStatus() == state; });
    }
    // Checks both sides: what the simulated camera was given, and what clients read back. The
    // client reads need a connected port, so call it after the reconnection.
    void expectSettingsOfBefore() {
        const tvxsim::DelayExposure timing = tvxsim::camera().delayExposure();
        EXPECT_EQ(3u, timing.delay);
        EXPECT_EQ(2000u, timing.exposure);
        EXPECT_EQ(0, timing.delayTimebase);
        EXPECT_EQ(1, timing.exposureTimebase);
        EXPECT_EQ(0, tvxsim::camera().triggerMode());
        EXPECT_EQ(1, tvxsim::camera().timestampMode());
        EXPECT_EQ(2000, intParam("TVXCAM_EXPOSURE"));
        EXPECT_EQ(1, intParam("TVXCAM_TIMESTAMP_MODE"));
        EXPECT_DOUBLE_EQ(0.002, doubleParam("ACQ_TIME"));
        EXPECT_EQ(30, intParam("TVXCAM_MAX_INTERNAL_BUFFER"));
    }
};

TEST_F(RecoveryTest, CameraLostDuringARunComesBackWithTheSettingsOfBefore) {
    TestDriver& drv = startWithSettings();
    NDArraySink sink(&drv);
    ASSERT_EQ(asynSuccess, write("IMAGE_MODE", ADImageContinuous));
    ASSERT_EQ(asynSuccess, write("ACQUIRE", 1));
    // Three delivered frames show that the run is well under way before the camera is lost.
    ASSERT_TRUE(sink.waitForCount(3, 30.0));

    tvxsim::camera().unplug();
    ASSERT_TRUE(waitHeldStatus(ADStatusDisconnected));
    EXPECT_EQ(LostMessage, heldString("STATUS_MESSAGE"));
    /* The run ended with every picture it took published or counted lost. */
    ASSERT_TRUE(waitFor([] { return !tvxsim::board().isAcquiring(); }));
    EXPECT_EQ(0, heldParam("ACQUIRE").first);
    EXPECT_EQ(0, heldParam("ACQUIRE_BUSY").first);
    /* Frames queued at the loss are still delivered. */
    EXPECT_TRUE(waitFor([&] {
        // Each reported picture has to end up in one of two places: with 10 reported and 8 in the
        // sink, TVXCAM_NUM_LOST_IMAGES must reach 2. It is polled because queued frames may still
        // be on their way to the sink.
        return tvxsim::counters().reported ==
               sink.count() + static_cast<size_t>(heldParam("TVXCAM_NUM_LOST_IMAGES").first);
    }));
    /* The port and the camera's values are disconnected; the state is not. */
    EXPECT_FALSE(asynTest::isConnected(&drv));
    // The refused 10 must leave no trace: expectSettingsOfBefore() later finds the exposure at
    // 2000.
    EXPECT_EQ(asynDisconnected, write("TVXCAM_EXPOSURE", 10));
    EXPECT_EQ(asynDisconnected, heldParam("TVXCAM_EXPOSURE").second);
    EXPECT_EQ(asynSuccess, heldParam("STATUS").second);
    EXPECT_EQ(asynSuccess, heldParam("ACQUIRE").second);

    /* Switched off and on: the camera has lost the settings, the driver brings them back. */
    tvxsim::camera().powerCycle();
    // The settings are checked right after this wait, so the driver has to restore them before it
    // shows the idle state.
    ASSERT_TRUE(waitHeldStatus(ADStatusIdle));
    EXPECT_TRUE(asynTest::isConnected(&drv));
    EXPECT_EQ(BackMessage, stringParam("STATUS_MESSAGE"));
    EXPECT_EQ(asynSuccess, heldParam("TVXCAM_EXPOSURE").second);
    EXPECT_TRUE(hasLog(BackMessage));
    expectSettingsOfBefore();

    // Empties the sink so that frames of the first run cannot satisfy the wait for 2 below.
    sink.clear();
    ASSERT_EQ(asynSuccess, write("IMAGE_MODE", ADImageMultiple));
    ASSERT_EQ(asynSuccess, write("NIMAGES", 2));
    ASSERT_EQ(asynSuccess, write("ACQUIRE", 1));
    ASSERT_TRUE(sink.waitForCount(2, 30.0));
    EXPECT_TRUE(waitFor([&] { return status() == ADStatusIdle; }));
    EXPECT_EQ(2u, tvxsim::camera().delayExposure().exposure / 1000);
}

TEST_F(RecoveryTest, OnlyALostCameraIsLookedFor) {
    startWithSettings();
    // Both counts are baselines taken after start-up, so calls made while the driver was starting
    // do not matter.
    const size_t opened = tvxsim::countCalls("Open_Cam");
    const size_t polls = tvxsim::countCalls("TVX_GetRecordingState");
    // At least six further status reads prove that monitoring was running before the unchanged
    // Open_Cam count is taken as evidence.
    ASSERT_TRUE(waitFor([&] { return tvxsim::countCalls("TVX_GetRecordingState") > polls + 5; }));
    EXPECT_EQ(opened, tvxsim::countCalls("Open_Cam"));

    /* While it stays away, one attempt a period. */
    tvxsim::camera().unplug();
    ASSERT_TRUE(waitHeldStatus(ADStatusDisconnected));
    // Two further calls are needed, since a single one would not show that the attempts repeat.
    ASSERT_TRUE(waitFor([&] { return tvxsim::countCalls("Open_Cam") >= opened + 2; }));
    EXPECT_EQ(ADStatusDisconnected, heldStatus());
}

TEST_F(RecoveryTest, AnotherCameraOrAGrabberThatCannotBeOpenedIsAnErrorForGood) {
    const struct {
        const char* name;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*arrange)();
        std::string message;
    } cases[] = {
        {"another type", [] { tvxsim::camera().setCameraType(0x1200); },
         "The camera that answers again is of type 0x1200, not a Talvix GS (0x1310)."},
        {"grabber", [] { tvxsim::failCall("Open_Grabber", tvxsim::ErrNoMemory, -1); },
         "The camera answers again, but the grabber cannot be opened. Error: 0x" +
             [] {
                 // Hex digits without a prefix, as the text before already ends in "0x". A 32-bit
                 // code takes at most 8 digits and the terminator, which fits in 16.
                 char code[16] = "";
                 snprintf(code, sizeof(code), "%x", static_cast<unsigned>(tvxsim::ErrNoMemory));
                 return std::string(code);
             }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes the unplugging and the arrangement of the case before. That case's driver still
        // exists here and goes when startWithSettings() replaces it.
        tvxsim::reset();
        startWithSettings();
        tvxsim::camera().unplug();
        ASSERT_TRUE(waitHeldStatus(ADStatusDisconnected));
        // Has to happen between the loss and plug(). Earlier, start-up itself would meet the
        // changed type or the failing grabber; later, a reconnection attempt could already have
        // succeeded.
        c.arrange();
        tvxsim::camera().plug();
        ASSERT_TRUE(waitHeldStatus(ADStatusError));
        EXPECT_EQ(c.message, stringParam("STATUS_MESSAGE"));
        // Captured lines are kept from one case to the next, which does no harm because the two
        // messages differ.
        EXPECT_TRUE(hasLog(c.message));
        /* The port answers again, and says the driver is in error. */
        EXPECT_EQ(asynError, write("ACQUIRE", 1));
        EXPECT_EQ("Driver is in wrong state!", asynTest::lastErrorMessage());
        tvxsim::clearFaults();
    }
}

TEST_F(RecoveryTest, ReconnectPeriodIsASettingOfEveryState) {
    startWithSettings();
    EXPECT_EQ(1, intParam("TVXCAM_RECONNECT_PERIOD"));
    EXPECT_EQ(asynError, write("TVXCAM_RECONNECT_PERIOD", -1));
    EXPECT_EQ("Reconnect period -1 s is below 0 (0 turns the reconnection off).",
              asynTest::lastErrorMessage());
    // The rejected -1 must not have replaced the stored period.
    EXPECT_EQ(1, intParam("TVXCAM_RECONNECT_PERIOD"));
    ASSERT_EQ(asynSuccess, write("IMAGE_MODE", ADImageContinuous));
    ASSERT_EQ(asynSuccess, write("ACQUIRE", 1));
    EXPECT_EQ(asynSuccess, write("TVXCAM_RECONNECT_PERIOD", 30));
    EXPECT_EQ(30, intParam("TVXCAM_RECONNECT_PERIOD"));
    EXPECT_EQ(asynSuccess, write("ACQUIRE", 0));
}

/* Two cameras on two boards: the loss and return of one leaves the other acquiring. */
TEST_F(RecoveryTest, TheOtherCameraGoesOnAcquiring) {
    TestDriver& first = startWithSettings();
    tvxsim::board(1).setFreeRunning(true);
    // SetUp() gives the unhurried readout to camera 0 only, so camera 1 needs it set here.
    tvxsim::camera(1).setReadoutTime(tvxsim::UnhurriedReadoutNs);
    DriverOptions options;
    options.grabberId = 1;
    options.monitoringPeriod = 0.02;
    TestDriver second("TVXRECOVERY2", options);
    // The constructor does not look at options.init; it is start() that runs init() for the
    // fixture's driver, so this one needs the call.
    second.init();
    NDArraySink frames(&second);
    // The fixture's write() addresses the driver it owns, so the second one is written to
    // directly.
    ASSERT_EQ(asynSuccess, asynTest::writeInt32(&second, "IMAGE_MODE", ADImageContinuous));
    ASSERT_EQ(asynSuccess, asynTest::writeInt32(&second, "ACQUIRE", 1));
    ASSERT_TRUE(frames.waitForCount(2, 30.0));

    tvxsim::camera(0).unplug();
    ASSERT_TRUE(waitHeldStatus(ADStatusDisconnected));
    // Counted after the loss has been seen, so the two further frames must arrive while camera 0
    // is away. With 5 frames here, the wait ends at 7.
    const size_t whileLost = frames.count();
    ASSERT_TRUE(frames.waitForCount(whileLost + 2, 30.0));
    tvxsim::camera(0).plug();
    ASSERT_TRUE(waitHeldStatus(ADStatusIdle));
    EXPECT_TRUE(asynTest::isConnected(&first));
    const size_t afterReturn = frames.count();
    ASSERT_TRUE(frames.waitForCount(afterReturn + 2, 30.0));

    // Starts at a value that differs from the expected state, so a read that stores nothing cannot
    // pass.
    epicsInt32 state = -1;
    EXPECT_EQ(asynSuccess, asynTest::readInt32(&second, "STATUS", &state));
    EXPECT_EQ(ADStatusAcquire, state);
    EXPECT_EQ(asynSuccess, asynTest::writeInt32(&second, "ACQUIRE", 0));
    // Locals are destroyed in reverse order, so the sink goes before the driver. Stopping the
    // threads here ensures that none of them is still publishing by then.
    second.stopThreads();
}

}  // namespace
