/* A second model of grabber board, without the SDK's grabber: the driver runs with it unchanged
   but for its construction. */

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <atomic>
#include <memory>

#include "NDArraySink.h"
#include "driverFixture.h"
#include "fgGrabberBoard.h"

namespace {

using drivertest::DriverOptions;
using drivertest::DriverTest;
using drivertest::TestDriver;

/* Every picture of a start is there at once; pixel (x, y) of picture n is x + y + n. */
class PatternBoard : public fg::GrabberBoard {
  public:
    int open(int) override { return 0; }
    int setDataFormat(unsigned int) override { return 0; }
    int setFrameSize(fg::FrameSize size) override {
        // The size kept here is what frameSize hands back, so the board reports the geometry it
        // was last given.
        _size = size;
        return 0;
    }
    int frameSize(fg::FrameSize* size) override {
        *size = _size;
        return 0;
    }
    int allocateBuffers(int) override { return 0; }
    int setTimestampMode(int) override { return 0; }
    int start(frameindex_t count) override {
        _count = count;
        return 0;
    }
    int stop() override { return 0; }
    int waitForPicture(frameindex_t picture, int) override {
        // A negative count means a run without end, where any picture is ready. Otherwise only
        // pictures up to the count are: after start(3), picture 3 gives 0 and picture 4 gives 1.
        // The timeout is ignored because nothing has to be waited for.
        return _count < 0 || picture <= _count ? 0 : 1;
    }
    int extract(frameindex_t picture, epicsUInt16* out, fg::FrameSize size) override {
        for (unsigned int y = 0; y < size.height; ++y) {
            for (unsigned int x = 0; x < size.width; ++x) {
                // Rows follow each other without padding, and the sum is cut to 16 bits.
                out[size_t(y) * size.width + x] = static_cast<epicsUInt16>(x + y + picture);
            }
        }
        return 0;
    }

  private:
    fg::FrameSize _size = {0, 0};
    // Atomic so that a start and a wait on different threads need no lock. Before the first start
    // it is 0, and picture 1 is not yet there.
    std::atomic<frameindex_t> _count{0};
};

class PatternBoardDriver : public TestDriver {
  public:
    PatternBoardDriver(const char* portName, const DriverOptions& options)
        : TestDriver(portName, options, std::make_unique<PatternBoard>()) {}
    // The threads must end while this class is still whole, as the base destructor runs only after
    // the derived part is gone.
    ~PatternBoardDriver() override { stopThreads(); }
};

// Reads one pixel from the frame's bytes. With a width of 2560, pixel (7, 1) starts at byte (2560
// + 7) * 2 = 5134. The copy avoids any demand on the alignment of the buffer.
uint16_t pixel(const NDArraySink::Frame& frame, size_t x, size_t y) {
    uint16_t value = 0;
    memcpy(&value, frame.data.data() + (y * frame.dims[0] + x) * sizeof(value), sizeof(value));
    return value;
}

TEST_F(DriverTest, ASecondBoardModelServesTheDriverUnchanged) {
    PatternBoardDriver& drv = start<PatternBoardDriver>();
    ASSERT_EQ(ADStatusIdle, drv.getState());
    NDArraySink sink(&drv, 0, 3);
    const TVX_Camera_Description sensor = tvxsim::camera(0).description();
    setRegion(0, 0, sensor.wMaxHorzResStd, sensor.wMaxVertResStd);
    setParam("DATA_TYPE", NDUInt16);
    setParam("IMAGE_MODE", ADImageMultiple);
    setParam("NIMAGES", 3);

    ASSERT_EQ(asynSuccess, write("ACQUIRE", 1));
    ASSERT_TRUE(waitIdle());
    ASSERT_TRUE(sink.waitForCount(3, 20));

    const size_t width = sensor.wMaxHorzResStd;
    const size_t height = sensor.wMaxVertResStd;
    const std::vector<NDArraySink::Frame> frames = sink.frames();
    // Pictures count from 1 and the vector from 0, so frames[0] must hold the pattern of picture
    // 1.
    for (size_t n = 1; n <= frames.size(); ++n) {
        const NDArraySink::Frame& frame = frames[n - 1];
        ASSERT_EQ(width, frame.dims[0]);
        ASSERT_EQ(height, frame.dims[1]);
        EXPECT_EQ(n, pixel(frame, 0, 0));
        EXPECT_EQ(7 + 1 + n, pixel(frame, 7, 1));
        // The cast repeats the one in extract. For 2560 x 2160 pixels and n = 1 the last pixel is
        // 2559 + 2159 + 1 = 4719.
        EXPECT_EQ(static_cast<uint16_t>(width - 1 + height - 1 + n),
                  pixel(frame, width - 1, height - 1));
    }
    EXPECT_EQ(3, intParam("ARRAY_COUNTER"));
    EXPECT_EQ(0, intParam("TVXCAM_NUM_LOST_IMAGES"));
    /* The camera is the simulator's, the board is not. */
    EXPECT_GE(tvxsim::countCalls("TVX_SetRecordingState"), 2u);
    for (const char* operation : {"Open_Grabber", "Start_Aquire", "Wait_For_Image"}) {
        EXPECT_EQ(0u, tvxsim::countCalls(operation)) << operation;
    }
}

}  // namespace
