/* Exposure, delay, timebases and the acquire time, as the simulated camera receives them and
   as the parameters publish them. */

#include <math.h>

#include <limits>

#include "driverFixture.h"

namespace {

using drivertest::DriverTest;
using drivertest::TestDriver;

// Indexed by the timebase code: 0 is ms, 1 is us, 2 is ns. A count divided by its entry gives
// seconds, so 500 in timebase 1 is 0.0005 s.
const double UnitsPerSecond[] = {1e3, 1e6, 1e9};

/* The simulated camera's description with the given exposure minimum and steps (ns) and room
   for long exposures. */
TVX_Camera_Description description(DWORD minExposureNs, DWORD exposureStepNs, DWORD delayStepNs) {
    // Starting from the camera's own description keeps the fields that are not set here. The units
    // differ: the minimum and the steps are in ns, the maximum is in ms, so 10000000 allows 10000
    // s and leaves room for the 5000 s cases.
    TVX_Camera_Description d = tvxsim::camera().description();
    d.dwMinExposure = minExposureNs;
    d.dwMinExposureStep = exposureStepNs;
    d.dwMinDelayStep = delayStepNs;
    d.dwMaxExposure = 10000000;
    return d;
}

/* Arguments of the last logged call of operation; empty when there is none. */
std::vector<long long> lastCall(const std::string& operation) {
    std::vector<long long> args;
    // Each match replaces the one before, so the whole log is walked and the newest call remains.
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
        // The description has to be in place before the driver starts on it. The log is emptied
        // afterwards, so the calls of the start don't count as those of a test.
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

// The timebases are tried from ms to ns, and the first with a whole count is taken. 0.0656 s is
// 65.6 ms, not whole, but 65600 us is. 5.0000005 s is whole only as 5000000500 ns, which is above
// 4294967295, so the count falls back to us and loses its half: 5000000.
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
        /* Whole in no timebase with a 32-bit count: the next coarser one, truncated. */
        {5.0000005, 1, 5000000},
        {4.2949673, 1, 4294967},
        {4294.9673, 0, 4294967},
        {5000.0005, 0, 5000000},
    };
    // Steps of 1 ns keep the step alignment from changing any count, so the cases show the choice
    // of timebase alone.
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
        // The published time comes from the count that was sent and not from the request:
        // 5.0000005 s reads back as 5 s.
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
        // The count in force may not be allowed in the new timebase, hence a small one is set
        // before the change and the wanted one after it. The sequence is the same when the
        // timebase stays, as with 0.0656 s followed by 123.456789 s.
        const std::vector<std::string> expected = {"TVX_SetDelayExposure", "TVX_SetTimebase",
                                                   "TVX_GetTimebase", "TVX_SetDelayExposure",
                                                   "TVX_GetDelayExposure"};
        EXPECT_EQ(expected, order);
        ASSERT_FALSE(calls.empty());
        const std::vector<long long> held = calls.front().args;
        ASSERT_EQ(2u, held.size());
        // The second argument is the exposure, the first the delay. With a minimum of 100 ns a
        // count of 1 is enough in us or ms, but in ns it would be too short, so 100 is held there.
        EXPECT_EQ(c.timebase == 2 ? 100 : 1, held[1]);
    }
}

