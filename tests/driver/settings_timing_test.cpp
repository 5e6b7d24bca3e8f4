/* Exposure, delay, timebases and the acquire time, as the simulated camera receives them and
   as the parameters publish them. */

#include <math.h>

#include <limits>

#include "driverFixture.h"

namespace {

using drivertest::DriverTest;
using drivertest::TestDriver;

const double UnitsPerSecond[] = {1e3, 1e6, 1e9};

/* The simulated camera's description with the given exposure minimum and steps (ns) and room
   for long exposures. */
TVX_Camera_Description description(DWORD minExposureNs, DWORD exposureStepNs, DWORD delayStepNs) {
    TVX_Camera_Description d = tvxsim::camera().description();
    d.dwMinExposure = minExposureNs;
    d.dwMinExposureStep = exposureStepNs;
    d.dwMinDelayStep = delayStepNs;
    d.dwMaxExposure = 200000;
    return d;
}

/* Arguments of the last logged call of operation; empty when there is none. */
std::vector<long long> lastCall(const std::string& operation) {
    std::vector<long long> args;
    for (const tvxsim::Call& call : tvxsim::callLog()) {
        if (call.operation == operation) {
            args = call.args;
        }
    }
    return args;
}

/* The logged camera calls, without the reads of the monitoring thread, which may poll at any
   time. */
std::vector<tvxsim::Call> commands() {
    std::vector<tvxsim::Call> calls;
    for (const tvxsim::Call& call : tvxsim::callLog()) {
        if (call.operation != "TVX_GetTemperature" && call.operation != "TVX_GetRecordingState") {
            calls.push_back(call);
        }
    }
    return calls;
}

class TimingTest : public DriverTest {
  protected:
    /* Starts the driver on a camera with this description. */
    void startWith(const TVX_Camera_Description& d) {
        tvxsim::camera().setDescription(d);
        start();
        tvxsim::clearCallLog();
    }
};

struct AcquireTimeCase {
    double seconds;
    WORD timebase;
    DWORD count;
};

TEST_F(TimingTest, AcquireTimeTakesTheCoarsestWholeTimebase) {
    const AcquireTimeCase cases[] = {
        {0.5, 0, 500},
        {0.0005, 1, 500},
        {1.5e-7, 2, 150},
        {0.0656, 1, 65600},          // not cut to 16 bits
        {123.456789, 1, 123456789},  // 123456.789 ms is not whole
        {0.0001234567, 2, 123456},   // the fraction of a nanosecond is dropped
        {0.000249, 1, 249},          // 248.99999999999997 us in double precision
        {5.0, 0, 5000},              // 5e9 ns is beyond 32 bits
    };
    startWith(description(100, 1, 1));
    for (const AcquireTimeCase& c : cases) {
        SCOPED_TRACE(c.seconds);
        tvxsim::clearCallLog();
        EXPECT_EQ(asynSuccess, writeFloat("ACQ_TIME", c.seconds));

        const tvxsim::DelayExposure camera = tvxsim::camera().delayExposure();
        EXPECT_EQ(c.timebase, camera.exposureTimebase);
        EXPECT_EQ(c.count, camera.exposure);
        EXPECT_EQ(c.timebase, intParam("TVXCAM_EXPOSURE_TIMEBASE"));
        EXPECT_EQ(c.count, static_cast<DWORD>(intParam("TVXCAM_EXPOSURE")));
        EXPECT_DOUBLE_EQ(c.count / UnitsPerSecond[c.timebase], doubleParam("ACQ_TIME"));
        EXPECT_EQ(c.timebase, driver()._exposureTimebase);
        EXPECT_EQ(c.count, driver()._exposureTime);

        /* A minimal exposure is held while the timebase changes: the minimum in ns for
           nanoseconds, 1 otherwise. */
        const std::vector<tvxsim::Call> calls = commands();
        std::vector<std::string> order;
        for (const tvxsim::Call& call : calls) {
            order.push_back(call.operation);
        }
        const std::vector<std::string> expected = {"TVX_SetDelayExposure", "TVX_SetTimebase",
                                                   "TVX_GetTimebase", "TVX_SetDelayExposure",
                                                   "TVX_GetDelayExposure"};
        EXPECT_EQ(expected, order);
        ASSERT_FALSE(calls.empty());
        const std::vector<long long> held = calls.front().args;
        ASSERT_EQ(2u, held.size());
        EXPECT_EQ(c.timebase == 2 ? 100 : 1, held[1]);
    }
}

TEST_F(TimingTest, AcquireTimeWithoutA32BitCountIsRefusedBeforeTheCamera) {
    startWith(description(100, 10, 10));
    const double exposure = doubleParam("ACQ_TIME");
    /* 4294.9673 s: not whole in ms (as a float), beyond 32 bits in us. */
    for (double seconds :
         {-0.5, 4294.9673, 4294967.296, 1e300, std::numeric_limits<double>::infinity(),
          std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(seconds);
        EXPECT_EQ(asynError, writeFloat("ACQ_TIME", seconds));
    }
    EXPECT_TRUE(commands().empty());
    EXPECT_EQ(exposure, doubleParam("ACQ_TIME"));
    EXPECT_TRUE(hasTrace("is not an exposure the camera can take"));
}

TEST_F(TimingTest, AcquireTimeFailsWhenTheTimebaseCannotBeReadBack) {
    startWith(description(100, 10, 10));
    tvxsim::failCall("TVX_GetTimebase", tvxsim::ErrNoCamera);
    EXPECT_EQ(asynError, writeFloat("ACQ_TIME", 0.5));
    EXPECT_TRUE(hasTrace("Unable to set required exposure"));
    EXPECT_EQ(0u, tvxsim::countCalls("TVX_GetDelayExposure"));
}

struct AlignmentCase {
    WORD timebase;
    DWORD minExposureNs;
    DWORD stepNs;
    epicsInt32 written;
    DWORD sent;
};

TEST_F(TimingTest, ExposureIsCutToWholeStepsAndKeptAboveTheMinimum) {
    const AlignmentCase cases[] = {
        {2, 500, 100, 1234, 1200}, {2, 500, 100, 300, 500},  // below the minimum
        {1, 10000, 100, 3, 10},                              // the minimum in microseconds
        {0, 100, 10, 5000, 5000},                            // 5e9 ns, beyond 32 bits
        {2, 100, 0, 1234, 1234},                             // no step: no alignment
        {1, 100, 300, 1001, 1000},  // 1001000 ns cut to 1000800 ns, then to whole us
    };
    for (const AlignmentCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "timebase " << c.timebase << " written " << c.written);
        startWith(description(c.minExposureNs, c.stepNs, 10));
        ASSERT_EQ(asynSuccess, write("TVXCAM_EXPOSURE_TIMEBASE", c.timebase));
        ASSERT_EQ(asynSuccess, write("TVXCAM_EXPOSURE", c.written));

        const std::vector<long long> sent = lastCall("TVX_SetDelayExposure");
        ASSERT_EQ(2u, sent.size());
        EXPECT_EQ(static_cast<long long>(c.sent), sent[1]);
        EXPECT_EQ(c.sent, tvxsim::camera().delayExposure().exposure);
        EXPECT_EQ(c.sent, static_cast<DWORD>(intParam("TVXCAM_EXPOSURE")));
        EXPECT_DOUBLE_EQ(c.sent / UnitsPerSecond[c.timebase], doubleParam("ACQ_TIME"));
    }
}

struct DelayCase {
    WORD timebase;
    DWORD stepNs;
    epicsInt32 written;
    DWORD sent;
};

TEST_F(TimingTest, DelayIsCutToWholeStepsWithoutMinimum) {
    const DelayCase cases[] = {
        {1, 1000, 7, 7},
        {2, 1000, 1234, 1000},
        {2, 1000, 999, 0},
        {2, 0, 1234, 1234},  // no step: no alignment
    };
    for (const DelayCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "timebase " << c.timebase << " written " << c.written);
        startWith(description(100, 10, c.stepNs));
        ASSERT_EQ(asynSuccess, write("TVXCAM_EXPOSURE", 250));
        const double acquireTime = doubleParam("ACQ_TIME");
        const int exposure = intParam("TVXCAM_EXPOSURE");
        ASSERT_EQ(asynSuccess, write("TVXCAM_DELAY_TIMEBASE", c.timebase));
        ASSERT_EQ(asynSuccess, write("TVXCAM_DELAY", c.written));

        EXPECT_EQ(c.sent, tvxsim::camera().delayExposure().delay);
        EXPECT_EQ(c.sent, static_cast<DWORD>(intParam("TVXCAM_DELAY")));
        EXPECT_EQ(c.sent, driver()._delayTime);
        EXPECT_EQ(exposure, intParam("TVXCAM_EXPOSURE"));
        EXPECT_EQ(acquireTime, doubleParam("ACQ_TIME"));
    }
}

