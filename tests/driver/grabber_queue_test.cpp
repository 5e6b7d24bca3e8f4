/*
 * Runs the grabber against the simulated board and camera and checks which pictures reach the
 * callback, which are counted lost, and what start, stop and shutdown leave behind. A picture is
 * extracted from the board's ring into an array of the pool, queued, and handed to the callback,
 * where a recording checks its stamp and pixels. Derived board and grabber classes bring about
 * overwritten pictures and missing arrays, and a stalled callback makes the queue fill. Tests on
 * the common rig call openRig() first, because it makes the grabber that the recorder is then
 * attached to.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "driverFixture.h"
#include "errlogTest.h"
#include "fgGrabberBoardGS.h"
#include "fgGrabberGS.h"
#include "tvxSim.h"
#include "tvx_cl_com.h"

namespace {

using drivertest::triggerPictures;
using drivertest::waitFor;

// The default size of both the rig and the recorder. A test that opens the rig with another size
// must give the recorder the same one, or no frame matches.
const unsigned int Width = 2560;
const unsigned int Height = 2160;
// 11059200 bytes at 2 bytes a pixel; the cast makes the product be computed in size_t.
const size_t FrameBytes = size_t(Width) * Height * 2;

/* Keeps the error log lines of the array pool's allocations. */
void collectPoolLine(void* lines, const char* message) {
    if (strstr(message, "NDArrayPool::alloc") != nullptr) {
        static_cast<std::vector<std::string>*>(lines)->push_back(message);
    }
}

/* The array pool of a grabber under test, made before the grabber and gone after it. */
struct FramePool {
    // The pool belongs to no driver, hence the 0. maxMemory is in bytes, and 0 sets no limit.
    explicit FramePool(size_t maxMemory) : pool(0, maxMemory) {}
    NDArrayPool pool;
};

/* Board 0 through the SDK, with a hook into the extraction. */
class TestBoard : public fg::GrabberBoardGS {
  public:
    /* The next extraction returns only once the externally triggered camera has written over
       its picture: it triggers as many pictures as the board's ring holds. */
    void overwriteDuringNextExtraction() { _overwriteDuringExtraction = true; }

    int extract(frameindex_t picture, epicsUInt16* out, fg::FrameSize size) override {
        // Extract_Image() is not told which picture it copies, so the number is remembered here
        // for it.
        _picture = picture;
        return fg::GrabberBoardGS::extract(picture, out, size);
    }

  protected:
    int Extract_Image(void* out, void* in, int width, int height) override {
        // The copy is made first and is good in itself. The picture is overwritten before the call
        // returns, so the grabber has to find out from the board that it can no longer rely on the
        // copy.
        const int result = fg::GrabberBoardGS::Extract_Image(out, in, width, height);
        // Reads and clears the request in one step, so one extraction is affected and those of the
        // pictures triggered here are not.
        if (_overwriteDuringExtraction.exchange(false)) {
            const int ring = tvxsim::board(0).ringSize();
            for (int n = 0; n < ring; ++n) {
                // The camera may not take a trigger at once, so each one is tried again until it
                // does.
                EXPECT_TRUE(waitFor([] { return tvxsim::camera(0).fireExternalTrigger(); }));
            }
            // The picture one ring further on goes into the same buffer: in a ring of 4, picture 5
            // overwrites picture 1.
            EXPECT_TRUE(tvxsim::board(0).waitForPicture(_picture + ring, 30));
        }
        return result;
    }

  private:
    std::atomic<bool> _overwriteDuringExtraction{false};
    /* The picture being extracted, on the acquisition thread. */
    frameindex_t _picture = 0;
};

// The pool is in a base class listed before GrabberGS because bases are made before members and in
// this order. As a member it would not yet exist when GrabberGS is given its address.
class TestGrabber : private FramePool, public fg::GrabberGS {
  public:
    explicit TestGrabber(size_t maxMemory = 0)
        : FramePool(maxMemory), GrabberGS(&pool, std::make_unique<TestBoard>()) {}
    // Here and not left to the base class, because the grabber's threads call newFrame(), which is
    // overridden in this class. They have to end while this part of the object is still there.
    ~TestGrabber() override { shutdown(); }

    NDArrayPool& framePool() { return pool; }
    // The cast holds because the constructor gives the grabber a TestBoard.
    TestBoard& testBoard() { return static_cast<TestBoard&>(board()); }

