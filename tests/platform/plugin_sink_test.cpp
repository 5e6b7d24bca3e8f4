/*
 * Checks a sink that attaches to a driver port's array callbacks and records what passes through.
 * Frames come from a test detector or from several threads at once, and the tests read them back
 * through count, frames and waitForCount. Pixel data is kept just for a chosen number of recent
 * frames, while the descriptions of older ones remain. A stalled sink blocks the thread that
 * delivers the frame, so those tests publish from a second thread and must release the sink before
 * joining it.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <string>
#include <thread>

#include "NDArraySink.h"
#include "addriver_test_detector.h"

namespace {

constexpr double deadline = 20.0;

TEST(NDArraySink, RecordsEveryFrameInOrderAndHoldsNoReference) {
    TestDetector detector("SINKDET1");
    NDArraySink sink(&detector);
    epicsInt16 temperature = -5;
    detector.attributes()->add("Temp", "", NDAttrInt16, &temperature);
    detector.attributes()->add("Model", "", NDAttrString, const_cast<char*>("GS"));
    ASSERT_TRUE(detector.publish(4, 3, NDUInt16, 7));
    ASSERT_TRUE(detector.publish(5, 2, NDFloat32, 8));
    ASSERT_EQ(2u, sink.count());
    // The one reference left is the detector's own, so the sink kept none.
    EXPECT_EQ(1, detector.published()->getReferenceCount());

    const std::vector<NDArraySink::Frame> frames = sink.frames();
    ASSERT_EQ(2u, frames.size());
    EXPECT_EQ(7, frames[0].uniqueId);
    EXPECT_EQ(NDUInt16, frames[0].dataType);
    EXPECT_EQ(2, frames[0].ndims);
    EXPECT_EQ(4u, frames[0].dims[0]);
    EXPECT_EQ(3u, frames[0].dims[1]);
    EXPECT_EQ(0u, frames[0].dims[2]);
    EXPECT_NE(0u, frames[0].epicsTS.secPastEpoch);
    // The floating-point time is the EPICS time in seconds plus nanoseconds divided by 1e9.
    EXPECT_DOUBLE_EQ(frames[0].epicsTS.secPastEpoch + frames[0].epicsTS.nsec / 1e9,
                     frames[0].timeStamp);
    // Attribute values are recorded as text, so the 16-bit -5 becomes "-5". The map sorts by name,
    // which makes the order of adding irrelevant.
    EXPECT_EQ((std::map<std::string, std::string>{{"Model", "GS"}, {"Temp", "-5"}}),
              frames[0].attributes);
    EXPECT_EQ(8, frames[1].uniqueId);
    EXPECT_EQ(NDFloat32, frames[1].dataType);
    // A sink built without a data count records frames without their pixels.
    EXPECT_TRUE(frames[1].data.empty());

    sink.clear();
    EXPECT_EQ(0u, sink.count());
    EXPECT_FALSE(sink.waitForCount(1, 0.01));
}

TEST(NDArraySink, KeepsDataOfTheMostRecentFramesOnly) {
    TestDetector detector("SINKDET2");
    // The last argument is how many recent frames keep their pixels. Of five frames, indexes 0 to
    // 2 lose theirs and 3 and 4 keep 6 pixels of 2 bytes, 12 bytes each.
    NDArraySink sink(&detector, 0, 2);
    for (int id = 1; id <= 5; ++id) {
        ASSERT_TRUE(detector.publish(3, 2, NDUInt16, id));
    }
    const std::vector<NDArraySink::Frame> frames = sink.frames();
    ASSERT_EQ(5u, frames.size());
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(frames[i].data.empty()) << i;
    }
    for (size_t i = 3; i < 5; ++i) {
        ASSERT_EQ(6 * sizeof(epicsUInt16), frames[i].data.size());
        epicsUInt16 pixels[6];
        memcpy(pixels, frames[i].data.data(), sizeof(pixels));
        for (size_t p = 0; p < 6; ++p) {
            // The expected pixels depend on the frame's id, so data stored with the wrong frame
            // would not match.
            EXPECT_EQ(testPixel<epicsUInt16>(p, frames[i].uniqueId), pixels[p]);
        }
    }
}

TEST(NDArraySink, ListensOnItsAddressOnly) {
    TestDetector detector("SINKDET3", 2);
    NDArraySink sink(&detector, 1);
    // The last argument of publish is the address. The sink listens on address 1, so the frame
    // sent to address 0 must not be counted.
    ASSERT_TRUE(detector.publish(2, 2, NDUInt8, 1, 0));
    ASSERT_TRUE(detector.publish(2, 2, NDUInt8, 2, 1));
    ASSERT_EQ(1u, sink.count());
    EXPECT_EQ(2, sink.frames()[0].uniqueId);
}

TEST(NDArraySink, StallBlocksTheDriverThreadUntilReleased) {
    TestDetector detector("SINKDET4");
    NDArraySink sink(&detector);
    sink.stall(true);
    // Publishing needs its own thread: the stall blocks the publisher, and on the test's thread
    // nothing would be left to release it.
    std::thread driverThread([&] { detector.publish(2, 2, NDUInt16, 1); });
    ASSERT_TRUE(sink.waitStalled(deadline));
    // A stalled frame is not counted until the stall ends.
    EXPECT_EQ(0u, sink.count());
    sink.stall(false);
    EXPECT_TRUE(sink.waitForCount(1, deadline));
    driverThread.join();
    EXPECT_FALSE(sink.waitStalled(0.01));
}

TEST(NDArraySink, DestructionReleasesAStalledCallbackAndDetaches) {
    TestDetector detector("SINKDET5");
    auto sink = std::make_unique<NDArraySink>(&detector);
    sink->stall(true);
    std::thread driverThread([&] { detector.publish(2, 2, NDUInt16, 1); });
    ASSERT_TRUE(sink->waitStalled(deadline));
    // The callback is still blocked inside the sink here. Destruction has to let it go, or the
    // join below would hang.
    sink.reset();
    driverThread.join();

    // Shows that the port still delivers frames after the first sink has gone, and that a new sink
    // starts from zero.
    NDArraySink later(&detector);
    ASSERT_TRUE(detector.publish(2, 2, NDUInt16, 2));
    ASSERT_EQ(1u, later.count());
    EXPECT_EQ(2, later.frames()[0].uniqueId);
}

TEST(NDArraySink, FramesFromManyThreadsAreAllCounted) {
    TestDetector detector("SINKDET6");
    NDArraySink sink(&detector, 0, 3);
    constexpr int threads = 4;
    constexpr int perThread = 50;
    std::vector<std::thread> publishers;
    for (int t = 0; t < threads; ++t) {
        publishers.emplace_back([&detector, t] {
            asynPortDriver* port = &detector;
            for (int i = 0; i < perThread; ++i) {
                size_t dims[2] = {4, 4};
                NDArray* pArray = detector.pNDArrayPool->alloc(2, dims, NDUInt8, 0, nullptr);
                ASSERT_NE(nullptr, pArray);
                // Gives each frame its own id: with 50 frames per thread, thread 2 uses 100 to
                // 149.
                pArray->uniqueId = t * perThread + i;
                int reason = -1;
                port->findParam("ARRAY_DATA", &reason);
                port->doCallbacksGenericPointer(pArray, reason, 0);
                // Gives back the reference obtained from alloc, so the pool can reuse the buffer.
                pArray->release();
            }
        });
    }
    for (std::thread& publisher : publishers) {
        publisher.join();
    }
    EXPECT_TRUE(sink.waitForCount(threads * perThread, deadline));
    size_t withData = 0;
    for (const NDArraySink::Frame& frame : sink.frames()) {
        withData += frame.data.empty() ? 0 : 1;
    }
    // Whatever the order of the 200 frames, exactly three may still hold pixels.
    EXPECT_EQ(3u, withData);
}

TEST(NDArraySink, PortWithoutArraysLeavesTheSinkDetached) {
    // A plain port has no array parameter to attach to. The sink must still construct and be
    // destroyed without trouble.
    asynPortDriver port("SINKPLAIN", 1, 0, 0, 0, 1, 0, 0);
    NDArraySink sink(&port);
    EXPECT_EQ(0u, sink.count());
}

}  // namespace