TEST_F(TimingTest, TimebaseChangeKeepsTheCount) {
    startWith(description(100, 10, 10));
    ASSERT_EQ(asynSuccess, write("TVXCAM_EXPOSURE", 200));
    ASSERT_EQ(asynSuccess, write("TVXCAM_EXPOSURE_TIMEBASE", 0));
    ASSERT_EQ(asynSuccess, write("TVXCAM_DELAY_TIMEBASE", 2));

    EXPECT_EQ(0, intParam("TVXCAM_EXPOSURE_TIMEBASE"));
    EXPECT_EQ(2, intParam("TVXCAM_DELAY_TIMEBASE"));
    const tvxsim::DelayExposure camera = tvxsim::camera().delayExposure();
    EXPECT_EQ(0, camera.exposureTimebase);
    EXPECT_EQ(2, camera.delayTimebase);
    EXPECT_EQ(200u, camera.exposure);
    EXPECT_EQ(200u, driver()._exposureTime);
}

TEST_F(TimingTest, TimebaseOutsideTheTableIsRefusedBeforeTheCamera) {
    startWith(description(100, 10, 10));
    for (const char* drvInfo : {"TVXCAM_EXPOSURE_TIMEBASE", "TVXCAM_DELAY_TIMEBASE"}) {
        for (epicsInt32 code : {3, -1, 65536}) {
            SCOPED_TRACE(testing::Message() << drvInfo << " " << code);
            EXPECT_EQ(asynError, write(drvInfo, code));
        }
    }
    EXPECT_EQ(0u, tvxsim::countCalls("TVX_SetTimebase"));
    EXPECT_EQ(1, driver()._exposureTimebase);
    EXPECT_EQ(1, driver()._delayTimebase);
    EXPECT_TRUE(hasTrace("Exposure timebase 3 is none of 0 (ms), 1 (us), 2 (ns)"));
    EXPECT_TRUE(hasTrace("Delay timebase -1 is none of 0 (ms), 1 (us), 2 (ns)"));

    /* Exposures still use the valid timebase. */
    ASSERT_EQ(asynSuccess, write("TVXCAM_EXPOSURE", 250));
    EXPECT_DOUBLE_EQ(250e-6, doubleParam("ACQ_TIME"));
}