    /* A start on the frame size in force on the board, as the driver's start reads it. */
    int startAcquire(frameindex_t pictures) {
        fg::FrameSize size = {0, 0};
        EXPECT_EQ(0, board().frameSize(&size));
        return fg::GrabberGS::startAcquire(pictures, size);
    }
    /* A continuous start. */
    int startAcquire() {
        // The mode has to be set before the start. The -1 stands in for a number of pictures.
        setContinues(true);
        return startAcquire(-1);
    }

    /* The next `count` frames get no array. */
    void failAllocations(int count) { _failingAllocations = count; }
    void overwriteDuringNextExtraction() { testBoard().overwriteDuringNextExtraction(); }

    // Takes the grabber's own queue lock, since its threads add and remove frames at the same
    // time.
    size_t queuedFrames() {
        std::lock_guard<std::mutex> lock(_queueMutex);
        return _queue.size();
    }

  protected:
    NDArray* newFrame() override {
        // Returns null as if the pool had no array, once for each failure asked for, and then goes
        // back to real allocations. Atomic because the test sets it while another thread takes
        // pictures.
        if (_failingAllocations > 0) {
            --_failingAllocations;
            return nullptr;
        }
        return fg::GrabberGS::newFrame();
    }

  private:
    std::atomic<int> _failingAllocations{0};
};

/* What the delivery callback of the tests records: the picture number stamped into each frame
   of width x height pixels and whether its pixels follow the simulator's formula, the ends of
   counted acquisitions, and whether each hand-over could be claimed; blocks while stalled. */
class FrameRecording {
  public:
    FrameRecording(unsigned int width, unsigned int height) : _width(width), _height(height) {}

    /* Before the grabber is given the callback. */
    void deliveredBy(fg::GrabberGS& grabber) { _grabber = &grabber; }
    /* Each frame is kept until the next one comes, as the driver keeps what it published. */
    void keepEachFrameUntilTheNext() { _keeping = true; }
    // Gives up the reference taken in onFrame(), so that the array can go back to its pool.
    // Without a kept frame it does nothing.
    void releaseKeptFrame() {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_kept != nullptr) {
            _kept->release();
            _kept = nullptr;
        }
    }

    // Called by the grabber for each frame, and with null at the end of a counted acquisition. It
    // waits out a stall, claims the hand-over, then records.
    int onFrame(NDArray* frame) {
        std::unique_lock<std::mutex> lock(_mutex);
        // Counted and announced before the wait, so waitStalled() can tell that a callback has
        // arrived and is held.
        _stalledCallbacks++;
        _changed.notify_all();
        // The wait gives up the mutex, so the test can read the results or end the stall
        // meanwhile.
        _changed.wait(lock, [this] { return !_stalling; });
        _stalledCallbacks--;
        // Claimed after the stall and not on entry: frames discarded while the callback was held
        // then show as a refused claim.
        _claims.push_back(_grabber->claimDelivery());
        if (frame == nullptr) {
            // Stores how many frames came before the end, so a test can see that it was told after
            // the last one.
            _ends.push_back(_pictures.size());
            _changed.notify_all();
            return 0;
        }
        NDArrayInfo_t info;
        frame->getInfo(&info);
        const WORD* image = static_cast<const WORD*>(frame->pData);
        // The stamp is spread over three pixels, 12 bits in each of the first two and the rest in
        // the third. Picture 5000 is 904, 1, 0.
        const uint32_t picture = image[0] | (uint32_t(image[1]) << 12) | (uint32_t(image[2]) << 24);
        // The type and sizes are tested first, so the pixels further in are read only from a frame
        // that is large enough. Pixel (7, 1) shows a wrong row length and the last pixel an
        // incomplete copy.
        const bool pixelsMatch = frame->dataType == NDUInt16 && frame->ndims == 2 &&
                                 frame->dims[0].size == _width && frame->dims[1].size == _height &&
                                 frame->dataSize >= info.totalBytes &&
                                 image[_width + 7] == tvxsim::pixelValue(7, 1, picture) &&
                                 image[size_t(_width) * (_height - 1) + _width - 1] ==
                                     tvxsim::pixelValue(_width - 1, _height - 1, picture);
        _pictures.push_back(static_cast<int>(picture));
        _sizes.push_back(info.totalBytes);
        if (_keeping) {
            // Adds a reference, so the array stays out of the pool after the callback returns. The
            // frame kept before is released only now, so for a while two arrays are in use here.
            frame->reserve();
            if (_kept != nullptr) {
                _kept->release();
            }
            _kept = frame;
        }
        // Once false it stays false, so one check at the end of a test covers all its frames.
        _allPixelsMatch = _allPixelsMatch && pixelsMatch;
        _changed.notify_all();
        return 0;
    }

    void stall(bool on) {
        std::lock_guard<std::mutex> lock(_mutex);
        _stalling = on;
        _changed.notify_all();
    }
    // True once a callback is being held. Like the other waits it gives up after 20 s and returns
    // false, so a missing frame fails the test instead of hanging it.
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
    /* Waits for the end of a counted acquisition. */
    bool waitForEnd(size_t n = 1) {
        std::unique_lock<std::mutex> lock(_mutex);
        return _changed.wait_for(lock, std::chrono::seconds(20),
                                 [this, n] { return _ends.size() >= n; });
    }
    // Returns a copy made under the lock, because the callback may be adding to the list.
    std::vector<int> pictures() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _pictures;
    }
    std::vector<size_t> sizes() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _sizes;
    }
    /* For each end of a counted acquisition, the number of frames recorded before it. */
    std::vector<size_t> ends() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _ends;
    }
    std::vector<bool> claims() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _claims;
    }
    bool allPixelsMatch() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _allPixelsMatch;
    }

  private:
    const unsigned int _width;
    const unsigned int _height;
    // Not owned. It has to be set before the callback is registered, as onFrame() uses it without
    // a test for null.
    fg::GrabberGS* _grabber = nullptr;
    std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<int> _pictures;
    std::vector<size_t> _sizes;
    std::vector<size_t> _ends;
    std::vector<bool> _claims;
    bool _allPixelsMatch = true;
    bool _stalling = false;
    int _stalledCallbacks = 0;
    bool _keeping = false;
    // Holds one reference to the array while it is set.
    NDArray* _kept = nullptr;
};

