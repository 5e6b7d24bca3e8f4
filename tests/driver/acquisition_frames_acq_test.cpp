/*
 * Runs whole acquisitions on the simulated hardware and compares the published frames, counters
 * and states with what the camera took. An NDArraySink attached before the start receives the
 * arrays, and the tests wait for its count, and where needed for idle, because frames come from a
 * thread of the driver. Tests that need a backlog stall the sink first and release it after the
 * stop. Expected pixels are recomputed with tvxsim::pixelValue(), whose last argument is the
 * picture number, so a frame out of order fails as well as a damaged one.
 */
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <vector>

#include "NDArraySink.h"
#include "driverFixture.h"
#include "tvxSim.h"

namespace {

using drivertest::stamps;
using drivertest::triggerPictures;
using drivertest::waitFor;

const uint32_t Width = 2560;
const uint32_t Height = 2160;

using AcquisitionFramesTest = drivertest::AcquisitionTest;
using drivertest::StallRelease;

TEST_F(AcquisitionFramesTest, ImageModesEndAfterTheirCount) {
    // Single mode ignores NIMAGES, so 5 still gives one frame, and a multiple run of 0 images
    // takes one.
    const struct {
        int imageMode;
        int numImages;
        size_t frames;
    } cases[] = {{ADImageSingle, 5, 1},
                 {ADImageMultiple, 0, 1},
                 {ADImageMultiple, 1, 1},
                 {ADImageMultiple, 3, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.imageMode << " images " << c.numImages);
        // A new driver for each case, so the counters and the ids start again from the beginning.
        startDriver();
        NDArraySink sink(&driver());
        setParam("IMAGE_MODE", c.imageMode);
        setParam("NIMAGES", c.numImages);
        ASSERT_EQ(asynSuccess, write("ACQUIRE", 1));
        ASSERT_TRUE(sink.waitForCount(c.frames, 20));
        ASSERT_TRUE(waitIdle());
        // Equality with both the copied and the received count shows that no extra picture was
        // taken or published beyond the requested number.
        ASSERT_TRUE(waitFor(
            [&] { return tvxsim::counters(0).extracted == c.frames && sink.count() == c.frames; }));
        EXPECT_EQ(static_cast<int>(c.frames), intParam("ARRAY_COUNTER"));
        EXPECT_EQ(static_cast<int>(c.frames), intParam("NIMAGES_COUNTER"));
        EXPECT_EQ(0, intParam("ACQUIRE"));
        EXPECT_EQ(0, driver()._imagesRemaining);
        const std::vector<NDArraySink::Frame> frames = sink.frames();
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(static_cast<int>(i + 1), frames[i].uniqueId);
        }
        EXPECT_FALSE(tvxsim::camera(0).isRecording());
    }
}

TEST_F(AcquisitionFramesTest, SingleFrameIsPublishedTogetherWithIdle) {
    startDriver();
    /* A poll that publishes while the frame is with the plug-ins would send the counter ahead
       of the frame thread's own publication. */
    driver().stopMonitoring();
    NDArraySink sink(&driver());
    const int counterId = paramId("ARRAY_COUNTER");
    const int statusId = paramId("STATUS");
    std::vector<int> statusWithCounter;
    const int handle = asynTest::addParamListener(&driver(), [&](const asynTest::ParamValue& v) {
        // The value 1 picks the frame's own publication and leaves out the reset to 0 at the
        // start.
        if (v.index == counterId && v.ival == 1) {
            epicsInt32 state = -1;
            // Reads the state from inside the callback, at the moment a client would see the new
            // counter.
            driver().getIntegerParam(0, statusId, &state);
            statusWithCounter.push_back(state);
        }
    });
    setParam("IMAGE_MODE", ADImageSingle);
    ASSERT_EQ(asynSuccess, write("ACQUIRE", 1));
    ASSERT_TRUE(sink.waitForCount(1, 20));
    ASSERT_TRUE(waitIdle());
    asynTest::removeParamListener(&driver(), handle);
    // One entry holding idle: the counter went out once, and the run was already over by then. A
    // client that reacts to the counter can start again at once.
    EXPECT_EQ(std::vector<int>{ADStatusIdle}, statusWithCounter);
    EXPECT_EQ(1, intParam("NIMAGES_COUNTER"));
    EXPECT_EQ(1, sink.frames().at(0).uniqueId);
}

