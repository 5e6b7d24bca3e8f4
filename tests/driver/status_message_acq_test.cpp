/* StatusMessage_RBV while frames do not come through: a grabber that delivers nothing while the
   camera runs free, and a pool with no room for the frames. */

#include <gtest/gtest.h>

#include <string>

#include "NDArraySink.h"
#include "driverFixture.h"
#include "tvxSim.h"

namespace {

using drivertest::DriverOptions;
using drivertest::DriverTest;
using drivertest::TestDriver;
using drivertest::waitFor;

// The 0.2 s in the text is the limit that startWatched sets, so the two have to change together.
const char* const StallMessage =
    "No frame from the grabber for 0.2 s while the camera runs free: check the Camera Link "
    "cable, the grabber and the camera's power.";

class StatusMessageTest : public DriverTest {
  protected:
    // The limit is set once the driver runs but before a test starts acquiring, so it holds from
    // the first frame on.
    TestDriver& startWatched(const DriverOptions& options = DriverOptions()) {
        TestDriver& drv = start(options);
        drv._frameStallSeconds = 0.2;
        return drv;
    }
    bool messageIs(const std::string& text) { return stringParam("STATUS_MESSAGE") == text; }
};

TEST_F(StatusMessageTest, FramesThatStopWhileTheCameraRunsFreeAreReportedUntilTheyCome) {
    startWatched();
    NDArraySink sink(&driver());
    ASSERT_EQ(asynSuccess, write("IMAGE_MODE", ADImageContinuous));
    ASSERT_EQ(asynSuccess, write("ACQUIRE", 1));
    // One frame must arrive first, so the message expected below is about frames that stopped, not
    // about an acquisition that never began.
    ASSERT_TRUE(sink.waitForCount(1, 20));

    tvxsim::board(0).stallDma(true);
    EXPECT_TRUE(waitFor([&] { return messageIs(StallMessage); }));
    EXPECT_EQ(ADStatusAcquire, status());

    tvxsim::board(0).stallDma(false);
    // The message has to clear while the acquisition is still running; the stop comes afterwards,
    // so it cannot be what clears it.
    EXPECT_TRUE(waitFor([&] { return messageIs(""); }));
    EXPECT_EQ(asynSuccess, write("ACQUIRE", 0));
}

TEST_F(StatusMessageTest, TriggeredCameraMayWaitForFramesWithoutAWord) {
    startWatched();
    ASSERT_EQ(asynSuccess, write("TVXCAM_TRIGGER_MODE", 1));
    ASSERT_EQ(asynSuccess, write("IMAGE_MODE", ADImageContinuous));
    ASSERT_EQ(asynSuccess, write("ACQUIRE", 1));
    /* Each wait for a picture lasts 10 ms: these cover several times the stall time. */
    const size_t waitsBefore = tvxsim::countCalls("Wait_For_Image");
    // More than 100 further waits of 10 ms take at least 1 s, five times the limit of 0.2 s.
    ASSERT_TRUE(waitFor([&] { return tvxsim::countCalls("Wait_For_Image") > waitsBefore + 100; }));
    EXPECT_EQ("", stringParam("STATUS_MESSAGE"));
    EXPECT_EQ(asynSuccess, write("ACQUIRE", 0));
}

TEST_F(StatusMessageTest, PoolWithoutRoomForTheFramesIsReportedUntilOneFits) {
    tvxsim::board(0).setFreeRunning(true);
    // The limit comes to 22,158,400 bytes: two full frames of 2560 x 2160 x 2 = 11,059,200 bytes
    // each, and two images of 100 x 100 x 2 = 20,000 bytes.
    DriverOptions options;
    /* Two frames and two published images of 100 x 100 16-bit pixels. */
    options.maxMemory = 2 * 2560 * 2160 * 2 + 2 * 20000;
    startWatched(options);
    // The plugin keeps the arrays it receives, so their memory does not return to the pool until
    // it is detached.
    drivertest::HoldingPlugin plugin(driver(), paramId("ARRAY_DATA"));
    setRegion(0, 0, 100, 100);
    // Two bytes per pixel are what the memory limit above reckons with; another type would change
    // how many images fit.
    ASSERT_EQ(asynSuccess, write("DATA_TYPE", NDUInt16));
    ASSERT_EQ(asynSuccess, write("IMAGE_MODE", ADImageContinuous));
    ASSERT_EQ(asynSuccess, write("ACQUIRE", 1));

    const std::string dropping = "Frames are dropped: the array pool has no room for them (";
    // The text after the bracket is left open, so the message is compared by its beginning.
    EXPECT_TRUE(waitFor([&] { return stringParam("STATUS_MESSAGE").rfind(dropping, 0) == 0; }))
        << stringParam("STATUS_MESSAGE");
    plugin.detach();
    EXPECT_TRUE(waitFor([&] { return messageIs(""); }));
    EXPECT_EQ(asynSuccess, write("ACQUIRE", 0));
}

}  // namespace