/* Records what a grabber delivers. The grabber's callback shares the recording, so that a
   delivery still under way when the recorder goes finds it alive. */
class FrameRecorder {
  public:
    explicit FrameRecorder(unsigned int width = Width, unsigned int height = Height)
        : _recording(std::make_shared<FrameRecording>(width, height)) {}
    /* A delivery still under way must not wait for a release that will never come. */
    ~FrameRecorder() { stall(false); }

    void attach(fg::GrabberGS& grabber) {
        _recording->deliveredBy(grabber);
        // A local copy for the lambda to capture: it then holds the shared recording and not this
        // recorder, which may be gone before the callback.
        std::shared_ptr<FrameRecording> recording = _recording;
        grabber.registerCallback([recording](NDArray* frame) { return recording->onFrame(frame); });
    }

    void keepEachFrameUntilTheNext() { _recording->keepEachFrameUntilTheNext(); }
    void releaseKeptFrame() { _recording->releaseKeptFrame(); }
    void stall(bool on) { _recording->stall(on); }
    bool waitStalled() { return _recording->waitStalled(); }
    bool waitForCount(size_t n) { return _recording->waitForCount(n); }
    bool waitForEnd(size_t n = 1) { return _recording->waitForEnd(n); }
    std::vector<int> pictures() { return _recording->pictures(); }
    std::vector<size_t> sizes() { return _recording->sizes(); }
    std::vector<size_t> ends() { return _recording->ends(); }
    std::vector<bool> claims() { return _recording->claims(); }
    bool allPixelsMatch() { return _recording->allPixelsMatch(); }

  private:
    std::shared_ptr<FrameRecording> _recording;
};

// Sets up the simulator, the camera and a grabber, and collects the error log so that tests can
// count its lines.
class GrabberTest : public ::testing::Test {
  protected:
    void SetUp() override {
        errlogSetConsole(0);
        errlogAddSevListener(&GrabberTest::onLog, this);
    }

    void TearDown() override {
        // The grabber goes first: its threads still use the camera's pictures and may still log
        // into this fixture. The listener is removed when nothing here can call it any more.
        _grabber.reset();
        _camera.reset();
        errlogRemoveSevListeners(&GrabberTest::onLog, this);
        errlogSetConsole(1);
    }

    /* A recording camera and an open board 0 feeding a new grabber whose pool has maxMemory
       (0: no limit), both sized to the camera's region of width x height pixels. */
    TestGrabber& openRig(unsigned int width = Width, unsigned int height = Height,
                         size_t maxMemory = 0) {
        tvxsim::board(0).setFreeRunning(true);
        tvxsim::camera(0).setReadoutTime(tvxsim::UnhurriedReadoutNs);
        // Set before the camera is armed and before the board gets the same size below, so that
        // camera, board and recorder agree on a frame.
        tvxsim::camera(0).setRoi(0, 0, static_cast<WORD>(width), static_cast<WORD>(height));
        _camera = std::make_unique<CTvx_cl_com>();
        EXPECT_EQ(0u, _camera->Open_Cam(0));
        EXPECT_EQ(0u, _camera->TVX_ArmCamera());
        EXPECT_EQ(0u, _camera->TVX_SetRecordingState(1));
        _grabber = std::make_unique<TestGrabber>(maxMemory);
        fg::GrabberBoard& board = _grabber->board();
        EXPECT_EQ(0, board.open(0));
        // Taken from the camera, so that both ends of the link use the same format.
        EXPECT_EQ(0, board.setDataFormat(tvxsim::camera(0).transferParameter().DataFormat));
        EXPECT_EQ(0, board.setFrameSize(fg::FrameSize{width, height}));
        // Four buffers make the ring: picture 5 is written where picture 1 was, which the
        // overwriting test counts on.
        EXPECT_EQ(0, board.allocateBuffers(4));
        return *_grabber;
    }