TEST_F(TimingTest, AcquireTimeWithoutA32BitCountIsRefusedBeforeTheCamera) {
    startWith(description(100, 10, 10));
    const double exposure = doubleParam("ACQ_TIME");
    // The largest count is 4294967295, so 4294967.296 s is the first whole number of ms that fits
    // in no timebase. NaN compares false with any limit, so a check that only asks for too small
    // or too large values would let it through.
    const struct {
        double seconds;
        const char* text;
    } cases[] = {{-0.5, "-0.5"},
                 {4294967.296, "4294967.296"},  // 2^32 ms
                 {1e300, "1e+300"},
                 {std::numeric_limits<double>::infinity(), "inf"},
                 {std::numeric_limits<double>::quiet_NaN(), "nan"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        clearCaptures();
        EXPECT_EQ(asynError, writeFloat("ACQ_TIME", c.seconds));
        const std::string reason =
            std::string("Acquire time ") + c.text + " s is not an exposure the camera can take.";
        EXPECT_EQ(reason, asynTest::lastErrorMessage());
        EXPECT_EQ(1, countLog(reason));
    }
    // No command at all may have been sent, not even the minimal exposure that is held before a
    // timebase change.
    EXPECT_TRUE(commands().empty());
    EXPECT_EQ(exposure, doubleParam("ACQ_TIME"));
}

TEST_F(TimingTest, RefusedAcquireTimeLeavesTheCameraAsItWas) {
    // The rows fail at different depths: at the read of the timebases, at the check against the
    // description, and at the camera after the timebase has been changed. In the last row 0.5 s
    // asks for 500 ms, so the driver has to bring back both the timebase us and the count 250.
    const struct {
        const char* name;
        const char* failingCall;
        // How many calls of that name fail in a row. With 2, the held exposure and the wanted one
        // are refused, and the call that restores the old exposure gets through.
        int times;
        double seconds;
        std::string reason;
    } cases[] = {
        {"timebase unread", "TVX_GetTimebase", 1, 0.5,
         "Can't read actual exposure and delay timebase. Error: 0x80000104"},
        {"beyond the description", nullptr, 0, 3.0,
         "Acquire time 3 s is above the camera's longest exposure, 2000 ms."},
        /* The exposure held during the timebase change, then the exposure itself. */
        {"refused by the camera", "TVX_SetDelayExposure", 2, 0.5,
         "Unable to set TVX_SetDelayExposure(20, 500). Error: 0x80000104"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TVX_Camera_Description d = description(100, 10, 10);
        // The maximum is in ms, so 3 s is 3000 against 2000 and is refused.
        d.dwMaxExposure = 2000;
        startWith(d);
        ASSERT_EQ(asynSuccess, write("TVXCAM_DELAY", 20));
        ASSERT_EQ(asynSuccess, write("TVXCAM_EXPOSURE", 250));
        // Taken before the failure is armed, as the state that must be found again afterwards.
        const tvxsim::DelayExposure before = tvxsim::camera().delayExposure();
        if (c.failingCall != nullptr) {
            tvxsim::failCall(c.failingCall, tvxsim::ErrOutOfRange, c.times);
        }
        clearCaptures();

        EXPECT_EQ(asynError, writeFloat("ACQ_TIME", c.seconds));

        EXPECT_EQ(c.reason, asynTest::lastErrorMessage());
        EXPECT_EQ(1, countLog(c.reason));
        const tvxsim::DelayExposure after = tvxsim::camera().delayExposure();
        EXPECT_EQ(before.exposure, after.exposure);
        EXPECT_EQ(before.delay, after.delay);
        EXPECT_EQ(before.exposureTimebase, after.exposureTimebase);
        // The parameters and the driver's own members are checked besides the camera, since a
        // stale count in any of them could be sent or shown later.
        EXPECT_EQ(250, intParam("TVXCAM_EXPOSURE"));
        EXPECT_EQ(1, intParam("TVXCAM_EXPOSURE_TIMEBASE"));
        EXPECT_DOUBLE_EQ(250e-6, doubleParam("ACQ_TIME"));
        EXPECT_EQ(250u, driver()._exposureTime);
        EXPECT_EQ(1, driver()._exposureTimebase);
    }
}

struct AlignmentCase {
    WORD timebase;
    DWORD minExposureNs;
    DWORD stepNs;
    epicsInt32 written;
    DWORD sent;
};

TEST_F(TimingTest, ExposureIsCutToWholeStepsAndKeptAboveTheMinimum) {
    // The count is turned into ns, cut to whole steps, raised to the minimum where needed and
    // turned back into whole units of the timebase. For 460 ns with steps of 100 that gives 400,
    // which is below 450, so 450 is sent. Cutting after the minimum check would let 400 through.
    // In ms, 5000 is 5e9 ns, so the calculation needs more than 32 bits.
    const AlignmentCase cases[] = {
        {2, 500, 100, 1234, 1200}, {2, 500, 100, 300, 500},  // below the minimum
        {1, 10000, 100, 3, 10},                              // the minimum in microseconds
        {0, 100, 10, 5000, 5000},                            // 5e9 ns, beyond 32 bits
        {2, 100, 0, 1234, 1234},                             // no step: no alignment
        {1, 100, 300, 1001, 1000},  // 1001000 ns cut to 1000800 ns, then to whole us
        {0, 1000, 10, 0, 1},        // 1000 ns is not a whole ms: the first ms reaches it
        {1, 1500, 10, 1, 2},        // 1500 ns: the first whole us beyond it
        {2, 450, 100, 460, 450},    // aligned below the minimum: the minimum
    };
    for (const AlignmentCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "timebase " << c.timebase << " written " << c.written);
        startWith(description(c.minExposureNs, c.stepNs, 10));
        // The timebase goes first because the count that follows is read in its units.
        ASSERT_EQ(asynSuccess, write("TVXCAM_EXPOSURE_TIMEBASE", c.timebase));
        ASSERT_EQ(asynSuccess, write("TVXCAM_EXPOSURE", c.written));

        const std::vector<long long> sent = lastCall("TVX_SetDelayExposure");
        ASSERT_EQ(2u, sent.size());
        EXPECT_EQ(static_cast<long long>(c.sent), sent[1]);
        EXPECT_EQ(c.sent, tvxsim::camera().delayExposure().exposure);
        // The parameter is a signed 32-bit integer while the camera's count is unsigned, hence the
        // cast back.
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

TEST_F(TimingTest, AcquireTimeDuringARunKeepsTheExposureTimebase) {
    startWith(description(1000, 10, 10));
    ASSERT_EQ(asynSuccess, write("TVXCAM_EXPOSURE_TIMEBASE", 1));
    ASSERT_EQ(asynSuccess, write("TVXCAM_EXPOSURE", 10000));
    tvxsim::board().setFreeRunning(true);
    ASSERT_EQ(asynSuccess, write("IMAGE_MODE", ADImageContinuous));
    ASSERT_EQ(asynSuccess, write("ACQUIRE", 1));
    const struct {
        double seconds;
        DWORD count;
    } cases[] = {{0.5, 500000}, {0.0000014, 1}, {0.0000016, 2}, {1.25e-7, 1}};
    // During a run the timebase stays at us and the time is rounded to the nearest count: 1.4 us
    // gives 1 and 1.6 us gives 2. 0.125 us would round to 0 and is raised to the minimum of 1000
    // ns, which is 1 us. When idle, 0.5 s would have moved the timebase to ms.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(asynSuccess, writeFloat("ACQ_TIME", c.seconds));
        EXPECT_EQ(1, tvxsim::camera().delayExposure().exposureTimebase);
        EXPECT_EQ(c.count, tvxsim::camera().delayExposure().exposure);
        EXPECT_EQ(1, intParam("TVXCAM_EXPOSURE_TIMEBASE"));
        EXPECT_DOUBLE_EQ(c.count / 1e6, doubleParam("ACQ_TIME"));
    }
    // 5000.5 s is 5000500000 us, above the 32-bit limit. It would fit in ms, but that change isn't
    // allowed here, so the write is refused, the count of the last case stays and the run goes on.
    EXPECT_EQ(asynError, writeFloat("ACQ_TIME", 5000.5));
    EXPECT_EQ(
        "Acquire time 5000.5 s does not fit the exposure timebase (us) of the running acquisition.",
        asynTest::lastErrorMessage());
    EXPECT_EQ(1u, tvxsim::camera().delayExposure().exposure);
    EXPECT_EQ(ADStatusAcquire, status());
    ASSERT_EQ(asynSuccess, write("ACQUIRE", 0));
    /* Idle again, the coarsest whole timebase is taken. */
    EXPECT_EQ(asynSuccess, writeFloat("ACQ_TIME", 0.5));
    EXPECT_EQ(0, tvxsim::camera().delayExposure().exposureTimebase);
    EXPECT_EQ(500u, tvxsim::camera().delayExposure().exposure);
}

TEST_F(TimingTest, DelayIsCutToWholeStepsWithoutMinimum) {
    // The delay is cut to whole steps like the exposure, but nothing raises it: 999 ns with steps
    // of 1000 becomes 0, which is a valid delay.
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
        // The camera takes delay and exposure in one call, so a delay write sends the exposure
        // along. These values show that neither delay write alters it. The comparison is exact
        // because the time should not move at all.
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
    // The number 200 is kept and not converted, so an exposure of 200 us becomes one of 200 ms. A
    // client that wants the same duration has to write a new count.
    ASSERT_EQ(asynSuccess, write("TVXCAM_EXPOSURE_TIMEBASE", 0));
    ASSERT_EQ(asynSuccess, write("TVXCAM_DELAY_TIMEBASE", 2));

    EXPECT_EQ(0, intParam("TVXCAM_EXPOSURE_TIMEBASE"));
    EXPECT_EQ(2, intParam("TVXCAM_DELAY_TIMEBASE"));
    // Both timebases travel in one call as well, so the later delay write must repeat the exposure
    // timebase 0 and not put an older one back.
    const tvxsim::DelayExposure camera = tvxsim::camera().delayExposure();
    EXPECT_EQ(0, camera.exposureTimebase);
    EXPECT_EQ(2, camera.delayTimebase);
    EXPECT_EQ(200u, camera.exposure);
    EXPECT_EQ(200u, driver()._exposureTime);
}

TEST_F(TimingTest, AcquireTimeFollowsAnExposureTimebaseWriteAtOnce) {
    startWith(description(100, 10, 10));
    ASSERT_EQ(asynSuccess, write("TVXCAM_EXPOSURE", 200));
    EXPECT_DOUBLE_EQ(200e-6, doubleParam("ACQ_TIME"));
    // The same count of 200 stands for 0.2 s, 200 ns and 200 us in turn. The loop ends on us,
    // which the last check of this test relies on.
    for (int timebase : {0, 2, 1}) {
        SCOPED_TRACE(timebase);
        ASSERT_EQ(asynSuccess, write("TVXCAM_EXPOSURE_TIMEBASE", timebase));
        EXPECT_DOUBLE_EQ(200 / UnitsPerSecond[timebase], doubleParam("ACQ_TIME"));
    }
    /* The delay's timebase is no part of it. */
    ASSERT_EQ(asynSuccess, write("TVXCAM_DELAY_TIMEBASE", 0));
    EXPECT_DOUBLE_EQ(200e-6, doubleParam("ACQ_TIME"));
}

TEST_F(TimingTest, TimebaseOutsideTheTableIsRefusedBeforeTheCamera) {
    startWith(description(100, 10, 10));
    for (const char* drvInfo : {"TVXCAM_EXPOSURE_TIMEBASE", "TVXCAM_DELAY_TIMEBASE"}) {
        // 65536 cut to 16 bits would be 0, a valid code for ms, so the check must see the whole
        // number. The same check keeps a code from reaching past the three entries of the unit
        // table.
        for (epicsInt32 code : {3, -1, 65536}) {
            SCOPED_TRACE(testing::Message() << drvInfo << " " << code);
            EXPECT_EQ(asynError, write(drvInfo, code));
        }
    }
    EXPECT_EQ(0u, tvxsim::countCalls("TVX_SetTimebase"));
    EXPECT_EQ(1, driver()._exposureTimebase);
    EXPECT_EQ(1, driver()._delayTimebase);
    EXPECT_TRUE(hasLog("Exposure timebase 3 is none of 0 (ms), 1 (us), 2 (ns)"));
    EXPECT_TRUE(hasLog("Delay timebase -1 is none of 0 (ms), 1 (us), 2 (ns)"));
    // The last error message is that of the final round, the delay timebase with 65536. The
    // refusals before it are found in the log.
    EXPECT_EQ("Delay timebase 65536 is none of 0 (ms), 1 (us), 2 (ns)",
              asynTest::lastErrorMessage());

    /* Exposures still use the valid timebase. */
    ASSERT_EQ(asynSuccess, write("TVXCAM_EXPOSURE", 250));
    EXPECT_DOUBLE_EQ(250e-6, doubleParam("ACQ_TIME"));
}

TEST_F(TimingTest, RefusedSetReturnsAnErrorAndTheReadBackDecides) {
    startWith(description(100, 10, 10));
    // Two failures are armed, one for each of the writes that follow.
    tvxsim::failCall("TVX_SetTimebase", tvxsim::ErrOutOfRange, 2);
    EXPECT_EQ(asynError, write("TVXCAM_EXPOSURE_TIMEBASE", 2));
    EXPECT_EQ(asynError, write("TVXCAM_DELAY_TIMEBASE", 0));
    // The delay's timebase comes first and the exposure's second. The next message shows (0, 1):
    // the exposure timebase 2 refused just before was not kept for the later call.
    EXPECT_TRUE(hasLog("Unable to set TVX_SetTimebase(1, 2). Error: 0x80000104"));
    EXPECT_EQ("Unable to set TVX_SetTimebase(0, 1). Error: 0x80000104",
              asynTest::lastErrorMessage());
    /* The camera kept its timebases: that is what is published and what the driver sends. */
    EXPECT_EQ(1, intParam("TVXCAM_EXPOSURE_TIMEBASE"));
    EXPECT_EQ(1, intParam("TVXCAM_DELAY_TIMEBASE"));
    EXPECT_EQ(1, driver()._exposureTimebase);
    EXPECT_EQ(1, driver()._delayTimebase);

    ASSERT_EQ(asynSuccess, write("TVXCAM_DELAY", 20));
    ASSERT_EQ(asynSuccess, write("TVXCAM_EXPOSURE", 250));
    for (const char* drvInfo : {"TVXCAM_EXPOSURE", "TVXCAM_DELAY"}) {
        SCOPED_TRACE(drvInfo);
        tvxsim::failCall("TVX_SetDelayExposure", tvxsim::ErrOutOfRange);
        clearCaptures();
        EXPECT_EQ(asynError, write(drvInfo, 300));
        // A delay write carries the exposure along. The second round expects 250 there and not
        // 300, so the exposure refused in the first round must have left the driver's member.
        const std::string sent =
            std::string(drvInfo) == "TVXCAM_DELAY" ? "(300, 250)" : "(20, 300)";
        const std::string reason =
            "Unable to set TVX_SetDelayExposure" + sent + ". Error: 0x80000104";
        EXPECT_EQ(reason, asynTest::lastErrorMessage());
        // One error line in all and one with the reason: the refusal is logged once, without a
        // second message from a caller further up.
        EXPECT_EQ(1, countLog("TalvixGS [ERR]"));
        EXPECT_EQ(1, countLog(reason));
        EXPECT_EQ(250, intParam("TVXCAM_EXPOSURE"));
        EXPECT_EQ(20, intParam("TVXCAM_DELAY"));
        EXPECT_EQ(250u, driver()._exposureTime);
        EXPECT_EQ(20u, driver()._delayTime);
    }
}

TEST_F(TimingTest, FailedReadBackIsAnErrorWithItsCodeAndPublishesNothing) {
    startWith(description(100, 10, 10));
    ASSERT_EQ(asynSuccess, write("TVXCAM_EXPOSURE", 250));
    ASSERT_EQ(asynSuccess, write("TVXCAM_DELAY", 20));
    ASSERT_EQ(asynSuccess, write("TVXCAM_EXPOSURE_TIMEBASE", 1));
    // Read before any call fails, and different from the values written below, so a value
    // published without a read back would show.
    const int exposure = intParam("TVXCAM_EXPOSURE");
    const int delay = intParam("TVXCAM_DELAY");
    const int timebase = intParam("TVXCAM_EXPOSURE_TIMEBASE");

    const struct {
        const char* failingCall;
        const char* drvInfo;
        epicsInt32 value;
        const char* reason;
    } cases[] = {
        {"TVX_GetDelayExposure", "TVXCAM_EXPOSURE", 300,
         "Can't read actual exposure and delay. Error: 0x80000102"},
        {"TVX_GetDelayExposure", "TVXCAM_DELAY", 30,
         "Can't read actual exposure and delay. Error: 0x80000102"},
        {"TVX_GetTimebase", "TVXCAM_EXPOSURE_TIMEBASE", 2,
         "Can't read actual exposure and delay timebase. Error: 0x80000102"},
    };
    // The set itself is not made to fail here, only the read after it. Without that read the
    // driver can't know what the camera took, so it reports the error and leaves the last
    // confirmed values published.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.drvInfo);
        tvxsim::failCall(c.failingCall, tvxsim::ErrNoCamera);
        clearCaptures();
        EXPECT_EQ(asynError, write(c.drvInfo, c.value));
        EXPECT_EQ(c.reason, asynTest::lastErrorMessage());
        EXPECT_EQ(1, countLog(c.reason));
    }
    EXPECT_EQ(exposure, intParam("TVXCAM_EXPOSURE"));
    EXPECT_EQ(delay, intParam("TVXCAM_DELAY"));
    EXPECT_EQ(timebase, intParam("TVXCAM_EXPOSURE_TIMEBASE"));
}

TEST_F(TimingTest, WritesRefusedWhileUnpluggedChangeNothingTheNextStartSends) {
    startWith(description(100, 10, 10));
    /* A poll of the unplugged camera would put the driver in the error state, which refuses
       every write for another reason. */
    driver().stopMonitoring();
    ASSERT_EQ(asynSuccess, write("TVXCAM_EXPOSURE_TIMEBASE", 0));
    ASSERT_EQ(asynSuccess, write("TVXCAM_EXPOSURE", 2));
    ASSERT_EQ(asynSuccess, write("TVXCAM_DELAY", 20));
    tvxsim::camera().unplug();
    // Each value differs from the one in force, so a refused value that stayed in the driver would
    // turn up in the calls of the next start.
    const struct {
        const char* drvInfo;
        epicsInt32 value;
    } writes[] = {{"TVXCAM_EXPOSURE", 1500},
                  {"TVXCAM_DELAY", 70},
                  {"TVXCAM_EXPOSURE_TIMEBASE", 2},
                  {"TVXCAM_DELAY_TIMEBASE", 0}};
    for (const auto& w : writes) {
        SCOPED_TRACE(w.drvInfo);
        EXPECT_EQ(asynError, write(w.drvInfo, w.value));
        EXPECT_NE(std::string::npos, asynTest::lastErrorMessage().find("0x80000102"))
            << asynTest::lastErrorMessage();
    }
    EXPECT_EQ(asynError, writeFloat("ACQ_TIME", 0.0007));
    // 0.0007 s is 700 us, so the exposure timebase sent is 1. The delay timebase is still 1 as
    // well, although a write of 0 was refused just before.
    EXPECT_EQ("Unable to set TVX_SetTimebase(1, 1). Error: 0x80000102",
              asynTest::lastErrorMessage());
    EXPECT_TRUE(hasLog("Unable to set required exposure"));
    tvxsim::camera().plug();
    tvxsim::clearCallLog();
    // The step of a start that sends the settings is called directly here, so the test holds the
    // driver's lock around it.
    driver().lock();
    driver().propogateParameters();
    driver().unlock();
    // The calls carry the settings from before the unplugging: delay in us and exposure in ms,
    // then a delay of 20 and an exposure of 2. Any of the refused values 1500, 70 or 700 would
    // mean that a failed write had been remembered.
    EXPECT_EQ((std::vector<long long>{1, 0}), lastCall("TVX_SetTimebase"));
    EXPECT_EQ((std::vector<long long>{20, 2}), lastCall("TVX_SetDelayExposure"));
    EXPECT_EQ(2, intParam("TVXCAM_EXPOSURE"));
    EXPECT_EQ(20, intParam("TVXCAM_DELAY"));
    EXPECT_EQ(0, intParam("TVXCAM_EXPOSURE_TIMEBASE"));
    EXPECT_DOUBLE_EQ(0.002, doubleParam("ACQ_TIME"));
}

/* Records the setters the acquire time goes through. */
class RecordingDriver : public TestDriver {
  public:
    using TestDriver::TestDriver;
    // The threads have to stop before the list and the overrides of this class are gone, because
    // the base destructor runs later.
    ~RecordingDriver() override { stopThreads(); }
    std::vector<std::string> calls;

  protected:
    asynStatus setExposure(epicsInt32 value) override {
        // Noted before the call is passed on, so a setter that fails is in the list too and the
        // order is that of the calls.
        calls.push_back("setExposure " + std::to_string(value));
        return TestDriver::setExposure(value);
    }
    asynStatus setExposureTimebase(epicsInt32 value) override {
        calls.push_back("setExposureTimebase " + std::to_string(value));
        return TestDriver::setExposureTimebase(value);
    }
};

TEST_F(TimingTest, AcquireTimeGoesThroughTheVirtualSetters) {
    // Done by hand because startWith starts the default driver type, and this test needs its own.
    tvxsim::camera().setDescription(description(100, 10, 10));
    RecordingDriver& recorder = start<RecordingDriver>();
    ASSERT_EQ(asynSuccess, writeFloat("ACQ_TIME", 0.0005));
    // The timebase has to come first, since 500 means 0.0005 s only in us. The list isn't cleared
    // after the start, so neither setter may be used there, and the exposure held during the
    // timebase change must not pass through setExposure either.
    const std::vector<std::string> expected = {"setExposureTimebase 1", "setExposure 500"};
    EXPECT_EQ(expected, recorder.calls);
}

}  // namespace
