/* ADAcquire as clients wait on it: 1 from a successful start until the acquisition ends by any
   path, then 0, each change published, with ACQUIRE_BUSY following it; a stop while idle
   publishes the 0 again. */

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "driverFixture.h"
#include "tvxSim.h"

namespace {

using drivertest::DriverOptions;
using drivertest::DriverTest;
using drivertest::waitFor;

enum class End { CountReached, UserStop, CameraLost };

// The mode has to suit the end: a single acquisition finishes by itself, while a continuous one
// keeps running until the test stops it or unplugs the camera. The name becomes part of the test's
// name, so it must be unique and use only characters that GoogleTest accepts there.
struct EndPath {
    const char* name;
    int imageMode;
    End end;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the path's name in place
// of the struct's raw bytes.
void PrintTo(const EndPath& path, std::ostream* os) {
    *os << path.name;
}

class AcquirePublishedTest : public DriverTest {
  protected:
    /* The ACQUIRE and ACQUIRE_BUSY values published, in order. */
    std::vector<std::string> published() {
        // The list is copied under the lock, so a caller can compare it while the listener is
        // still adding values.
        std::lock_guard<std::mutex> guard(_mutex);
        return _published;
    }
    // Call this once per test, after the setup writes: only later publications are recorded, and a
    // second call would overwrite the handle that TearDown needs to remove the first listener.
    void listen() {
        const int acquire = paramId("ACQUIRE");
        const int busy = paramId("ACQUIRE_BUSY");
        _handle = asynTest::addParamListener(&driver(), [=](const asynTest::ParamValue& v) {
            if (v.index == acquire || v.index == busy) {
                std::lock_guard<std::mutex> guard(_mutex);
                // The parentheses make the choice of prefix come first; the string from to_string
                // then makes the addition a std::string. An ACQUIRE value of 1 is stored as
                // "ACQUIRE=1".
                _published.push_back((v.index == acquire ? "ACQUIRE=" : "BUSY=") +
                                     std::to_string(v.ival));
            }
        });
    }
    void TearDown() override {
        // The listener goes first because its callback writes to this fixture's members and its
        // removal needs the driver, which the base TearDown comes after.
        asynTest::removeParamListener(&driver(), _handle);
        DriverTest::TearDown();
    }

  private:
    std::mutex _mutex;
    std::vector<std::string> _published;
    int _handle = -1;
};

class AcquireCompletionTest : public AcquirePublishedTest,
                              public ::testing::WithParamInterface<EndPath> {};

TEST_P(AcquireCompletionTest, AcquireReadsOneUntilTheAcquisitionEnds) {
    tvxsim::board(0).setFreeRunning(true);
    DriverOptions options;
    options.monitoringPeriod = 0.02;
    start(options);
    ASSERT_EQ(asynSuccess, write("IMAGE_MODE", GetParam().imageMode));
    listen();

    ASSERT_EQ(asynSuccess, write("ACQUIRE", 1));
    // CountReached needs no action here, since its single picture ends the run. Reading ACQUIRE as
    // 1 is dependable for UserStop only because a continuous run can't finish before the read.
    if (GetParam().end == End::UserStop) {
        EXPECT_EQ(1, intParam("ACQUIRE"));
        EXPECT_EQ(asynSuccess, write("ACQUIRE", 0));
    } else if (GetParam().end == End::CameraLost) {
        tvxsim::camera(0).unplug();
    }
    // The end may come later than the write that caused it, so the test waits for all four values:
    // two for the start and two for the end. Comparing the whole list then also checks their
    // order.
    ASSERT_TRUE(waitFor([&] { return published().size() >= 4; }));

    EXPECT_EQ((std::vector<std::string>{"ACQUIRE=1", "BUSY=1", "ACQUIRE=0", "BUSY=0"}),
              published());
    /* Also from a port that the lost camera left disconnected. */
    EXPECT_EQ(0, heldParam("ACQUIRE").first);
    EXPECT_EQ(0, heldParam("ACQUIRE_BUSY").first);
    EXPECT_NE(ADStatusAcquire, heldParam("STATUS").first);
}

INSTANTIATE_TEST_SUITE_P(
    EveryEnd, AcquireCompletionTest,
    ::testing::Values(EndPath{"CountReached", ADImageSingle, End::CountReached},
                      EndPath{"UserStop", ADImageContinuous, End::UserStop},
                      EndPath{"CameraLost", ADImageContinuous, End::CameraLost}),
    [](const ::testing::TestParamInfo<EndPath>& info) { return info.param.name; });

/* A record whose device support wrote 0 while it showed 1 reads Done again only if the driver
   publishes its 0. */
TEST_F(AcquirePublishedTest, StopWhileIdleSucceedsAndPublishesAcquireAgain) {
    tvxsim::board(0).setFreeRunning(true);
    start();
    ASSERT_EQ(asynSuccess, write("IMAGE_MODE", ADImageSingle));
    listen();
    // ACQUIRE is already 0 at both stops, so a driver that published only changed values would
    // leave the list empty. Each stop must add one ACQUIRE=0 and no BUSY entry.
    for (int stop = 0; stop < 2; ++stop) {
        EXPECT_EQ(asynSuccess, write("ACQUIRE", 0));
    }
    EXPECT_EQ((std::vector<std::string>{"ACQUIRE=0", "ACQUIRE=0"}), published());
    EXPECT_EQ(0, intParam("ACQUIRE_BUSY"));
    EXPECT_EQ(ADStatusIdle, status());

    ASSERT_EQ(asynSuccess, write("ACQUIRE", 1));
    // Six is the two values from the idle stops plus the four of a full run.
    ASSERT_TRUE(waitFor([&] { return published().size() >= 6; }));
    EXPECT_EQ((std::vector<std::string>{"ACQUIRE=0", "ACQUIRE=0", "ACQUIRE=1", "BUSY=1",
                                        "ACQUIRE=0", "BUSY=0"}),
              published())
        << "the next single acquisition still runs and ends";
}

class AcquireStartTest : public DriverTest {};

TEST_F(AcquireStartTest, RefusedStartKeepsAcquireAtZeroAndSaysWhy) {
    start();
    const struct {
        const char* operation;
        const char* message;
    } cases[] = {
        {"TVX_SetRecordingState",
         "Acquisition couldn't be started: TVX_SetRecordingState(1). Error: 0x80000105"},
        {"Start_Aquire",
         "Acquisition couldn't be started: the grabber refused to start. Error: 0x80000105"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        // Each injected failure has to be used up by its own start: the second case expects the
        // grabber's message, not the first one's, and the start after the loop must succeed.
        tvxsim::failCall(c.operation, tvxsim::ErrWrongState);
        EXPECT_NE(asynSuccess, write("ACQUIRE", 1));
        EXPECT_EQ(0, intParam("ACQUIRE"));
        EXPECT_EQ(0, intParam("ACQUIRE_BUSY"));
        EXPECT_EQ(ADStatusIdle, status());
        EXPECT_EQ(c.message, stringParam("STATUS_MESSAGE"));
    }
    /* The next start that works clears the message. */
    ASSERT_EQ(asynSuccess, write("IMAGE_MODE", ADImageContinuous));
    // Continuous mode keeps the run going while the message is read, so the empty text is due to
    // the start and not to the end of an acquisition.
    ASSERT_EQ(asynSuccess, write("ACQUIRE", 1));
    EXPECT_EQ("", stringParam("STATUS_MESSAGE"));
    EXPECT_EQ(asynSuccess, write("ACQUIRE", 0));
}

}  // namespace