    void deliverTo(FrameRecorder& recorder) { recorder.attach(*_grabber); }

    /* One picture per external trigger (triggerPictures), a millisecond after it. */
    void triggerExternally() {
        tvxsim::board(0).setFreeRunning(false);
        tvxsim::camera(0).setReadoutTime(1000000);
        EXPECT_EQ(0u, _camera->TVX_SetDelayExposure(0, 100));
        EXPECT_EQ(0u, _camera->TVX_SetTriggerMode(2));
    }

    /* A counted acquisition of 5 pictures, stopped while the stalled callback has been handed
       picture 1 and not yet claimed it, and 2 to 5 are queued. */
    void stopWithFramesPending(FrameRecorder& recorder) {
        // Stalled before the start, so that picture 1 cannot slip through the callback.
        recorder.stall(true);
        _grabber->setContinues(false);
        ASSERT_EQ(0, _grabber->startAcquire(5));
        ASSERT_TRUE(recorder.waitStalled());
        // Of the 5 pictures one is with the callback, so 4 in the queue means that all have been
        // taken and the stop finds nothing left to fetch.
        ASSERT_TRUE(waitFor([&] { return _grabber->queuedFrames() == 4; }));
        EXPECT_EQ(0, _grabber->stopAcquire());
    }

    // Counts lines, not occurrences: a line with the text in it twice counts once.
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

    // Declared before the camera and the grabber, so it is destroyed after them and the simulator
    // is not reset under objects still using it.
    tvxsim::ResetGuard _sim;
    std::unique_ptr<CTvx_cl_com> _camera;
    std::unique_ptr<TestGrabber> _grabber;

  private:
    static void onLog(void* self, errlogSevEnum, const char* message) {
        GrabberTest* test = static_cast<GrabberTest*>(self);
        // Lines can come from the grabber's threads while the test reads the log.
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
        // Values below 10 are raised to 10 and values above 100000 are cut to it. The -1 shows
        // that a negative request is limited as well and does not turn into a huge unsigned size.
        size_t stored;
    } cases[] = {{5, 10}, {10, 10}, {50, 50}, {100000, 100000}, {200000, 100000}, {-1, 10}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.stored, grabber.setBufferSize(c.requested)) << c.requested;
        EXPECT_EQ(c.stored, grabber.getBufferSize()) << c.requested;
    }
}

TEST_F(GrabberTest, LogHookPrintsLevelOneVerbatimAndCutsLongText) {
    fg::GrabberBoardGS grabber;
    // The percent sign is in the argument, so it must not be taken for a format again on its way
    // to the log.
    grabber.writelog(1, nullptr, "%s", "load 100% done");
    grabber.writelog(2, nullptr, "dropped %d", 2);
    grabber.writelog(1, nullptr, "%s", std::string(300, 'x').c_str());
    const std::vector<std::string> lines = log();
    // Three calls but two lines: the one at level 2 is not logged.
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(0u, lines[0].find("TalvixGS [ERR] "));
    EXPECT_NE(std::string::npos, lines[0].find(" load 100% done\n"));
    /* The hook keeps 199 characters; the log line may cut them further, at 254, when the source
       path is long. */
    const size_t text = lines[1].find(std::string(10, 'x'));
    ASSERT_NE(std::string::npos, text);
    // Whichever limit comes first: text starting at column 80 can have 254 - 80 = 174 characters,
    // less than the hook's 199.
    const size_t kept = std::min<size_t>(199, 254 - text);
    EXPECT_EQ(std::string(kept, 'x'), lines[1].substr(text, kept));
    // Together with the line above, this shows that exactly kept characters are there and not one
    // more.
    EXPECT_EQ(std::string::npos, lines[1].find(std::string(kept + 1, 'x')));
}

