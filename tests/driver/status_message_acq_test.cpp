/* StatusMessage_RBV while frames do not come through: a grabber that delivers nothing while the
   camera runs free, and a pool with no room for the frames. */

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "NDArraySink.h"
#include "driverFixture.h"
#include "tvxSim.h"

namespace {

using drivertest::DriverOptions;
using drivertest::DriverTest;
using drivertest::TestDriver;
using drivertest::waitFor;

const char* const StallMessage =
    "No frame from the grabber for 0.2 s while the camera runs free: check the Camera Link "
    "cable, the grabber and the camera's power.";

class StatusMessageTest : public DriverTest {
  protected:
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
    ASSERT_TRUE(sink.waitForCount(1, 20));

    tvxsim::board(0).stallDma(true);
    EXPECT_TRUE(waitFor([&] { return messageIs(StallMessage); }));
    EXPECT_EQ(ADStatusAcquire, status());

    tvxsim::board(0).stallDma(false);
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
    ASSERT_TRUE(waitFor([&] { return tvxsim::countCalls("Wait_For_Image") > waitsBefore + 100; }));
    EXPECT_EQ("", stringParam("STATUS_MESSAGE"));
    EXPECT_EQ(asynSuccess, write("ACQUIRE", 0));
}

/* Holds every array the driver publishes, as a plug-in that keeps arrays does. */
class HoldingPlugin {
  public:
    explicit HoldingPlugin(TestDriver& driver, int reason) : _driver(driver) {
        _handle = asynTest::addGenericPointerListener(&driver, reason, 0, [this](void* pointer) {
            NDArray* pArray = static_cast<NDArray*>(pointer);
            pArray->reserve();
            std::lock_guard<std::mutex> guard(_mutex);
            _held.push_back(pArray);
        });
    }
    ~HoldingPlugin() { detach(); }
    /* Stops holding and gives every array back. */
    void detach() {
        if (_handle >= 0) {
            asynTest::removeGenericPointerListener(&_driver, _handle);
            _handle = -1;
        }
        std::lock_guard<std::mutex> guard(_mutex);
        for (NDArray* pArray : _held) {
            pArray->release();
        }
        _held.clear();
    }

  private:
    TestDriver& _driver;
    int _handle = -1;
    std::mutex _mutex;
    std::vector<NDArray*> _held;
};

TEST_F(StatusMessageTest, PoolWithoutRoomForTheFramesIsReportedUntilOneFits) {
    tvxsim::board(0).setFreeRunning(true);
    DriverOptions options;
    /* Two frames and two published images of 100 x 100 16-bit pixels. */
    options.maxMemory = 2 * 2560 * 2160 * 2 + 2 * 20000;
    startWatched(options);
    HoldingPlugin plugin(driver(), paramId("ARRAY_DATA"));
    for (const auto& setting : {std::make_pair("SIZE_X", 100), std::make_pair("SIZE_Y", 100),
                                std::make_pair("MIN_X", 0), std::make_pair("MIN_Y", 0)}) {
        driver().lock();
        driver().setIntegerParam(0, paramId(setting.first), setting.second);
        driver().unlock();
    }
    ASSERT_EQ(asynSuccess, write("DATA_TYPE", NDUInt16));
    ASSERT_EQ(asynSuccess, write("IMAGE_MODE", ADImageContinuous));
    ASSERT_EQ(asynSuccess, write("ACQUIRE", 1));

    EXPECT_TRUE(waitFor([&] {
        return stringParam("STATUS_MESSAGE")
                   .rfind(
                       "Frames are dropped: the array pool has no "
                       "room for them (",
                       0) == 0;
    })) << stringParam("STATUS_MESSAGE");
    plugin.detach();
    EXPECT_TRUE(waitFor([&] { return messageIs(""); }));
    EXPECT_EQ(asynSuccess, write("ACQUIRE", 0));
}

}  // namespace