TEST_F(AcquisitionFramesTest, ContinuousRunsUntilStoppedAndModeThreeStopsAfterOneFrame) {
    startDriver();
    {
        // The inner block destroys this sink before startDriver() is called again for the second
        // half.
        NDArraySink sink(&driver());
        setParam("IMAGE_MODE", ADImageContinuous);
        // Ten frames are awaited below, well past this 2, which shows that continuous mode pays no
        // attention to NIMAGES.
        setParam("NIMAGES", 2);
        ASSERT_EQ(asynSuccess, write("ACQUIRE", 1));
        ASSERT_TRUE(sink.waitForCount(10, 20));
        EXPECT_EQ(ADStatusAcquire, status());
        ASSERT_EQ(asynSuccess, write("ACQUIRE", 0));
        EXPECT_EQ(ADStatusIdle, status());
        EXPECT_FALSE(tvxsim::camera(0).isRecording());
    }

    startDriver();
    NDArraySink modeThree(&driver());
    // For this mode the grabber is started without a limit, so the driver itself has to stop the
    // board after the first frame.
    setParam("IMAGE_MODE", 3);
    ASSERT_EQ(asynSuccess, write("ACQUIRE", 1));
    ASSERT_TRUE(modeThree.waitForCount(1, 20));
    ASSERT_TRUE(waitIdle());
    EXPECT_FALSE(tvxsim::board(0).isAcquiring());
    EXPECT_EQ(1, modeThree.frames().at(0).uniqueId);
}

TEST_F(AcquisitionFramesTest, FramesFollowThePixelFormulaInOrder) {
    startDriver();
    const size_t kept = 4;
    NDArraySink sink(&driver(), 0, kept);
    setParam("IMAGE_MODE", ADImageMultiple);
    setParam("NIMAGES", static_cast<int>(kept));
    ASSERT_EQ(asynSuccess, write("ACQUIRE", 1));
    ASSERT_TRUE(sink.waitForCount(kept, 20));
    ASSERT_TRUE(waitIdle());
    // 2560 * 2160 * 2 = 11,059,200 bytes, which fits the signed 32-bit parameter.
    EXPECT_EQ(static_cast<int>(Width * Height * 2), intParam("ARRAY_SIZE"));
    EXPECT_EQ(static_cast<int>(Width), intParam("ARRAY_SIZE_X"));
    EXPECT_EQ(static_cast<int>(Height), intParam("ARRAY_SIZE_Y"));
    const std::vector<NDArraySink::Frame> frames = sink.frames();
    ASSERT_EQ(kept, frames.size());
    for (uint32_t n = 1; n <= kept; ++n) {
        // Picture numbers start at 1 and the vector at 0, so picture n is expected in place n - 1.
        const NDArraySink::Frame& frame = frames[n - 1];
        ASSERT_EQ(NDUInt16, frame.dataType);
        ASSERT_EQ(Width, frame.dims[0]);
        ASSERT_EQ(Height, frame.dims[1]);
        ASSERT_EQ(size_t(Width) * Height * 2, frame.data.size());
        const uint16_t* pixels = reinterpret_cast<const uint16_t*>(frame.data.data());
        size_t mismatches = 0;
        for (uint32_t y = 0; y < Height; ++y) {
            for (uint32_t x = 0; x < Width; ++x) {
                // Differences are summed and checked once per picture, since an assertion for each
                // of the 5,529,600 pixels could flood the output.
                mismatches += pixels[size_t(y) * Width + x] != tvxsim::pixelValue(x, y, n);
            }
        }
        EXPECT_EQ(0u, mismatches) << "picture " << n;
    }
}