/* The pictures each call of an operation asked for, in order. */
std::vector<long long> picturesAskedFor(const std::string& operation) {
    std::vector<long long> pictures;
    for (const tvxsim::Call& call : tvxsim::callLog()) {
        if (call.operation == operation) {
            // The picture number is the call's first argument; at() throws if a call was logged
            // without one.
            pictures.push_back(call.args.at(0));
        }
    }
    return pictures;
}

TEST_F(GrabberTest, CountedModeDeliversEachPictureOnceInOrderAndTellsItsEnd) {
    TestGrabber& grabber = openRig();
    FrameRecorder recorder;
    deliverTo(recorder);
    grabber.setContinues(false);
    ASSERT_EQ(0, grabber.startAcquire(3));
    ASSERT_TRUE(recorder.waitForEnd());
    EXPECT_EQ(0, grabber.stopAcquire());
    EXPECT_EQ((std::vector<int>{1, 2, 3}), recorder.pictures());
    EXPECT_EQ((std::vector<size_t>(3, FrameBytes)), recorder.sizes());
    // One end, told after the third frame.
    EXPECT_EQ(std::vector<size_t>{3}, recorder.ends());
    EXPECT_TRUE(recorder.allPixelsMatch());
    EXPECT_EQ(3u, tvxsim::counters(0).extracted);
    EXPECT_EQ(0u, grabber.getNumLostImages());
    /* Each picture is waited for until it comes; none after the third is asked for. */
    const std::vector<long long> waits = picturesAskedFor("Wait_For_Image");
    // Sorted but not necessarily without repeats, since a wait may be made again for the same
    // picture.
    EXPECT_TRUE(std::is_sorted(waits.begin(), waits.end()));
    EXPECT_EQ(3, waits.back());
}

TEST_F(GrabberTest, ExtractionUsesTheArmedFrameSize) {
    const unsigned int width = 640;
    const unsigned int height = 480;
    TestGrabber& grabber = openRig(width, height);
    FrameRecorder recorder(width, height);
    deliverTo(recorder);
    grabber.setContinues(false);
    ASSERT_EQ(0, grabber.startAcquire(2));
    ASSERT_TRUE(recorder.waitForEnd());
    EXPECT_EQ(0, grabber.stopAcquire());
    EXPECT_EQ((std::vector<int>{1, 2}), recorder.pictures());
    EXPECT_EQ((std::vector<size_t>(2, size_t(width) * height * 2)), recorder.sizes());
    EXPECT_TRUE(recorder.allPixelsMatch());
    // Puts the width and height of all extractions in one list, so two pictures must give exactly
    // 640, 480, 640, 480.
    EXPECT_EQ((std::vector<long long>{width, height, width, height}), [] {
        std::vector<long long> sizes;
        for (const tvxsim::Call& call : tvxsim::callLog()) {
            if (call.operation == "Extract_Image") {
                sizes.insert(sizes.end(), call.args.begin(), call.args.end());
            }
        }
        return sizes;
    }());
}

TEST_F(GrabberTest, FullQueueDropsOldestAndRestartNumbersFromOne) {
    TestGrabber& grabber = openRig();
    triggerExternally();
    FrameRecorder recorder;
    deliverTo(recorder);
    grabber.setBufferSize(10);
    // Before the start, so the first picture is certain to be held.
    recorder.stall(true);
    grabber.setContinues(false);
    ASSERT_EQ(0, grabber.startAcquire(16));
    /* Picture 1 is held by the stalled callback; 2..16 go through a queue of 10. */
    triggerPictures(1, 1);
    ASSERT_TRUE(recorder.waitStalled());
    triggerPictures(2, 16);
    // 15 pictures reach a queue of 10, so the 5 oldest, 2 to 6, are dropped.
    ASSERT_TRUE(waitFor([&] { return grabber.getNumLostImages() == 5; }));
    EXPECT_EQ(10u, grabber.queuedFrames());
    /* Dropped frames went back to the pool: it holds the queue, the stalled frame and at most
       one being taken. */
    EXPECT_LE(grabber.framePool().getNumBuffers(), 12);
    recorder.stall(false);
    // Picture 1 and the 10 left in the queue.
    ASSERT_TRUE(recorder.waitForCount(11));
    EXPECT_EQ((std::vector<int>{1, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}), recorder.pictures());
    EXPECT_TRUE(recorder.allPixelsMatch());
    EXPECT_EQ(0, grabber.stopAcquire());

    ASSERT_EQ(0, grabber.startAcquire(2));
    triggerPictures(1, 2);
    ASSERT_TRUE(recorder.waitForCount(13));
    // The new start sets the count of lost pictures back to 0; the 5 above belonged to the first
    // run.
    EXPECT_EQ(0u, grabber.getNumLostImages());
    const std::vector<int> pictures = recorder.pictures();
    // Skips the 11 frames of the first run; what follows must be numbered from 1 again.
    EXPECT_EQ((std::vector<int>{1, 2}), std::vector<int>(pictures.begin() + 11, pictures.end()));
}

