/* What the plug-ins receive with each frame: the time, the driver's attributes, and nothing at
   all while array callbacks are off. */

#include <gtest/gtest.h>

#include <vector>

#include "NDArraySink.h"
#include "driverFixture.h"
#include "tvxSim.h"

namespace {

using drivertest::DriverTest;
using drivertest::waitFor;

class PublishedArraysTest : public DriverTest {
  protected:
    void SetUp() override {
        DriverTest::SetUp();
        tvxsim::board(0).setFreeRunning(true);
        start();
        driver().stopMonitoring();
    }
    /* A multiple acquisition of `images` frames, run to its end. */
    void acquire(int images) {
        ASSERT_EQ(asynSuccess, write("IMAGE_MODE", ADImageMultiple));
        ASSERT_EQ(asynSuccess, write("NIMAGES", images));
        ASSERT_EQ(asynSuccess, write("ACQUIRE", 1));
        ASSERT_TRUE(waitFor([&] { return status() == ADStatusIdle; }));
    }
    static std::vector<int> uniqueIds(const std::vector<NDArraySink::Frame>& frames) {
        std::vector<int> ids;
        for (const NDArraySink::Frame& frame : frames) {
            ids.push_back(frame.uniqueId);
        }
        return ids;
    }
};

TEST_F(PublishedArraysTest, FramesCarryTheTimeAndTheDriversAttributes) {
    NDArraySink sink(&driver());
    driver().lock();
    driver().pAttributeList->add("Camera", "camera name", NDAttrString,
                                 const_cast<char*>("TVX test head"));
    driver().unlock();
    epicsTimeStamp before{};
    epicsTimeGetCurrent(&before);

    acquire(3);
    ASSERT_TRUE(sink.waitForCount(3, 20));

    const std::vector<NDArraySink::Frame> frames = sink.frames();
    double previous = before.secPastEpoch + before.nsec / 1e9;
    for (const NDArraySink::Frame& frame : frames) {
        SCOPED_TRACE(frame.uniqueId);
        EXPECT_DOUBLE_EQ(frame.epicsTS.secPastEpoch + frame.epicsTS.nsec / 1e9, frame.timeStamp);
        EXPECT_GE(frame.timeStamp, previous);
        previous = frame.timeStamp;
        EXPECT_EQ("TVX test head", frame.attributes.at("Camera"));
    }
    const NDArraySink::Frame& last = frames.back();
    EXPECT_EQ(3, intParam("UNIQUE_ID"));
    EXPECT_EQ(last.timeStamp, doubleParam("TIME_STAMP"));
    EXPECT_EQ(static_cast<int>(last.epicsTS.secPastEpoch), intParam("EPICS_TS_SEC"));
    EXPECT_EQ(static_cast<int>(last.epicsTS.nsec), intParam("EPICS_TS_NSEC"));
}

TEST_F(PublishedArraysTest, WithArrayCallbacksOffFramesAreCountedButNotDelivered) {
    NDArraySink sink(&driver());
    ASSERT_EQ(asynSuccess, write("ARRAY_CALLBACKS", 0));
    acquire(3);
    EXPECT_EQ(3, intParam("ARRAY_COUNTER"));
    EXPECT_EQ(3, intParam("NIMAGES_COUNTER"));
    EXPECT_EQ(3, intParam("UNIQUE_ID"));
    EXPECT_EQ(0u, sink.count());

    ASSERT_EQ(asynSuccess, write("ARRAY_CALLBACKS", 1));
    acquire(2);
    ASSERT_TRUE(sink.waitForCount(2, 20));
    EXPECT_EQ(5, intParam("ARRAY_COUNTER"));
    EXPECT_EQ(2, intParam("NIMAGES_COUNTER"));
    EXPECT_EQ((std::vector<int>{4, 5}), uniqueIds(sink.frames()));
}

TEST_F(PublishedArraysTest, EveryFrameHasItsOwnIdAndArrayCounterCountsFromTheValueWritten) {
    NDArraySink sink(&driver());
    for (int run = 0; run < 3; ++run) {
        acquire(1);
    }
    ASSERT_TRUE(sink.waitForCount(3, 20));
    EXPECT_EQ((std::vector<int>{1, 2, 3}), uniqueIds(sink.frames()));
    EXPECT_EQ(3, intParam("ARRAY_COUNTER"));
    EXPECT_EQ(1, intParam("NIMAGES_COUNTER"));

    ASSERT_EQ(asynSuccess, write("ARRAY_COUNTER", 100));
    acquire(2);
    ASSERT_TRUE(sink.waitForCount(5, 20));
    EXPECT_EQ(102, intParam("ARRAY_COUNTER"));
    EXPECT_EQ(2, intParam("NIMAGES_COUNTER"));
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5}), uniqueIds(sink.frames()));
    EXPECT_EQ(5, intParam("UNIQUE_ID"));
}

TEST_F(PublishedArraysTest, WholeFramesArePublishedAsTakenOthersConvertedOnce) {
    NDArraySink sink(&driver());
    acquire(1);
    /* The frame the grabber filled is what the plug-ins received and what the driver keeps: the
       pool holds only the three frame arrays the grabber prepares at the start. */
    EXPECT_EQ(3, driver().pNDArrayPool->getNumBuffers());
    NDArray* frame = driver().pArrays[0];
    ASSERT_NE(nullptr, frame);
    /* The grabber lets its reference go once the frame has left the driver. */
    EXPECT_TRUE(waitFor([&] { return frame->getReferenceCount() == 1; }));
    EXPECT_EQ(NDUInt16, frame->dataType);
    EXPECT_EQ(2560u, frame->dims[0].size);
    EXPECT_EQ(2160u, frame->dims[1].size);

    ASSERT_EQ(asynSuccess, write("SIZE_X", 100));
    acquire(1);
    /* Two frames again, and the one conversion of a frame that is published. */
    EXPECT_EQ(3, driver().pNDArrayPool->getNumBuffers());
    ASSERT_NE(nullptr, driver().pArrays[0]);
    EXPECT_EQ(100u, driver().pArrays[0]->dims[0].size);
    EXPECT_EQ(2u, sink.count());
}

}  // namespace