TEST_F(AcquisitionFramesTest, RegionBinningReverseAndDataType) {
    // The region is given in sensor pixels, and outX and outY are the dimensions after binning:
    // 100 by 80 with binning 2 gives 50 by 40.
    struct Case {
        const char* name;
        int minX, minY, sizeX, sizeY, bin;
        int reverseX, reverseY;
        NDDataType_t dataType;
        size_t outX, outY;
    };
    const Case cases[] = {
        {"binned region", 10, 20, 100, 80, 2, 0, 0, NDUInt16, 50, 40},
        {"reverse x", 100, 200, 64, 32, 1, 1, 0, NDUInt16, 64, 32},
        {"reverse y", 100, 200, 64, 32, 1, 0, 1, NDUInt16, 64, 32},
        {"float32", 5, 7, 40, 30, 1, 0, 0, NDFloat32, 40, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startDriver();
        NDArraySink sink(&driver(), 0, 1);
        // The same binning is used in both directions, so the expected sum runs over a square of
        // bin by bin pixels.
        setRegion(c.minX, c.minY, c.sizeX, c.sizeY, c.bin, c.bin);
        setParam("REVERSE_X", c.reverseX);
        setParam("REVERSE_Y", c.reverseY);
        setParam("DATA_TYPE", c.dataType);
        setParam("IMAGE_MODE", ADImageSingle);
        ASSERT_EQ(asynSuccess, write("ACQUIRE", 1));
        ASSERT_TRUE(sink.waitForCount(1, 20));
        ASSERT_TRUE(waitIdle());
        const NDArraySink::Frame frame = sink.frames().at(0);
        // The two data types in the table are NDFloat32 with four bytes and NDUInt16 with two.
        const size_t elementSize = c.dataType == NDFloat32 ? 4 : 2;
        ASSERT_EQ(c.dataType, frame.dataType);
        ASSERT_EQ(c.outX, frame.dims[0]);
        ASSERT_EQ(c.outY, frame.dims[1]);
        ASSERT_EQ(c.outX * c.outY * elementSize, frame.data.size());
        EXPECT_EQ(static_cast<int>(c.outX * c.outY * elementSize), intParam("ARRAY_SIZE"));
        EXPECT_EQ(static_cast<int>(c.outX), intParam("ARRAY_SIZE_X"));
        EXPECT_EQ(static_cast<int>(c.outY), intParam("ARRAY_SIZE_Y"));
        size_t mismatches = 0;
        for (size_t j = 0; j < c.outY; ++j) {
            for (size_t i = 0; i < c.outX; ++i) {
                // Mirrors the output column, not the sensor column. With reverse x, MIN_X 100 and
                // a width of 64, output column 0 shows sensor column 100 + 63 = 163.
                const size_t column = c.reverseX ? c.outX - 1 - i : i;
                const size_t row = c.reverseY ? c.outY - 1 - j : j;
                uint32_t expected = 0;
                for (int b = 0; b < c.bin; ++b) {
                    for (int a = 0; a < c.bin; ++a) {
                        // Binning adds pixels and does not average them. In the binned case,
                        // output pixel (1, 0) is the sum of sensor columns 12 and 13 in rows 20
                        // and 21.
                        expected +=
                            tvxsim::pixelValue(static_cast<uint32_t>(c.minX + column * c.bin + a),
                                               static_cast<uint32_t>(c.minY + row * c.bin + b), 1);
                    }
                }
                const size_t index = j * c.outX + i;
                double actual = 0;
                if (c.dataType == NDFloat32) {
                    float value;
                    // Copied out by memcpy because the frame is kept as plain bytes, which need
                    // not be aligned for a float.
                    memcpy(&value, frame.data.data() + index * 4, 4);
                    actual = value;
                } else {
                    uint16_t value;
                    memcpy(&value, frame.data.data() + index * 2, 2);
                    actual = value;
                }
                mismatches += actual != expected;
            }
        }
        EXPECT_EQ(0u, mismatches);
    }
}

TEST_F(AcquisitionFramesTest, StalledPluginKeepsTheNewestFramesAndCountsTheLost) {
    startDriver();
    const int capacity = 10;
    ASSERT_EQ(asynSuccess, write("TVXCAM_MAX_INTERNAL_BUFFER", capacity));
    NDArraySink sink(&driver(), 0, 100);
    setRegion(0, 0, 3, 1);
    setParam("IMAGE_MODE", ADImageContinuous);
    StallRelease release{sink};
    sink.stall(true);
    ASSERT_EQ(asynSuccess, write("ACQUIRE", 1));
    // From here the plug-in holds one frame, so everything taken later has to wait in the queue.
    ASSERT_TRUE(sink.waitStalled(20));
    // Several losses prove that the queue has overflowed before the counts are frozen and
    // compared.
    ASSERT_TRUE(waitFor([&] { return driver()._grabber.getNumLostImages() >= 5; }));
    // Halts the picture transfer while the run is still active, so the counters can settle and be
    // compared exactly.
    tvxsim::board(0).stallDma(true);
    // Wait until the pictures already produced are settled, either copied by the driver or
    // overwritten on the board. Overwritten ones are not counted here as lost by the queue.
    ASSERT_TRUE(waitFor([&] {
        const tvxsim::Counters counters = tvxsim::counters(0);
        return counters.extracted + counters.overwritten == counters.produced;
    }));
    ASSERT_TRUE(waitFor([&] {
        const size_t lost = driver()._grabber.getNumLostImages();
        // Copied pictures are lost, waiting in the full queue or in the plug-in: with 16 copied, 5
        // are lost, 10 wait and 1 is held.
        return lost + capacity + 1 == tvxsim::counters(0).extracted;
    }));
    ASSERT_EQ(asynSuccess, write("ACQUIRE", 0));
    // Read after the stop has published the count and before the release, while the queued frames
    // are still undelivered.
    const int lost = intParam("TVXCAM_NUM_LOST_IMAGES");
    sink.stall(false);
    ASSERT_TRUE(sink.waitForCount(capacity + 1, 20));

    const uint32_t last = static_cast<uint32_t>(tvxsim::counters(0).extracted);
    EXPECT_EQ(static_cast<int>(last) - capacity - 1, lost);
    /* Queued frames are pool memory, and dropped ones went back to the pool: it held the queue,
       the frame in the plug-in, the one being taken and the small published images. */
    EXPECT_LE(driver().pNDArrayPool->getMemorySize(), size_t(capacity + 3) * Width * Height * 2);
    /* The plug-in was stalled on one of the first pictures; the queue kept the newest. */
    const std::vector<uint32_t> published = stamps(sink.frames());
    std::vector<uint32_t> newest;
    // The ten newest pictures; with 16 as the last one these are 7 to 16.
    for (uint32_t n = last - capacity + 1; n <= last; ++n) {
        newest.push_back(n);
    }
    // The first frame published is the held one, older than anything left in the queue. The rest
    // must be the newest ten in order, so the queue dropped from its old end.
    EXPECT_LT(published.front(), last - capacity + 1);
    EXPECT_EQ(newest, std::vector<uint32_t>(published.begin() + 1, published.end()));
}

TEST_F(AcquisitionFramesTest, FramesQueuedAtStopAreStillPublished) {
    startDriver();
    // External triggers fix the number of pictures at five, so nothing more arrives between the
    // last trigger and the stop.
    triggerExternally();
    NDArraySink sink(&driver(), 0, 100);
    setRegion(0, 0, 3, 1);
    setParam("IMAGE_MODE", ADImageContinuous);
    StallRelease release{sink};
    sink.stall(true);
    ASSERT_EQ(asynSuccess, write("ACQUIRE", 1));
    const size_t taken = 5;
    triggerPictures(1, taken);
    ASSERT_TRUE(sink.waitStalled(20));
    // One frame is in the plug-in and the other four are waiting. A stop must leave them in place;
    // it is the next start that discards what is still queued.
    ASSERT_EQ(asynSuccess, write("ACQUIRE", 0));
    sink.stall(false);
    ASSERT_TRUE(sink.waitForCount(taken, 20));
    // Frames delivered after the stop must not bring the driver back to acquiring.
    EXPECT_EQ(ADStatusIdle, status());
    EXPECT_EQ(0, intParam("TVXCAM_NUM_LOST_IMAGES"));
    // The counter goes on to 5 after the stop, so late frames are counted as published and not as
    // lost.
    EXPECT_EQ(static_cast<int>(taken), intParam("ARRAY_COUNTER"));
    const std::vector<NDArraySink::Frame> frames = sink.frames();
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 3, 4, 5}), stamps(frames));
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(static_cast<int>(i + 1), frames[i].uniqueId);
    }
}

}  // namespace
