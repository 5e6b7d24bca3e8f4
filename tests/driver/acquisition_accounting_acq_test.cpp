/* Every picture an acquisition takes is published or counted lost, counted acquisitions end
   when all their pictures are accounted for, and a frame belongs to the acquisition that took
   it. */

#include <gtest/gtest.h>

#include <stdint.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "NDArraySink.h"
#include "driverFixture.h"
#include "tvxSim.h"

namespace {

using drivertest::DriverOptions;
using drivertest::StallRelease;
using drivertest::stamps;
using drivertest::triggerPictures;
using drivertest::waitFor;

const uint32_t Width = 2560;
const uint32_t Height = 2160;
// Two bytes per pixel give 2560 * 2160 * 2 = 11,059,200 bytes. The cast comes first so that the
// whole product is computed as size_t.
const size_t FrameBytes = size_t(Width) * Height * 2;

/* The values a parameter was published with, and the driver state at each publication. */
class PublishedValues {
  public:
    PublishedValues(drivertest::TestDriver& driver, int index, int statusIndex)
        : _driver(driver), _index(index), _statusIndex(statusIndex) {
        // Registration waits for the constructor body, when the mutex and both vectors already
        // exist, because the callback may use them as soon as it is registered. The callback holds
        // this object's address, so the object must stay in place and be destroyed before the
        // driver.
        _handle = asynTest::addParamListener(&driver, [this](const asynTest::ParamValue& v) {
            if (v.index != _index) {
                return;
            }
            // The state stays -1 if the driver can't supply it. It is read before the mutex is
            // taken, so the lock isn't held during a call into the driver. Both vectors grow
            // together, which keeps a value and its state at the same index.
            epicsInt32 state = -1;
            _driver.getIntegerParam(0, _statusIndex, &state);
            std::lock_guard<std::mutex> guard(_mutex);
            _values.push_back(v.ival);
            _states.push_back(state);
        });
    }
    ~PublishedValues() { asynTest::removeParamListener(&_driver, _handle); }

    std::vector<int> values() {
        std::lock_guard<std::mutex> guard(_mutex);
        return _values;
    }
    /* The driver state when the value was first published. */
    int stateAt(int value) {
        // Only the first match counts: with values 0, 4, 4 the state at index 1 is returned for 4.
        // A value that was never published gives -1, which matches no expected state.
        std::lock_guard<std::mutex> guard(_mutex);
        for (size_t i = 0; i < _values.size(); ++i) {
            if (_values[i] == value) {
                return _states[i];
            }
        }
        return -1;
    }

  private:
    drivertest::TestDriver& _driver;
    const int _index;
    const int _statusIndex;
    int _handle;
    std::mutex _mutex;
    std::vector<int> _values;
    std::vector<int> _states;
};

class AccountingTest : public drivertest::AcquisitionTest {
  protected:
    /* Fires a trigger for each of the pictures `first` to `last`, each once the one before has
       been published or lost. */
    void takePictures(size_t first, size_t last, NDArraySink& sink) {
        // The number n is a running total for the sink and the lost count together, so both must
        // start at zero and `first` must follow the pictures already accounted for. Waiting after
        // each trigger keeps pictures from piling up in the queue. A failed ASSERT leaves only
        // this helper; the calling test goes on.
        for (size_t n = first; n <= last; ++n) {
            ASSERT_TRUE(waitFor([] { return tvxsim::camera(0).fireExternalTrigger(); }));
            ASSERT_TRUE(
                waitFor([&] { return sink.count() + driver()._grabber.getNumLostImages() >= n; }));
        }
    }
    void startCounted(int images) {
        // Mode and count are set before ACQUIRE so that they are in place when the run starts.
        setParam("IMAGE_MODE", ADImageMultiple);
        setParam("NIMAGES", images);
        ASSERT_EQ(asynSuccess, write("ACQUIRE", 1));
    }
    /* Each frame kept by the sink carries the next uniqueId from 1. */
    static void expectUniqueIdsFromOne(const std::vector<NDArraySink::Frame>& frames) {
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(static_cast<int>(i + 1), frames[i].uniqueId) << "frame " << i;
        }
    }
};