TEST_F(GrabberTest, StartPreparesTheArraysOfAFullRateAcquisition) {
    /* While the callback holds the frame it published and the one it is handed, picture 3 is
       copied into a third array: one the start made ready, not new memory, whose first copy
       takes several times as long while the camera writes on into the board's ring. The frame
       the callback still keeps at the next start is one of the three. */
    TestGrabber& grabber = openRig();
    triggerExternally();
    FrameRecorder recorder;
    recorder.keepEachFrameUntilTheNext();
    deliverTo(recorder);
    ASSERT_EQ(0, grabber.startAcquire());
    const int prepared = grabber.framePool().getNumBuffers();
    // One array for the kept frame, one for the frame in the callback and one for the next
    // picture. All three are still free here.
    EXPECT_EQ(3, prepared);
    EXPECT_EQ(prepared, grabber.framePool().getNumFree());
    triggerPictures(1, 1);
    ASSERT_TRUE(recorder.waitForCount(1));
    // Set once frame 1 has been recorded and kept, so frame 2 is the one held and frame 3 the one
    // that needs the third array.
    recorder.stall(true);
    triggerPictures(2, 2);
    ASSERT_TRUE(recorder.waitStalled());
    triggerPictures(3, 3);
    ASSERT_TRUE(waitFor([&] { return grabber.queuedFrames() == 1; }));
    // No array was added, so picture 3 went into one of those prepared.
    EXPECT_EQ(prepared, grabber.framePool().getNumBuffers());
    recorder.stall(false);
    ASSERT_TRUE(recorder.waitForCount(3));
    EXPECT_TRUE(recorder.allPixelsMatch());
    EXPECT_EQ(0, grabber.stopAcquire());

    ASSERT_EQ(0, grabber.startAcquire());
    EXPECT_EQ(prepared, grabber.framePool().getNumBuffers());
    // Frame 3 is still kept by the recording, so one of the three arrays is in use and the start
    // makes no fourth.
    EXPECT_EQ(prepared - 1, grabber.framePool().getNumFree());
    EXPECT_EQ(0, grabber.stopAcquire());
    // Given back before the grabber and its pool go at the end of the test.
    recorder.releaseKeptFrame();
}

TEST_F(GrabberTest, FramesQueuedAtStopAreStillDelivered) {
    TestGrabber& grabber = openRig();
    FrameRecorder recorder;
    deliverTo(recorder);
    stopWithFramesPending(recorder);
    recorder.stall(false);
    // The stop leaves the queue alone: the 4 waiting frames follow picture 1 once the callback
    // goes on.
    ASSERT_TRUE(recorder.waitForCount(5));
    ASSERT_TRUE(waitFor([&] { return grabber.queuedFrames() == 0; }));
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5}), recorder.pictures());
}

