/* The start fits every region to the frame the camera delivers, so that each acquisition
   publishes frames of at least one pixel, or refuses to start and says why. */

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "NDArraySink.h"
#include "driverFixture.h"
#include "tvxSim.h"

namespace {

const int Width = 2560;
const int Height = 2160;

using RegionTest = drivertest::AcquisitionTest;

/* Output pixel (i, j) of picture 1 cut at (minX, minY) and binned bx x by, summed as UInt16. */
uint16_t expectedPixel(size_t i, size_t j, int minX, int minY, int bx, int by) {
    // The sum wraps at 65536 like the driver's UInt16 output: three pixels of 30000 give 90000 -
    // 65536 = 24464.
    uint16_t sum = 0;
    for (int b = 0; b < by; ++b) {
        for (int a = 0; a < bx; ++a) {
            sum = static_cast<uint16_t>(
                sum + tvxsim::pixelValue(static_cast<uint32_t>(minX + i * bx + a),
                                         static_cast<uint32_t>(minY + j * by + b), 1));
        }
    }
    return sum;
}

// Each case writes a region, takes one frame and checks the fitted parameters, the frame's
// dimensions and every pixel. The fit is to the camera's frame, not the sensor: at 640 columns an
// offset of 1000 becomes 639, which leaves a width of 1.
TEST_F(RegionTest, EveryRegionYieldsFramesOfAtLeastOnePixel) {
    struct Region {
        int minX, minY, sizeX, sizeY, binX, binY;
    };
    const struct {
        const char* name;
        int cameraWidth, cameraHeight;
        Region written;
        Region fitted;
    } cases[] = {
        {"zero width", Width, Height, {10, 20, 0, 30, 1, 1}, {10, 20, Width - 10, 30, 1, 1}},
        {"zero height", Width, Height, {10, 20, 30, 0, 1, 1}, {10, 20, 30, Height - 20, 1, 1}},
        {"negative width that fits",
         Width,
         Height,
         {100, 0, -50, 8, 1, 1},
         {100, 0, Width - 100, 8, 1, 1}},
        {"binning 3000", Width, Height, {0, 0, Width, 4, 3000, 1}, {0, 0, Width, 4, Width, 1}},
        {"binning INT32_MAX",
         Width,
         Height,
         {0, 0, Width, Height, INT32_MAX, INT32_MAX},
         {0, 0, Width, Height, Width, Height}},
        {"camera region smaller", 640, 480, {0, 0, Width, Height, 1, 1}, {0, 0, 640, 480, 1, 1}},
        {"offset beyond the camera region",
         640,
         480,
         {1000, 0, 64, 16, 1, 1},
         {639, 0, 1, 16, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tvxsim::camera(0).setRoi(0, 0, static_cast<WORD>(c.cameraWidth),
                                 static_cast<WORD>(c.cameraHeight));
        // Started after the camera's region is set, so that the driver meets the case's frame size
        // from the beginning.
        startDriver();
        NDArraySink sink(&driver(), 0, 1);
        const Region& w = c.written;
        setRegion(w.minX, w.minY, w.sizeX, w.sizeY, w.binX, w.binY);
        setParam("IMAGE_MODE", ADImageSingle);
        ASSERT_EQ(asynSuccess, write("ACQUIRE", 1));
        ASSERT_TRUE(sink.waitForCount(1, 20));
        ASSERT_TRUE(waitIdle());
        const Region& f = c.fitted;
        EXPECT_EQ((std::vector<int>{f.minX, f.minY, f.sizeX, f.sizeY, f.binX, f.binY}),
                  (std::vector<int>{intParam("MIN_X"), intParam("MIN_Y"), intParam("SIZE_X"),
                                    intParam("SIZE_Y"), intParam("BIN_X"), intParam("BIN_Y")}));
        const NDArraySink::Frame frame = sink.frames().at(0);
        // Only whole bins make pixels. With binning INT32_MAX, fitted to 2560 x 2160, the whole
        // frame becomes a single pixel.
        const size_t outX = static_cast<size_t>(f.sizeX / f.binX);
        const size_t outY = static_cast<size_t>(f.sizeY / f.binY);
        ASSERT_EQ(outX, frame.dims[0]);
        ASSERT_EQ(outY, frame.dims[1]);
        ASSERT_EQ(outX * outY * 2, frame.data.size());
        size_t mismatches = 0;
        for (size_t j = 0; j < outY; ++j) {
            for (size_t i = 0; i < outX; ++i) {
                uint16_t actual;
                // The frame is kept as bytes; memcpy reads a pixel without asking for the
                // alignment of a uint16_t.
                memcpy(&actual, frame.data.data() + (j * outX + i) * 2, 2);
                // Counted rather than checked one by one, so a wrong frame of 640 x 480 gives one
                // failure and not up to 307200.
                mismatches += actual != expectedPixel(i, j, f.minX, f.minY, f.binX, f.binY);
            }
        }
        EXPECT_EQ(0u, mismatches);
    }
}

// A refused start leaves the driver idle with the reason in STATUS_MESSAGE and the log, and the
// same driver must start once the cause is gone.
TEST_F(RegionTest, StartThatCannotMakeAFrameIsRefusedWithItsReason) {
    // 2560 x 2160 x 2 = 11059200 bytes. Two such frames take 22118400, and the image cut to 100
    // columns another 100 x 2160 x 2 = 432000, together the 22550400 bytes of the message. A pool
    // of two frames is thus just too small.
    const size_t frameBytes = size_t(Width) * Height * 2;
    const struct {
        const char* name;
        const char* failingCall;
        // 0 sets no limit on the pool.
        size_t maxMemory;
        int sizeX;
        std::string message;
    } cases[] = {
        {"frame size unknown", "Get_actual_size", 0, Width,
         "Acquisition couldn't be started: the grabber's frame size is unknown. Error: "
         "0x80000104"},
        {"pool without room for the converted image", nullptr, 2 * frameBytes, 100,
         "Acquisition couldn't be started: maxMemory is below the 22550400 bytes its frames of "
         "2560 x 2160 pixels need."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        drivertest::DriverOptions options;
        options.maxMemory = c.maxMemory;
        startDriver(options);
        setParam("SIZE_X", c.sizeX);
        setParam("IMAGE_MODE", ADImageSingle);
        if (c.failingCall != nullptr) {
            tvxsim::failCall(c.failingCall, tvxsim::ErrOutOfRange, -1);
        }
        tvxsim::clearCallLog();
        EXPECT_EQ(asynError, write("ACQUIRE", 1));
        EXPECT_EQ(ADStatusIdle, status());
        EXPECT_EQ(0, intParam("ACQUIRE"));
        EXPECT_EQ(c.message, stringParam("STATUS_MESSAGE"));
        EXPECT_TRUE(hasLog(c.message));
        EXPECT_EQ(0u, tvxsim::countCalls("Start_Aquire"));
        EXPECT_FALSE(tvxsim::camera(0).isRecording());

        tvxsim::clearFaults();
        // At full width no converted image is needed, so the pool of two frames now suffices.
        setParam("SIZE_X", Width);
        ASSERT_EQ(asynSuccess, write("ACQUIRE", 1));
        // A start that succeeds has to clear the reason of the refused one.
        EXPECT_EQ("", stringParam("STATUS_MESSAGE"));
        ASSERT_TRUE(waitIdle());
    }
}

}  // namespace
