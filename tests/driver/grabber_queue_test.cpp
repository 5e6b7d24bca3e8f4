#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "driverFixture.h"
#include "errlogTest.h"
#include "fgGrabberGS.h"
#include "tvxSim.h"
#include "tvx_cl_com.h"

namespace {

using drivertest::waitFor;

const unsigned int Width = 2560;
const unsigned int Height = 2160;
const size_t FrameBytes = size_t(Width) * Height * 2;

class TestGrabber : public fg::GrabberGS {
  public:
    ~TestGrabber() override { shutdown(); }

    using fg::GrabberGS::readImage;
    using fg::GrabberGS::waitNextImage;
    using fg::GrabberGS::writelog;

    /* The next `count` frame buffers cannot be had. */
    void failAllocations(int count) { _failingAllocations = count; }

    size_t queuedFrames() {
        epicsMutex* lock = _queueLock;
        lock->lock();
        const size_t size = _queue.size();
        lock->unlock();
        return size;
    }

  protected:
    WORD* newFrameBuffer() override {
        if (_failingAllocations > 0) {
            --_failingAllocations;
            return nullptr;
        }
        return fg::GrabberGS::newFrameBuffer();
    }

  private:
    std::atomic<int> _failingAllocations{0};
};

/* The delivery callback of the tests: records the picture number stamped into each frame and
   whether its pixels follow the simulator's formula; blocks while stalled. */
class FrameRecorder {
  public:
    int onFrame(WORD* image, size_t size) {
        const uint32_t picture = image[0] | (uint32_t(image[1]) << 12) | (uint32_t(image[2]) << 24);
        const bool pixelsMatch = image[Width + 7] == tvxsim::pixelValue(7, 1, picture) &&
                                 image[size_t(Width) * (Height - 1) + Width - 1] ==
                                     tvxsim::pixelValue(Width - 1, Height - 1, picture);
        std::unique_lock<std::mutex> lock(_mutex);
        _pictures.push_back(static_cast<int>(picture));
        _sizes.push_back(size);
        _allPixelsMatch = _allPixelsMatch && pixelsMatch;
        _stalledCallbacks++;
        _changed.notify_all();
        _changed.wait(lock, [this] { return !_stalling; });
        _stalledCallbacks--;
        return 0;
    }

    void stall(bool on) {
        std::lock_guard<std::mutex> lock(_mutex);
        _stalling = on;
        _changed.notify_all();
    }
    bool waitStalled() {
        std::unique_lock<std::mutex> lock(_mutex);
        return _changed.wait_for(lock, std::chrono::seconds(20),
                                 [this] { return _stalling && _stalledCallbacks > 0; });
    }
    bool waitForCount(size_t n) {
        std::unique_lock<std::mutex> lock(_mutex);
        return _changed.wait_for(lock, std::chrono::seconds(20),
                                 [this, n] { return _pictures.size() >= n; });
    }
    std::vector<int> pictures() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _pictures;
    }
    std::vector<size_t> sizes() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _sizes;
    }
    bool allPixelsMatch() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _allPixelsMatch;
    }

  private:
    std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<int> _pictures;
    std::vector<size_t> _sizes;
    bool _allPixelsMatch = true;
    bool _stalling = false;
    int _stalledCallbacks = 0;
};

class GrabberTest : public ::testing::Test {
  protected:
    void SetUp() override {
        errlogSetConsole(0);
        errlogAddSevListener(&GrabberTest::onLog, this);
    }

    void TearDown() override {
        _grabber.reset();
        _camera.reset();
        errlogRemoveSevListeners(&GrabberTest::onLog, this);
        errlogSetConsole(1);
    }

    /* A recording camera and an open, sized board 0 feeding a new grabber. */
    TestGrabber& openRig() {
        tvxsim::board(0).setFreeRunning(true);
        _camera = std::make_unique<CTvx_cl_com>();
        EXPECT_EQ(0u, _camera->Open_Cam(0));
        EXPECT_EQ(0u, _camera->TVX_ArmCamera());
        EXPECT_EQ(0u, _camera->TVX_SetRecordingState(1));
        _grabber = std::make_unique<TestGrabber>();
        EXPECT_EQ(0, _grabber->Open_Grabber(0));
        EXPECT_EQ(0, _grabber->Set_DataFormat(tvxsim::camera(0).transferParameter().DataFormat));
        EXPECT_EQ(0, _grabber->Set_Grabber_Size(Width, Height));
        EXPECT_EQ(0, _grabber->Allocate_Framebuffer(4));
        return *_grabber;
    }

    void deliverTo(FrameRecorder& recorder) {
        _grabber->registerCallback(
            [&recorder](WORD* image, size_t size) { return recorder.onFrame(image, size); });
    }