TEST_F(GrabberTest, PicturesThatCannotBeCopiedAreCountedLostAndLoggedOnce) {
    // For each call that can fail on the way to a copy, the text expected in the log. The texts
    // differ, so lines left by an earlier case are not counted for a later one.
    const struct {
        const char* operation;
        const char* logged;
    } cases[] = {
        {"Check_DMA_Length", "grab_single Check_DMA_Length error 0x80000204"},
        {"Get_Framebuffer_adr", "grab_single Get_Framebuffer_adr error 0x80000204"},
        {"Extract_Image", "Extract_Image error 0x80000204; picture 1 and any further"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        tvxsim::reset();
        TestGrabber& grabber = openRig();
        FrameRecorder recorder;
        deliverTo(recorder);
        // Set after the rig is open. Two failures lose pictures 1 and 2, and picture 3 gets
        // through.
        tvxsim::failCall(c.operation, tvxsim::ErrDmaLength, 2);
        grabber.setContinues(false);
        ASSERT_EQ(0, grabber.startAcquire(3));
        ASSERT_TRUE(recorder.waitForEnd());
        EXPECT_EQ(0, grabber.stopAcquire());
        EXPECT_EQ(std::vector<int>{3}, recorder.pictures());
        EXPECT_EQ(2u, grabber.getNumLostImages());
        // Two pictures are lost but one line is logged: a run of equal failures is told once.
        EXPECT_EQ(1, countLog(c.logged));
        // The grabber goes while its recorder and the simulator's state are still there, before
        // the next case resets the simulator.
        _grabber.reset();
        _camera.reset();
    }
}

TEST_F(GrabberTest, PictureOverwrittenWhileItIsExtractedIsCountedLost) {
    TestGrabber& grabber = openRig();
    triggerExternally();
    FrameRecorder recorder;
    deliverTo(recorder);
    grabber.overwriteDuringNextExtraction();
    grabber.setContinues(false);
    ASSERT_EQ(0, grabber.startAcquire(8));
    /* Picture 1's extraction triggers 2 to 5, and 5 goes where 1 was. */
    triggerPictures(1, 1);
    // Picture 1 counts as extracted too, since its copy was made. The wait keeps pictures 6 to 8
    // from being triggered while the ring is still being worked off.
    ASSERT_TRUE(waitFor([] { return tvxsim::counters(0).extracted == 5; }));
    triggerPictures(6, 8);
    ASSERT_TRUE(recorder.waitForEnd());
    EXPECT_EQ(0, grabber.stopAcquire());
    // Picture 1 is missing although its pixels were copied correctly: a copy whose buffer has been
    // written over in the meantime is not delivered.
    EXPECT_EQ((std::vector<int>{2, 3, 4, 5, 6, 7, 8}), recorder.pictures());
    EXPECT_EQ(1u, grabber.getNumLostImages());
    EXPECT_TRUE(recorder.allPixelsMatch());
    EXPECT_EQ(1, countLog("Picture 1 was overwritten while it was extracted"));
}

TEST_F(GrabberTest, CountedAcquisitionWhoseLastPictureIsLostStillEnds) {
    TestGrabber& grabber = openRig();
    FrameRecorder recorder;
    deliverTo(recorder);
    tvxsim::failCall("Check_DMA_Length", tvxsim::ErrDmaLength, 1);
    grabber.setContinues(false);
    ASSERT_EQ(0, grabber.startAcquire(1));
    ASSERT_TRUE(recorder.waitForEnd());
    EXPECT_EQ(0, grabber.stopAcquire());
    EXPECT_TRUE(recorder.pictures().empty());
    // The end is told even though no frame went before it; without that a client would wait for it
    // for ever.
    EXPECT_EQ(std::vector<size_t>{0}, recorder.ends());
    EXPECT_EQ(1u, grabber.getNumLostImages());
}

TEST_F(GrabberTest, StopEndsTheAcquisitionThreadsPassBeforeItReturns) {
    TestGrabber& grabber = openRig();
    FrameRecorder recorder;
    deliverTo(recorder);
    ASSERT_EQ(0, grabber.startAcquire());
    ASSERT_TRUE(recorder.waitForCount(3));
    EXPECT_EQ(0, grabber.stopAcquire());
    /* The thread is parked now: at most the pass that was running asked for a picture after
       the board stopped. */
    const std::vector<tvxsim::Call> calls = tvxsim::callLog();
    // Looks at the calls made from the board's stop on. One further wait is allowed, for a pass
    // already under way; more would mean that the thread kept running.
    auto stop = std::find_if(calls.begin(), calls.end(), [](const tvxsim::Call& call) {
        return call.operation == "Stop_Aquire";
    });
    ASSERT_NE(calls.end(), stop);
    EXPECT_LE(
        std::count_if(stop, calls.end(),
                      [](const tvxsim::Call& call) { return call.operation == "Wait_For_Image"; }),
        1);
}

TEST_F(GrabberTest, StartDropsWhatThePreviousAcquisitionLeftAndCountsIt) {
    TestGrabber& grabber = openRig();
    FrameRecorder recorder;
    deliverTo(recorder);
    stopWithFramesPending(recorder);
    // The 4 queued frames and the one handed to the callback but not yet claimed.
    EXPECT_EQ(5u, grabber.discardPendingFrames());
    EXPECT_EQ(5u, grabber.getNumLostImages());
    EXPECT_EQ(0u, grabber.queuedFrames());
    recorder.stall(false);
    ASSERT_TRUE(recorder.waitForCount(1));
    // The callback asks after the discard, so its claim is refused, and it can tell that the frame
    // no longer counts as delivered.
    EXPECT_EQ(std::vector<bool>{false}, recorder.claims());

    ASSERT_EQ(0, grabber.startAcquire(2));
    EXPECT_EQ(0u, grabber.getNumLostImages());
    ASSERT_TRUE(recorder.waitForEnd());
    // The first 1 is the discarded frame, which the recording notes whether or not its claim
    // succeeded. The new run adds 1 and 2.
    EXPECT_EQ((std::vector<int>{1, 1, 2}), recorder.pictures());
    // One refused claim, then two frames and the end of the second acquisition.
    EXPECT_EQ((std::vector<bool>{false, true, true, true}), recorder.claims());
    EXPECT_EQ(0u, grabber.discardPendingFrames());
}

TEST_F(GrabberTest, PicturesWithoutABufferAreDroppedCountedAndLoggedOnce) {
    TestGrabber& grabber = openRig();
    FrameRecorder recorder;
    deliverTo(recorder);
    // Pictures 1 and 2 get no array; 3 and 4 are delivered as usual.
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

TEST_F(GrabberTest, PicturesThePoolHasNoRoomForAreLostWithoutAnAllocationPerPicture) {
    // Room for exactly two frames, so the third picture finds the pool full as long as neither is
    // given back.
    TestGrabber& grabber = openRig(Width, Height, 2 * FrameBytes);
    std::vector<std::string> poolLines;
    errlogAddListener(collectPoolLine, &poolLines);
    FrameRecorder recorder;
    deliverTo(recorder);
    recorder.stall(true);
    grabber.setContinues(false);
    ASSERT_EQ(0, grabber.startAcquire(6));
    /* Picture 1 is in the callback and 2 is queued: the pool is full for 3 to 6. */
    ASSERT_TRUE(recorder.waitStalled());
    // All four pictures without room have to be lost before the stall ends; a frame released
    // earlier would make room for one of them.
    ASSERT_TRUE(waitFor([&] { return grabber.getNumLostImages() == 4; }));
    recorder.stall(false);
    ASSERT_TRUE(recorder.waitForEnd());
    EXPECT_EQ(0, grabber.stopAcquire());
    // The log is written by a thread of its own. Flushing brings all lines to the listener before
    // it is removed and the list is read.
    errlogFlush();
    errlogRemoveListeners(collectPoolLine, &poolLines);
    EXPECT_EQ((std::vector<int>{1, 2}), recorder.pictures());
    EXPECT_EQ(1, countLog("Can't allocate a frame buffer; picture 3 and any further"));
    // front() is evaluated only when the check fails, and then the list has at least one line.
    EXPECT_TRUE(poolLines.empty()) << poolLines.front();
    // Every array is free again, so losing pictures has not left one reserved.
    EXPECT_EQ(grabber.framePool().getNumBuffers(), grabber.framePool().getNumFree());
}

TEST_F(GrabberTest, StartFailuresLeaveTheGrabberStopped) {
    tvxsim::board(0).setBufManagerFlag(0x8);
    TestGrabber& grabber = openRig();
    FrameRecorder recorder;
    deliverTo(recorder);
    // The code does not fit in a positive int, so it comes back negative and has to be compared
    // after the same cast.
    EXPECT_EQ(static_cast<int>(0xA0332001), grabber.startAcquire());
    EXPECT_EQ(1, countLog("Buf_manager_flag  0x8 not supported"));
    EXPECT_EQ(1, countLog("Error getting dma."));
    // The start gives up before the board is told to acquire.
    EXPECT_EQ(0u, tvxsim::countCalls("Start_Aquire"));

    tvxsim::board(0).setBufManagerFlag(0x4);
    // The board is opened again after the flag has changed, and only then can the start get as far
    // as Start_Aquire.
    ASSERT_EQ(0, grabber.board().open(0));
    tvxsim::failCall("Start_Aquire", tvxsim::ErrOutOfRange, 1);
    EXPECT_EQ(static_cast<int>(tvxsim::ErrOutOfRange), grabber.startAcquire());
    EXPECT_EQ(1, countLog("Start_Aquire error 0x80000104"));
    EXPECT_FALSE(tvxsim::board(0).isAcquiring());
    // Neither failed start set the acquisition thread to waiting for pictures.
    EXPECT_EQ(0u, tvxsim::countCalls("Wait_For_Image"));
    EXPECT_TRUE(recorder.pictures().empty());
}

TEST_F(GrabberTest, WithoutCallbackFramesStayQueuedAndAreReleasedAtShutdown) {
    TestGrabber& grabber = openRig();
    grabber.setContinues(false);
    ASSERT_EQ(0, grabber.startAcquire(3));
    // With no callback registered nothing takes the frames out, so all three stay queued.
    ASSERT_TRUE(waitFor([&] { return grabber.queuedFrames() == 3; }));
    grabber.shutdown();
    EXPECT_EQ(0u, grabber.queuedFrames());
    // As many arrays free as the pool has made: the shutdown released each queued frame.
    EXPECT_EQ(grabber.framePool().getNumBuffers(), grabber.framePool().getNumFree());
}

}  // namespace