TEST_F(AccountingTest, CountedRunWithAFullQueueEndsAndPublishesItsLossesWhileItRuns) {
    startDriver();
    triggerExternally();
    ASSERT_EQ(asynSuccess, write("TVXCAM_MAX_INTERNAL_BUFFER", 10));
    NDArraySink sink(&driver(), 0, 20);
    setRegion(0, 0, 3, 1);
    PublishedValues lost(driver(), paramId("TVXCAM_NUM_LOST_IMAGES"), paramId("STATUS"));
    // Being declared after the sink, this is destroyed before it, so it never refers to a dead
    // sink, even when an ASSERT returns early.
    StallRelease release{sink};
    sink.stall(true);
    startCounted(15);
    /* Picture 1 is in the plug-in; 2 to 15 go through a queue of 10. */
    triggerPictures(1, 1);
    // Picture 1 must have reached the plug-in before the others are triggered. Still in the queue,
    // it would take one of the ten places and change which pictures are lost.
    ASSERT_TRUE(sink.waitStalled(20));
    triggerPictures(2, 15);
    // Of the 14 pictures after the first, 10 fit in the queue and 4 are lost. The oldest go, so 2
    // to 5 are missing from the stamps below and 1 + 10 = 11 are published.
    ASSERT_TRUE(waitFor([&] { return driver()._grabber.getNumLostImages() == 4; }));
    sink.stall(false);
    ASSERT_TRUE(waitIdle());
    ASSERT_TRUE(sink.waitForCount(11, 20));
    EXPECT_EQ(11, intParam("ARRAY_COUNTER"));
    EXPECT_EQ(4, intParam("TVXCAM_NUM_LOST_IMAGES"));
    // The fourth loss has to be published while the driver is still acquiring, not just in a final
    // update when the run ends.
    EXPECT_EQ(ADStatusAcquire, lost.stateAt(4));
    EXPECT_EQ(0, driver()._imagesRemaining);
    EXPECT_EQ((std::vector<uint32_t>{1, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}),
              stamps(sink.frames()));
    // Lost pictures leave gaps in the stamps but not in uniqueId: stamps 1, 6, 7 carry ids 1, 2,
    // 3.
    expectUniqueIdsFromOne(sink.frames());
}

TEST_F(AccountingTest, CountedRunEndsWhenPicturesCannotBeCopied) {
    for (const char* operation : {"Check_DMA_Length", "Get_Framebuffer_adr", "Extract_Image"}) {
        SCOPED_TRACE(operation);
        startDriver();
        triggerExternally();
        NDArraySink sink(&driver(), 0, 20);
        setRegion(0, 0, 3, 1);
        // The first three calls fail, so pictures 1 to 3 are lost and the stamps start at 4. The
        // run must still end, with 13 published + 3 lost = 16.
        tvxsim::failCall(operation, tvxsim::ErrOverwritten, 3);
        startCounted(16);
        takePictures(1, 16, sink);
        ASSERT_TRUE(waitIdle());
        ASSERT_TRUE(sink.waitForCount(13, 20));
        EXPECT_EQ(16u, tvxsim::counters(0).produced);
        EXPECT_EQ(13u, tvxsim::counters(0).extracted);
        EXPECT_EQ(13, intParam("ARRAY_COUNTER"));
        EXPECT_EQ(3, intParam("TVXCAM_NUM_LOST_IMAGES"));
        EXPECT_EQ((std::vector<uint32_t>{4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}),
                  stamps(sink.frames()));
        expectUniqueIdsFromOne(sink.frames());
    }
    // Three extractions fail in the last pass, yet one log line is expected for them.
    EXPECT_EQ(1, countLog("Extract_Image error"));
}

TEST_F(AccountingTest, SingleRunWhoseOnlyPictureIsLostEnds) {
    startDriver();
    NDArraySink sink(&driver());
    // The one failure hits the run's only picture, so the run has to end on a loss, with nothing
    // published.
    tvxsim::failCall("Check_DMA_Length", tvxsim::ErrDmaLength, 1);
    setParam("IMAGE_MODE", ADImageSingle);
    ASSERT_EQ(asynSuccess, write("ACQUIRE", 1));
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(1, intParam("TVXCAM_NUM_LOST_IMAGES"));
    EXPECT_EQ(0, intParam("ARRAY_COUNTER"));
    EXPECT_EQ(0, intParam("ACQUIRE"));
    EXPECT_EQ(0u, sink.count());
}