TEST_F(TimingTest, RefusedSetIsTracedAndTheReadBackDecides) {
    startWith(description(100, 10, 10));
    tvxsim::failCall("TVX_SetTimebase", tvxsim::ErrOutOfRange, 2);
    EXPECT_EQ(asynSuccess, write("TVXCAM_EXPOSURE_TIMEBASE", 2));
    EXPECT_EQ(asynSuccess, write("TVXCAM_DELAY_TIMEBASE", 0));
    EXPECT_TRUE(hasTrace("Unable to set TVX_SetTimebase(1, 2). Error: 0x80000104"));
    EXPECT_TRUE(hasTrace("Unable to set TVX_SetTimebase(0, 2). Error: 0x80000104"));
    /* The camera kept its timebases, and that is what is published. */
    EXPECT_EQ(1, intParam("TVXCAM_EXPOSURE_TIMEBASE"));
    EXPECT_EQ(1, intParam("TVXCAM_DELAY_TIMEBASE"));

    ASSERT_EQ(asynSuccess, write("TVXCAM_DELAY", 20));
    tvxsim::failCall("TVX_SetDelayExposure", tvxsim::ErrOutOfRange);
    EXPECT_EQ(asynSuccess, write("TVXCAM_EXPOSURE", 300));
    EXPECT_TRUE(hasTrace("Unable to set TVX_SetDelayExposure(20, 300). Error: 0x80000104"));
    const DWORD cameraExposure = tvxsim::camera().delayExposure().exposure;
    EXPECT_EQ(cameraExposure, static_cast<DWORD>(intParam("TVXCAM_EXPOSURE")));
    EXPECT_EQ(cameraExposure, driver()._exposureTime);

    /* The delay's refused set goes to the system log instead. */
    tvxsim::failCall("TVX_SetDelayExposure", tvxsim::ErrOutOfRange);
    EXPECT_EQ(asynSuccess, write("TVXCAM_DELAY", 40));
    EXPECT_EQ(1, countLog("TalvixGS [ERR]"));
    EXPECT_TRUE(hasLog("Unable to set TVX_SetDelayExposure(40, "));
    EXPECT_EQ(20, intParam("TVXCAM_DELAY"));
}