    int countLog(const std::string& text) {
        std::lock_guard<std::mutex> lock(_logMutex);
        int count = 0;
        for (const std::string& line : _log) {
            count += line.find(text) != std::string::npos ? 1 : 0;
        }
        return count;
    }
    std::vector<std::string> log() {
        std::lock_guard<std::mutex> lock(_logMutex);
        return _log;
    }

    tvxsim::ResetGuard _sim;
    std::unique_ptr<CTvx_cl_com> _camera;
    std::unique_ptr<TestGrabber> _grabber;

  private:
    static void onLog(void* self, errlogSevEnum, const char* message) {
        GrabberTest* test = static_cast<GrabberTest*>(self);
        std::lock_guard<std::mutex> lock(test->_logMutex);
        test->_log.push_back(message);
    }

    std::mutex _logMutex;
    std::vector<std::string> _log;
};

TEST_F(GrabberTest, BufferSizeIsClampedToItsLimits) {
    TestGrabber grabber;
    EXPECT_EQ(20u, grabber.getBufferSize());
    const struct {
        int requested;
        size_t stored;
    } cases[] = {{5, 10}, {10, 10}, {50, 50}, {100000, 100000}, {200000, 100000}, {-1, 10}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.stored, grabber.setBufferSize(c.requested)) << c.requested;
        EXPECT_EQ(c.stored, grabber.getBufferSize()) << c.requested;
    }
}

TEST_F(GrabberTest, LogHookPrintsLevelOneVerbatimAndCutsLongText) {
    TestGrabber grabber;
    grabber.writelog(1, nullptr, "%s", "load 100% done");
    grabber.writelog(2, nullptr, "dropped %d", 2);
    grabber.writelog(1, nullptr, "%s", std::string(300, 'x').c_str());
    const std::vector<std::string> lines = log();
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(0u, lines[0].find("TalvixGS [ERR] "));
    EXPECT_NE(std::string::npos, lines[0].find(" load 100% done\n"));
    /* The hook keeps 199 characters; the log line may cut them further, at 254, when the source
       path is long. */
    const size_t text = lines[1].find(std::string(10, 'x'));
    ASSERT_NE(std::string::npos, text);
    const size_t kept = std::min<size_t>(199, 254 - text);
    EXPECT_EQ(std::string(kept, 'x'), lines[1].substr(text, kept));
    EXPECT_EQ(std::string::npos, lines[1].find(std::string(kept + 1, 'x')));
}

TEST_F(GrabberTest, CountedModeDeliversEachPictureOnceInOrder) {
    TestGrabber& grabber = openRig();
    FrameRecorder recorder;
    deliverTo(recorder);
    grabber.setContinues(false);
    ASSERT_EQ(0, grabber.startAcquire(3));
    ASSERT_TRUE(recorder.waitForCount(3));
    ASSERT_TRUE(waitFor([&] { return grabber.queuedFrames() == 0; }));
    EXPECT_EQ(0, grabber.stopAcquire());
    EXPECT_EQ((std::vector<int>{1, 2, 3}), recorder.pictures());
    EXPECT_EQ((std::vector<size_t>(3, FrameBytes)), recorder.sizes());
    EXPECT_TRUE(recorder.allPixelsMatch());
    EXPECT_EQ(3u, tvxsim::counters(0).extracted);
    EXPECT_EQ(0u, grabber.getNumLostImages());
}

TEST_F(GrabberTest, FullQueueDropsOldestAndRestartNumbersFromOne) {
    TestGrabber& grabber = openRig();
    FrameRecorder recorder;
    deliverTo(recorder);
    grabber.setBufferSize(10);
    recorder.stall(true);
    grabber.setContinues(false);
    ASSERT_EQ(0, grabber.startAcquire(16));
    ASSERT_TRUE(recorder.waitStalled());
    /* Picture 1 is held by the stalled callback; 2..16 went through a queue of 10. */
    ASSERT_TRUE(waitFor([&] { return grabber.getNumLostImages() == 5; }));
    EXPECT_EQ(10u, grabber.queuedFrames());
    recorder.stall(false);
    ASSERT_TRUE(recorder.waitForCount(11));
    EXPECT_EQ((std::vector<int>{1, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}), recorder.pictures());
    EXPECT_TRUE(recorder.allPixelsMatch());
    EXPECT_EQ(0, grabber.stopAcquire());

    ASSERT_EQ(0, grabber.startAcquire(2));
    ASSERT_TRUE(recorder.waitForCount(13));
    EXPECT_EQ(0u, grabber.getNumLostImages());
    const std::vector<int> pictures = recorder.pictures();
    EXPECT_EQ((std::vector<int>{1, 2}), std::vector<int>(pictures.begin() + 11, pictures.end()));
}