TEST_F(AccountingTest, FramesThePoolCannotHoldAreCountedLostAndTheRunEnds) {
    DriverOptions options;
    // The pool has room for three full frames, fewer than the five requested, while the holder is
    // attached to the array data.
    options.maxMemory = 3 * FrameBytes;
    startDriver(options);
    NDArraySink sink(&driver());
    drivertest::HoldingPlugin holder(driver(), paramId("ARRAY_DATA"));
    startCounted(5);
    ASSERT_TRUE(waitIdle());
    const int published = intParam("ARRAY_COUNTER");
    EXPECT_GE(published, 1);
    // The split between published and lost isn't fixed; only the sum must be 5, with at least one
    // published.
    EXPECT_EQ(5, published + intParam("TVXCAM_NUM_LOST_IMAGES"));
    EXPECT_EQ(static_cast<size_t>(published), sink.count());
    expectUniqueIdsFromOne(sink.frames());
}

TEST_F(AccountingTest, RestartDropsTheFramesOfTheStoppedRunAndCountsThemInIt) {
    startDriver();
    triggerExternally();
    NDArraySink sink(&driver(), 0, 20);
    setRegion(0, 0, 3, 1);
    setParam("IMAGE_MODE", ADImageContinuous);
    PublishedValues lost(driver(), paramId("TVXCAM_NUM_LOST_IMAGES"), paramId("STATUS"));
    StallRelease release{sink};
    sink.stall(true);
    ASSERT_EQ(asynSuccess, write("ACQUIRE", 1));
    triggerPictures(1, 4);
    /* Picture 1 is in the plug-in, 2 to 4 are queued. */
    ASSERT_TRUE(sink.waitStalled(20));
    ASSERT_EQ(asynSuccess, write("ACQUIRE", 0));

    // The new run starts while the plug-in is still stalled on the old picture 1. Pictures 2 to 4
    // are therefore still queued, and these are the three frames the log line reports.
    startCounted(2);
    EXPECT_EQ(1, countLog("3 frames of the previous acquisition were still waiting"));
    const std::vector<int> lostValues = lost.values();
    // The old run's loss of 3 must be published exactly once, before the count returns to 0 for
    // the new run.
    EXPECT_EQ(1, std::count(lostValues.begin(), lostValues.end(), 3));
    EXPECT_EQ(0, intParam("TVXCAM_NUM_LOST_IMAGES"));
    sink.stall(false);
    for (uint64_t n = 1; n <= 2; ++n) {
        ASSERT_TRUE(waitFor([] { return tvxsim::camera(0).fireExternalTrigger(); }));
        // The old picture 1 is delivered too, so the sink holds one frame more than the new run
        // has taken: 2 after its first picture and 3 after its second.
        ASSERT_TRUE(sink.waitForCount(n + 1, 20));
        if (n == 1) {
            /* Picture 1 of the old run has left the plug-in without ending the new run. */
            EXPECT_EQ(ADStatusAcquire, status());
            EXPECT_EQ(1, intParam("NIMAGES_COUNTER"));
        }
    }
    ASSERT_TRUE(waitIdle());
    const std::vector<NDArraySink::Frame> frames = sink.frames();
    // Stamps start again at 1 with the new acquisition, while uniqueId and ARRAY_COUNTER run on to
    // 3 across both. NIMAGES_COUNTER counts only the new run's two pictures.
    EXPECT_EQ((std::vector<uint32_t>{1, 1, 2}), stamps(frames));
    expectUniqueIdsFromOne(frames);
    EXPECT_EQ(3, intParam("ARRAY_COUNTER"));
    EXPECT_EQ(2, intParam("NIMAGES_COUNTER"));
    EXPECT_EQ(0, intParam("TVXCAM_NUM_LOST_IMAGES"));
}

}  // namespace