TEST_F(TimingTest, FailedReadBackReturnsTheCodeAndPublishesNothing) {
    startWith(description(100, 10, 10));
    ASSERT_EQ(asynSuccess, write("TVXCAM_EXPOSURE", 250));
    ASSERT_EQ(asynSuccess, write("TVXCAM_DELAY", 20));
    ASSERT_EQ(asynSuccess, write("TVXCAM_EXPOSURE_TIMEBASE", 1));
    const int exposure = intParam("TVXCAM_EXPOSURE");
    const int delay = intParam("TVXCAM_DELAY");
    const int timebase = intParam("TVXCAM_EXPOSURE_TIMEBASE");

    tvxsim::failCall("TVX_GetDelayExposure", tvxsim::ErrNoCamera, 2);
    EXPECT_EQ(tvxsim::ErrNoCamera, static_cast<DWORD>(write("TVXCAM_EXPOSURE", 300)));
    EXPECT_EQ(tvxsim::ErrNoCamera, static_cast<DWORD>(write("TVXCAM_DELAY", 30)));
    tvxsim::failCall("TVX_GetTimebase", tvxsim::ErrNoCamera);
    EXPECT_EQ(tvxsim::ErrNoCamera, static_cast<DWORD>(write("TVXCAM_EXPOSURE_TIMEBASE", 2)));

    EXPECT_TRUE(hasTrace("Can't read actual exposure and delay. Error: 0x80000102"));
    EXPECT_TRUE(hasTrace("Can't read actual exposure and delay timebase. Error: 0x80000102"));
    EXPECT_EQ(exposure, intParam("TVXCAM_EXPOSURE"));
    EXPECT_EQ(delay, intParam("TVXCAM_DELAY"));
    EXPECT_EQ(timebase, intParam("TVXCAM_EXPOSURE_TIMEBASE"));
}

/* Records the setters the acquire time goes through. */
class RecordingDriver : public TestDriver {
  public:
    using TestDriver::TestDriver;
    ~RecordingDriver() override { stopThreads(); }
    std::vector<std::string> calls;

  protected:
    asynStatus setExposure(epicsInt32 value) override {
        calls.push_back("setExposure " + std::to_string(value));
        return TestDriver::setExposure(value);
    }
    asynStatus setExposureTimebase(epicsInt32 value) override {
        calls.push_back("setExposureTimebase " + std::to_string(value));
        return TestDriver::setExposureTimebase(value);
    }
};

TEST_F(TimingTest, AcquireTimeGoesThroughTheVirtualSetters) {
    tvxsim::camera().setDescription(description(100, 10, 10));
    RecordingDriver& recorder = start<RecordingDriver>();
    ASSERT_EQ(asynSuccess, writeFloat("ACQ_TIME", 0.0005));
    const std::vector<std::string> expected = {"setExposureTimebase 1", "setExposure 500"};
    EXPECT_EQ(expected, recorder.calls);
}

}  // namespace