TEST_F(GrabberTest, FramesQueuedAtStopAreStillDelivered) {
    TestGrabber& grabber = openRig();
    FrameRecorder recorder;
    deliverTo(recorder);
    recorder.stall(true);
    grabber.setContinues(false);
    ASSERT_EQ(0, grabber.startAcquire(5));
    ASSERT_TRUE(recorder.waitStalled());
    ASSERT_TRUE(waitFor([&] { return grabber.queuedFrames() == 4; }));
    EXPECT_EQ(0, grabber.stopAcquire());
    recorder.stall(false);
    ASSERT_TRUE(recorder.waitForCount(5));
    ASSERT_TRUE(waitFor([&] { return grabber.queuedFrames() == 0; }));
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5}), recorder.pictures());
}

TEST_F(GrabberTest, PictureThatCannotBeCopiedIsSkippedNotLost) {
    TestGrabber& grabber = openRig();
    FrameRecorder recorder;
    deliverTo(recorder);
    tvxsim::failCall("Check_DMA_Length", tvxsim::ErrDmaLength, 1);
    grabber.setContinues(false);
    ASSERT_EQ(0, grabber.startAcquire(3));
    ASSERT_TRUE(recorder.waitForCount(2));
    ASSERT_TRUE(waitFor([&] { return grabber.queuedFrames() == 0; }));
    EXPECT_EQ(0, grabber.stopAcquire());
    EXPECT_EQ((std::vector<int>{2, 3}), recorder.pictures());
    EXPECT_EQ(0u, grabber.getNumLostImages());
    EXPECT_EQ(1, countLog("grab_single Check_DMA_Length error 0x80000204"));
}

TEST_F(GrabberTest, PicturesWithoutABufferAreDroppedCountedAndLoggedOnce) {
    TestGrabber& grabber = openRig();
    FrameRecorder recorder;
    deliverTo(recorder);
    grabber.failAllocations(2);
    grabber.setContinues(false);
    ASSERT_EQ(0, grabber.startAcquire(4));
    ASSERT_TRUE(recorder.waitForCount(2));
    ASSERT_TRUE(waitFor([&] { return grabber.queuedFrames() == 0; }));
    EXPECT_EQ(0, grabber.stopAcquire());
    EXPECT_EQ((std::vector<int>{3, 4}), recorder.pictures());
    EXPECT_EQ(2u, grabber.getNumLostImages());
    EXPECT_EQ(1, countLog("Can't allocate a frame buffer"));
}

TEST_F(GrabberTest, StartFailuresLeaveTheGrabberStopped) {
    tvxsim::board(0).setBufManagerFlag(0x8);
    TestGrabber& grabber = openRig();
    FrameRecorder recorder;
    deliverTo(recorder);
    EXPECT_EQ(static_cast<int>(0xA0332001), grabber.startAcquire());
    EXPECT_EQ(1, countLog("Buf_manager_flag  0x8 not supported"));
    EXPECT_EQ(1, countLog("Error getting dma."));
    EXPECT_EQ(0u, tvxsim::countCalls("Start_Aquire"));

    tvxsim::board(0).setBufManagerFlag(0x4);
    ASSERT_EQ(0, grabber.Open_Grabber(0));
    tvxsim::failCall("Start_Aquire", tvxsim::ErrOutOfRange, 1);
    EXPECT_EQ(static_cast<int>(tvxsim::ErrOutOfRange), grabber.startAcquire());
    EXPECT_EQ(1, countLog("Start_Aquire error 0x80000104"));
    EXPECT_FALSE(tvxsim::board(0).isAcquiring());
    EXPECT_EQ(0u, tvxsim::countCalls("Wait_For_Image"));
    EXPECT_TRUE(recorder.pictures().empty());
}

TEST_F(GrabberTest, WithoutCallbackFramesStayQueuedAndAreReleasedOnDestruction) {
    TestGrabber& grabber = openRig();
    grabber.setContinues(false);
    ASSERT_EQ(0, grabber.startAcquire(3));
    ASSERT_TRUE(waitFor([&] { return grabber.queuedFrames() == 3; }));
    _grabber.reset();
}

TEST_F(GrabberTest, RuntimeOperationsOfAClosedBoardFail) {
    TestGrabber grabber;
    EXPECT_EQ(static_cast<int>(0xA0332005), grabber.waitNextImage());
    EXPECT_EQ(1, countLog("Wait_for_image: timeout"));
    EXPECT_EQ(static_cast<int>(0xA0332001), grabber.readImage(nullptr));
    EXPECT_EQ(1, countLog("Check_DMA_Length: buf_manager_flag  0x0 not supported"));
}

}  // namespace
