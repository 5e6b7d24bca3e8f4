/*
 * Tests how parameter writes to the camera driver are dispatched in four driver states: not yet
 * initialised, idle, acquiring and error. A test starts a driver whose setters are replaced by
 * recorders, brings it into a state, writes a parameter by its drvInfo name, and then compares the
 * returned status, the recorded setter calls, the value read back, the log and the simulated
 * camera's call log. The fixture keeps a pointer to the driver started last, and its helpers work
 * on that one, so a driver must be started before a state is entered or a parameter written.
 * Captured log lines and camera calls are cleared just before the write under test where their
 * count matters.
 */
#include <gtest/gtest.h>
#include <stdint.h>

#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "adLockKeeper.h"
#include "driverFixture.h"

namespace {

using drivertest::DriverOptions;
using drivertest::DriverTest;
using drivertest::TestDriver;

// One double holds the argument of integer and floating-point setters alike. Any epicsInt32
// converts to double exactly, so comparing with == loses nothing for integers.
struct SetterCall {
    std::string setter;
    double value;
    bool operator==(const SetterCall& other) const {
        return setter == other.setter && value == other.value;
    }
};

// GoogleTest uses this to print the elements of a vector of calls when a comparison fails, for
// example setADBinX(5).
std::ostream& operator<<(std::ostream& os, const SetterCall& call) {
    return os << call.setter << "(" << call.value << ")";
}

/* Records every setter the dispatch reaches instead of running it, and answers with a status
   no real path produces, so that passing it on unchanged shows. */
class RecordingDriver : public TestDriver {
  public:
    using TestDriver::TestDriver;
    // A test that gets this status back knows that the setter's own answer came through, since
    // neither asynSuccess nor asynError could be told apart from a status made by the dispatch
    // itself.
    static constexpr asynStatus SetterStatus = asynOverflow;

    // Returns a copy made under the mutex, so the caller can compare it while the driver goes on
    // recording.
    std::vector<SetterCall> calls() {
        std::lock_guard<std::mutex> guard(_mutex);
        return _calls;
    }
    void clearCalls() {
        std::lock_guard<std::mutex> guard(_mutex);
        _calls.clear();
    }

  protected:
    // Shared by the setter overrides below. The order of the vector is the order of the calls, so
    // comparing the whole vector also shows a second or an unexpected setter call.
    asynStatus record(const char* setter, double value) {
        std::lock_guard<std::mutex> guard(_mutex);
        _calls.push_back(SetterCall{setter, value});
        return SetterStatus;
    }
    asynStatus setTriggerMode(epicsInt32 v) override { return record("setTriggerMode", v); }
    // This setter has no argument, so 0 is recorded in its place; the trigger tests expect that 0
    // whatever value was written.
    asynStatus triggerCamera() override { return record("triggerCamera", 0); }
    asynStatus setAcquireTime(epicsFloat64 v) override { return record("setAcquireTime", v); }
    asynStatus setExposureTimebaseWithMinExposure(epicsInt32 v) override {
        return record("setExposureTimebaseWithMinExposure", v);
    }
    asynStatus setExposure(epicsInt32 v) override { return record("setExposure", v); }
    asynStatus setDelay(epicsInt32 v) override { return record("setDelay", v); }
    asynStatus setDelayTimebase(epicsInt32 v) override { return record("setDelayTimebase", v); }
    asynStatus setExposureTimebase(epicsInt32 v) override {
        return record("setExposureTimebase", v);
    }
    asynStatus setNumImages(epicsInt32 v) override { return record("setNumImages", v); }
    asynStatus setADBinX(epicsInt32 v) override { return record("setADBinX", v); }
    asynStatus setADBinY(epicsInt32 v) override { return record("setADBinY", v); }
    asynStatus setADMinX(epicsInt32 v) override { return record("setADMinX", v); }
    asynStatus setADMinY(epicsInt32 v) override { return record("setADMinY", v); }
    asynStatus setTimestampMode(epicsInt32 v) override { return record("setTimestampMode", v); }
    asynStatus setPixelRateValue(epicsInt32 v) override { return record("setPixelRateValue", v); }
    asynStatus setPixelRate(epicsInt32 v) override { return record("setPixelRate", v); }
    asynStatus setExposureMode(epicsInt32 v) override { return record("setExposureMode", v); }
    asynStatus setFrameMode(epicsInt32 v) override { return record("setFrameMode", v); }
    asynStatus setSyncMode(epicsInt32 v) override { return record("setSyncMode", v); }

  private:
    std::mutex _mutex;
    std::vector<SetterCall> _calls;
};

// The values index stateNames, so both lists must keep the same order and length.
enum class StateName { Unknown, Idle, Acquisition, Error };

const char* const stateNames[] = {"Unknown", "Idle", "Acquisition", "Error"};

// GoogleTest finds this by argument-dependent lookup and prints the name of the state instead of
// its number.
void PrintTo(StateName state, std::ostream* os) {
    *os << stateNames[static_cast<int>(state)];
}

// Gives the suffix of the test name. GoogleTest accepts only letters, digits and underscores there
// and needs the names within a suite to differ.
std::string stateNameOf(const ::testing::TestParamInfo<StateName>& info) {
    return stateNames[static_cast<int>(info.param)];
}

/* What reading a parameter gives: its status and value. */
using Reading = std::pair<asynStatus, epicsInt32>;

// Fixture for the dispatch tests. States are entered directly on the driver rather than through a
// client's ACQUIRE write, so a test of one state does not depend on the start of an acquisition
// working.
class WriteDispatchTest : public DriverTest {
  protected:
    // With init false the driver stays in its initial state, which reports ADStatusInitializing;
    // otherwise it comes up idle. Monitoring is stopped before the driver is handed to the test,
    // so that it does not run alongside the writes under test.
    RecordingDriver& startRecording(bool init = true) {
        DriverOptions options;
        options.init = init;
        RecordingDriver& drv = start<RecordingDriver>(options);
        drv.stopMonitoring();
        _drv = &drv;
        return drv;
    }
    void enter(tvx::DriverState* state) {
        // The lock is declared before the callback caller, so it is released last: whatever the
        // caller does in its destructor still happens with the port locked. Swapping the two lines
        // would break that.
        ad::Locker lock(_drv, __FILE__, __LINE__);
        ad::ParametersCallbackCaller cb(_drv, 0);
        _drv->setState(state);
    }
    void enterError() {
        ad::Locker lock(_drv, __FILE__, __LINE__);
        ad::ParametersCallbackCaller cb(_drv, 0);
        // The arguments are formatted into the message, which the error state test reads back from
        // STATUS_MESSAGE as "Camera gone 7".
        _drv->setErrorState("Camera gone %d", 7);
    }
    // Unknown is reached by leaving out initialisation and Idle by initialising and nothing more;
    // the other two need a further state change. It starts a new driver at each call, so a
    // reference from an earlier call does not name the driver that the helpers now use.
    RecordingDriver& startIn(StateName state) {
        RecordingDriver& drv = startRecording(state != StateName::Unknown);
        if (state == StateName::Acquisition) {
            enter(&TestDriver::_driverStateAcquiring);
        } else if (state == StateName::Error) {
            enterError();
        }
        return drv;
    }
    // Status and value come back as a pair so that one comparison covers both. A refused write can
    // then be checked against an earlier reading even where that reading itself gave an error
    // status.
    Reading read(const char* drvInfo) {
        epicsInt32 value = 0;
        const asynStatus status = asynTest::readInt32(_drv, drvInfo, &value);
        return Reading(status, value);
    }
    /* A client integer write that must publish exactly once. */
    asynStatus writeOnce(const char* drvInfo, epicsInt32 value) {
        // The counter covers callbacks made on the calling thread, so a publication by another
        // thread does not disturb the difference. With 7 before the write, 8 must follow; 7 would
        // mean the client was not told, 9 that it was told twice. The check is an EXPECT, so the
        // status is still returned to the caller.
        const int before = _drv->paramCallbacksOnThisThread();
        const asynStatus status = write(drvInfo, value);
        EXPECT_EQ(before + 1, _drv->paramCallbacksOnThisThread()) << drvInfo;
        return status;
    }
    asynStatus writeFloatOnce(const char* drvInfo, epicsFloat64 value) {
        const int before = _drv->paramCallbacksOnThisThread();
        const asynStatus status = writeFloat(drvInfo, value);
        EXPECT_EQ(before + 1, _drv->paramCallbacksOnThisThread()) << drvInfo;
        return status;
    }
    // Counts the logged calls that act on the camera, so a test can show that a write left the
    // hardware alone. Calls with other names, such as reads, are not counted.
    size_t cameraCommands() {
        size_t count = 0;
        for (const tvxsim::Call& call : tvxsim::callLog()) {
            // rfind with position 0 can match only at the start of the name, which makes it a
            // prefix test: TVX_SetRecordingState counts, while a name with TVX_Set further in does
            // not.
            count += call.operation.rfind("TVX_Set", 0) == 0 ||
                             call.operation == "TVX_ForceTrigger" ||
                             call.operation == "TVX_ArmCamera"
                         ? 1
                         : 0;
        }
        return count;
    }
    // Null until startRecording has run; enter, enterError, read and the write helpers dereference
    // it without a check.
    RecordingDriver* _drv = nullptr;
};

/* Test names from the parameter written. */
std::string drvInfoString(const ::testing::TestParamInfo<const char*>& info) {
    return info.param;
}

// Pairs a parameter with the setter that an idle driver must call when it is written.
struct Route {
    const char* drvInfo;
    const char* setter;
};
// Without this GoogleTest would print the struct as raw bytes.
void PrintTo(const Route& c, std::ostream* os) {
    *os << c.drvInfo;
}

class IdleRouteTest : public WriteDispatchTest, public ::testing::WithParamInterface<Route> {};

TEST_P(IdleRouteTest, ReachesItsSetterWithTheValueAndReturnsItsStatus) {
    RecordingDriver& drv = startRecording();
    EXPECT_EQ(RecordingDriver::SetterStatus, writeOnce(GetParam().drvInfo, 5));
    // The parentheses around SetterCall are needed: the preprocessor does not treat braces as
    // grouping, so the comma inside would otherwise split the macro's arguments.
    EXPECT_EQ(std::vector<SetterCall>{(SetterCall{GetParam().setter, 5})}, drv.calls());
    // The setter answered with a failing status, and the driver must stay idle all the same.
    EXPECT_EQ(ADStatusIdle, drv.getState());
}

INSTANTIATE_TEST_SUITE_P(Table, IdleRouteTest,
                         ::testing::Values(Route{"BIN_X", "setADBinX"}, Route{"BIN_Y", "setADBinY"},
                                           Route{"MIN_X", "setADMinX"}, Route{"MIN_Y", "setADMinY"},
                                           Route{"NIMAGES", "setNumImages"},
                                           Route{"TVXCAM_EXPOSURE", "setExposure"},
                                           Route{"TVXCAM_DELAY", "setDelay"},
                                           Route{"TVXCAM_DELAY_TIMEBASE", "setDelayTimebase"},
                                           Route{"TVXCAM_EXPOSURE_TIMEBASE", "setExposureTimebase"},
                                           Route{"TVXCAM_TRIGGER_MODE", "setTriggerMode"},
                                           Route{"TVXCAM_TIMESTAMP_MODE", "setTimestampMode"}),
                         [](const ::testing::TestParamInfo<Route>& info) {
                             // The drvInfo string doubles as the test name, so a parameter may
                             // appear once in the table; a second row for it would give a
                             // duplicate name, which GoogleTest rejects.
                             return info.param.drvInfo;
                         });

class IdleStoredTest : public WriteDispatchTest,
                       public ::testing::WithParamInterface<const char*> {};

// The recorder also overrides setters for several of these parameters, such as setExposureMode and
// setPixelRate. If the dispatch began to route an idle write to one of them, the call would appear
// in the recording and the returned status would no longer be asynSuccess.
TEST_P(IdleStoredTest, IsOnlyStoredAndPublished) {
    RecordingDriver& drv = startRecording();
    // Drops the calls made while the driver started, which would otherwise be counted as commands
    // caused by the write.
    tvxsim::clearCallLog();
    EXPECT_EQ(asynSuccess, writeOnce(GetParam(), 1));
    EXPECT_EQ(Reading(asynSuccess, 1), read(GetParam()));
    EXPECT_TRUE(drv.calls().empty());
    EXPECT_EQ(0u, cameraCommands());
}

INSTANTIATE_TEST_SUITE_P(NoSetter, IdleStoredTest,
                         ::testing::Values("TVXCAM_EXPOSURE_MODE", "TVXCAM_FRAME_MODE",
                                           "TVXCAM_SYNC_MODE", "TVXCAM_PIXEL_RATE",
                                           "TVXCAM_PIXEL_RATE_VALUE", "TVXCAM_FRAMERATE",
                                           "TVXCAM_FRAMERATE_STAT", "TVXCAM_MIN_EXP", "IMAGE_MODE",
                                           "SIZE_X", "REVERSE_Y"),
                         drvInfoString);

/* The values a write publishes, in the order of publication. */
class PublishedValues {
  public:
    // The listener captures this. It is registered in the constructor body, after the mutex and
    // the vector have been constructed, so a value may arrive as soon as registration is done.
    explicit PublishedValues(asynPortDriver* port) : _port(port) {
        _handle = asynTest::addParamListener(port, [this](const asynTest::ParamValue& value) {
            std::lock_guard<std::mutex> guard(_mutex);
            _values.push_back(value);
        });
    }
    // The listener must go before the members it writes to. The port must still exist at this
    // point, so an instance has to be declared after the driver is started and end before that
    // driver does.
    ~PublishedValues() { asynTest::removeParamListener(_port, _handle); }
    /* The integer values published for one parameter, or its double values as integers. */
    std::vector<double> of(int index) {
        std::lock_guard<std::mutex> guard(_mutex);
        std::vector<double> published;
        for (const asynTest::ParamValue& value : _values) {
            // Values of other parameters published in the same round are left out, so a test sees
            // just the history of the one it wrote.
            if (value.index == index) {
                published.push_back(value.type == asynParamFloat64 ? value.dval : value.ival);
            }
        }
        return published;
    }

  private:
    asynPortDriver* _port;
    int _handle;
    std::mutex _mutex;
    std::vector<asynTest::ParamValue> _values;
};

TEST_F(WriteDispatchTest, RefusedWritesPublishTheValueInForceAgain) {
    // Each row gives the state, the refused value and the value that must be published in its
    // place. Writing 4 to BIN_X during acquisition, for instance, must publish 1 once, so that a
    // client showing 4 is set back.
    const struct {
        StateName state;
        const char* drvInfo;
        epicsInt32 value;
        epicsInt32 inForce;
    } cases[] = {
        {StateName::Idle, "COLOR_MODE", NDColorModeRGB1, NDColorModeMono},
        {StateName::Idle, "REVERSE_X", 5, 0},
        {StateName::Idle, "TVXCAM_TRIGGER", 1, 0},
        {StateName::Acquisition, "TVXCAM_TRIGGER_MODE", 2, 0},
        {StateName::Acquisition, "BIN_X", 4, 1},
        {StateName::Error, "NIMAGES", 9, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.drvInfo);
        startIn(c.state);
        // Gives two of the parameters a known value in force. This happens before the listener is
        // registered, so these values are not among the published ones.
        setParam("NIMAGES", 1);
        setParam("BIN_X", 1);
        PublishedValues published(_drv);
        EXPECT_EQ(asynError, writeOnce(c.drvInfo, c.value));
        // The conversion is written out because braces do not allow an implicit narrowing from a
        // non-constant integer to double.
        EXPECT_EQ(std::vector<double>{double(c.inForce)}, published.of(paramId(c.drvInfo)));
        EXPECT_EQ(Reading(asynSuccess, c.inForce), read(c.drvInfo));
    }
}

TEST_F(WriteDispatchTest, TheCameraIsMonochrome) {
    for (StateName state : {StateName::Idle, StateName::Acquisition}) {
        RecordingDriver& drv = startIn(state);
        EXPECT_EQ(Reading(asynSuccess, NDColorModeMono), read("COLOR_MODE"));
        clearCaptures();
        EXPECT_EQ(asynError, writeOnce("COLOR_MODE", NDColorModeRGB1));
        // During acquisition the write is refused as a setting before the colour mode is looked
        // at, so this text is expected only while idle. The single error line checked below
        // applies to both states.
        if (state == StateName::Idle) {
            EXPECT_EQ("Color mode 2 is not taken: the camera is monochrome (Mono, 0).",
                      asynTest::lastErrorMessage());
        }
        EXPECT_EQ(Reading(asynSuccess, NDColorModeMono), read("COLOR_MODE"));
        EXPECT_EQ(1, countLog("TalvixGS [ERR]"));
        // Must follow the log count above: during acquisition even the mode already in force is
        // refused, and that refusal is not part of the count.
        EXPECT_EQ(state == StateName::Idle ? asynSuccess : asynError,
                  writeOnce("COLOR_MODE", NDColorModeMono));
        EXPECT_TRUE(drv.calls().empty());
    }
}

TEST_F(WriteDispatchTest, SoftwareTriggerReadsDoneAfterEveryWrite) {
    RecordingDriver& drv = startIn(StateName::Idle);
    tvxsim::clearCallLog();
    clearCaptures();
    // While idle the trigger is refused with a warning, and the parameter goes back to 0, so a
    // client does not see a trigger that seems to be pending.
    EXPECT_EQ(asynError, writeOnce("TVXCAM_TRIGGER", 1));
    EXPECT_EQ(asynTest::lastErrorMessage(), "Software trigger ignored: no acquisition is running.");
    EXPECT_EQ(1, countLog("TalvixGS [WRN]"));
    EXPECT_EQ(Reading(asynSuccess, 0), read("TVXCAM_TRIGGER"));
    EXPECT_EQ(0u, cameraCommands());
    EXPECT_TRUE(drv.calls().empty());

    // This starts a second driver. The reference drv still names the first one, which is why the
    // calls are read through _drv from here on.
    startIn(StateName::Acquisition);
    PublishedValues published(_drv);
    EXPECT_EQ(RecordingDriver::SetterStatus, writeOnce("TVXCAM_TRIGGER", 1));
    EXPECT_EQ(std::vector<SetterCall>{(SetterCall{"triggerCamera", 0})}, _drv->calls());
    // The parameter reads 0 even though the setter returned a failing status: the reset does not
    // depend on the trigger's success.
    EXPECT_EQ(std::vector<double>{0}, published.of(paramId("TVXCAM_TRIGGER")));
}

TEST_F(WriteDispatchTest, AcquireZeroWhileIdleSucceedsWithAnInformationLineAndChangesNothing) {
    RecordingDriver& drv = startRecording();
    tvxsim::clearCallLog();
    clearCaptures();
    EXPECT_EQ(asynSuccess, writeOnce("ACQUIRE", 0));
    const std::vector<drivertest::LogLine> lines = logLines();
    // An assertion that ends the test, because the lines below index the first entry.
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(errlogInfo, lines[0].severity);
    // The prefix and the message are looked for separately, which leaves the text between them
    // open.
    EXPECT_NE(std::string::npos, lines[0].text.find("TalvixGS [INF] "));
    EXPECT_NE(std::string::npos, lines[0].text.find(" Acquire is already stopped.\n"));
    EXPECT_EQ(ADStatusIdle, drv.getState());
    EXPECT_EQ(0, intParam("ACQUIRE"));
    EXPECT_TRUE(drv.calls().empty());
    EXPECT_EQ(0u, cameraCommands());
}

// A size outside the limits is brought to the nearest one and put in force, yet the write still
// fails with a warning. Writing 5 gives 10, asynError and the reason "Local frame queue size 5 is
// outside 10 to 100000; 10 is in force."
TEST_F(WriteDispatchTest, InternalBufferSizeIsAcceptedOnlyAsAskedAndShowsTheSizeInForce) {
    RecordingDriver& drv = startRecording();
    EXPECT_EQ(Reading(asynSuccess, 20), read("TVXCAM_MAX_INTERNAL_BUFFER"));
    const struct {
        epicsInt32 written;
        size_t inForce;
    } cases[] = {{50, 50},
                 {5, fg::GrabberGS::MinBufferSize},
                 {-1, fg::GrabberGS::MinBufferSize},
                 {0, fg::GrabberGS::MinBufferSize},
                 {100001, fg::GrabberGS::MaxBufferSize},
                 {10, 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        clearCaptures();
        // Tells whether the written size is the one expected in force. For -1 the cast gives the
        // largest size_t, which equals neither limit, so it counts as not taken.
        const bool asked = c.inForce == static_cast<size_t>(c.written);
        EXPECT_EQ(asked ? asynSuccess : asynError,
                  writeOnce("TVXCAM_MAX_INTERNAL_BUFFER", c.written));
        const std::string reason = asked ? ""
                                         : "Local frame queue size " + std::to_string(c.written) +
                                               " is outside 10 to 100000; " +
                                               std::to_string(c.inForce) + " is in force.";
        EXPECT_EQ(reason, asynTest::lastErrorMessage());
        EXPECT_EQ(asked ? 0 : 1, countLog("TalvixGS [WRN]"));
        EXPECT_EQ(c.inForce, drv._grabber.getBufferSize());
        EXPECT_EQ(Reading(asynSuccess, static_cast<epicsInt32>(c.inForce)),
                  read("TVXCAM_MAX_INTERNAL_BUFFER"));
    }
    EXPECT_TRUE(drv.calls().empty());
}

// Both ends of a range must be accepted, and values beyond them refused with the range in the
// message. For image mode 3 that is "ADImageMode 3 is outside its range, 0 to 2."
TEST_F(WriteDispatchTest, EnumerationsOutsideTheirRangeAreRefusedAndKeepTheirValue) {
    startRecording();
    const struct {
        const char* drvInfo;
        const char* name;
        epicsInt32 lowest;
        epicsInt32 highest;
        std::vector<epicsInt32> refused;
    } cases[] = {
        {"DATA_TYPE", "NDDataType", NDInt8, NDFloat64, {-1, 10, 99, INT32_MAX}},
        {"IMAGE_MODE", "ADImageMode", ADImageSingle, ADImageContinuous, {3, -1, 7}},
        {"REVERSE_X", "ADReverseX", 0, 1, {2, -1}},
        {"REVERSE_Y", "ADReverseY", 0, 1, {INT32_MIN}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.drvInfo);
        ASSERT_EQ(asynSuccess, writeOnce(c.drvInfo, c.highest));
        // Written after the highest value so that the lowest is the one in force when the refused
        // values follow; the reading at the end of the inner loop relies on this order.
        ASSERT_EQ(asynSuccess, writeOnce(c.drvInfo, c.lowest));
        for (epicsInt32 value : c.refused) {
            SCOPED_TRACE(value);
            clearCaptures();
            EXPECT_EQ(asynError, writeOnce(c.drvInfo, value));
            const std::string reason = std::string(c.name) + " " + std::to_string(value) +
                                       " is outside its range, " + std::to_string(c.lowest) +
                                       " to " + std::to_string(c.highest) + ".";
            EXPECT_EQ(reason, asynTest::lastErrorMessage());
            EXPECT_EQ(1, countLog("TalvixGS [ERR]"));
            EXPECT_EQ(1, countLog(reason));
            EXPECT_EQ(Reading(asynSuccess, c.lowest), read(c.drvInfo));
        }
    }
}

TEST_F(WriteDispatchTest, StatusIsRefusedAndKeepsTheState) {
    RecordingDriver& drv = startRecording();
    // One genuine status and one that means nothing are both refused with the same text, so the
    // refusal concerns the parameter and not the value.
    for (epicsInt32 value : {static_cast<epicsInt32>(ADStatusAcquire), 50}) {
        SCOPED_TRACE(value);
        clearCaptures();
        EXPECT_EQ(asynError, writeOnce("STATUS", value));
        EXPECT_EQ("ADStatus shows the driver's state; it is not written.",
                  asynTest::lastErrorMessage());
        EXPECT_EQ(1, countLog("TalvixGS [ERR]"));
        EXPECT_EQ(Reading(asynSuccess, ADStatusIdle), read("STATUS"));
    }
    EXPECT_EQ(ADStatusIdle, drv.getState());
    EXPECT_TRUE(drv.calls().empty());
}

struct AcquisitionWrite {
    const char* drvInfo;
    epicsInt32 value;
    /* nullptr: refused as a setting. */
    const char* setter;
    /* The argument the setter receives. */
    double argument;
};
void PrintTo(const AcquisitionWrite& c, std::ostream* os) {
    *os << c.drvInfo;
}

class AcquisitionWriteTest : public WriteDispatchTest,
                             public ::testing::WithParamInterface<AcquisitionWrite> {};

TEST_P(AcquisitionWriteTest, ReachesOnlyTheAcquisitionSetters) {
    const AcquisitionWrite& c = GetParam();
    RecordingDriver& drv = startRecording();
    enter(&TestDriver::_driverStateAcquiring);
    // Taken before the write and used just for refused settings, where both the status and the
    // value of the reading must come out unchanged. It also comes before the captures are cleared,
    // so it cannot add to the log lines counted below.
    const Reading before = read(c.drvInfo);
    clearCaptures();

    const asynStatus status = writeOnce(c.drvInfo, c.value);

    EXPECT_EQ(ADStatusAcquire, drv.getState());
    if (c.setter != nullptr) {
        EXPECT_EQ(RecordingDriver::SetterStatus, status);
        EXPECT_EQ(std::vector<SetterCall>{(SetterCall{c.setter, c.argument})}, drv.calls());
        // An accepted write must leave no log line from the driver, even though the setter's
        // status is a failing one.
        EXPECT_EQ(0, countLog("TalvixGS"));
    } else {
        EXPECT_EQ(asynError, status);
        EXPECT_EQ("Settings couldn't be done in this state. Stop acquisition first!",
                  asynTest::lastErrorMessage());
        EXPECT_TRUE(drv.calls().empty());
        EXPECT_EQ(before, read(c.drvInfo));
        const std::vector<drivertest::LogLine> lines = logLines();
        ASSERT_EQ(1u, lines.size());
        EXPECT_EQ(errlogMajor, lines[0].severity);
        EXPECT_NE(std::string::npos, lines[0].text.find("TalvixGS [ERR] ")) << lines[0].text;
        EXPECT_NE(std::string::npos,
                  lines[0].text.find(" Settings couldn't be done in this state. Stop "
                                     "acquisition first!\n"));
    }
}

// Exposure and delay values may change during an acquisition, while their timebases may not.
// ACQ_TIME is written here through the integer interface, and its 2 must reach the setter as 2.0.
INSTANTIATE_TEST_SUITE_P(
    Table, AcquisitionWriteTest,
    ::testing::Values(AcquisitionWrite{"TVXCAM_TRIGGER", 1, "triggerCamera", 0},
                      AcquisitionWrite{"ACQ_TIME", 2, "setAcquireTime", 2.0},
                      AcquisitionWrite{"TVXCAM_EXPOSURE", 400, "setExposure", 400},
                      AcquisitionWrite{"TVXCAM_DELAY", 30, "setDelay", 30},
                      AcquisitionWrite{"TVXCAM_EXPOSURE_TIMEBASE", 2, nullptr, 0},
                      AcquisitionWrite{"TVXCAM_DELAY_TIMEBASE", 2, nullptr, 0},
                      AcquisitionWrite{"TVXCAM_TRIGGER_MODE", 1, nullptr, 0},
                      AcquisitionWrite{"BIN_X", 2, nullptr, 0},
                      AcquisitionWrite{"NIMAGES", 3, nullptr, 0},
                      AcquisitionWrite{"IMAGE_MODE", 2, nullptr, 0},
                      AcquisitionWrite{"TVXCAM_EXPOSURE_MODE", 1, nullptr, 0},
                      AcquisitionWrite{"TVXCAM_MAX_INTERNAL_BUFFER", 50, nullptr, 0}),
    [](const ::testing::TestParamInfo<AcquisitionWrite>& info) { return info.param.drvInfo; });

// The written number does not matter: 0 and -3 each fire a trigger, so a client cannot cancel one
// by writing 0.
TEST_F(WriteDispatchTest, TriggerTakesAnyValueDuringAcquisition) {
    RecordingDriver& drv = startRecording();
    enter(&TestDriver::_driverStateAcquiring);
    EXPECT_EQ(RecordingDriver::SetterStatus, writeOnce("TVXCAM_TRIGGER", 0));
    EXPECT_EQ(RecordingDriver::SetterStatus, writeOnce("TVXCAM_TRIGGER", -3));
    EXPECT_EQ(2u, drv.calls().size());
}

TEST_F(WriteDispatchTest, SecondStartIsRefusedAndTheAcquisitionGoesOn) {
    RecordingDriver& drv = startRecording();
    enter(&TestDriver::_driverStateAcquiring);
    clearCaptures();
    EXPECT_EQ(asynError, writeOnce("ACQUIRE", 1));
    EXPECT_EQ("Acquisition couldn't be started from this state.", asynTest::lastErrorMessage());
    EXPECT_EQ(ADStatusAcquire, drv.getState());
    EXPECT_EQ(1, status());
    const std::vector<drivertest::LogLine> lines = logLines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(errlogMajor, lines[0].severity);
    EXPECT_NE(std::string::npos,
              lines[0].text.find(" Acquisition couldn't be started from this state.\n"));
}

TEST_F(WriteDispatchTest, StopPublishesTheStatisticsAndReturnsToIdle) {
    RecordingDriver& drv = startRecording();
    enter(&TestDriver::_driverStateAcquiring);
    EXPECT_EQ(1, intParam("TVXCAM_RECORDING_STATE"));
    // Four different numbers, so that a mix-up between minimum and maximum or between the two
    // kinds of time shows in the published parameters.
    drv._minImageProcessTime = 3;
    drv._maxImageProcessTime = 9;
    drv._minNDCallbackTime = 2;
    drv._maxNDCallbackTime = 11;
    // Cleared after the state was entered, so that the single TVX_SetRecordingState counted below
    // is the one made by the stop.
    tvxsim::clearCallLog();

    EXPECT_EQ(asynSuccess, writeOnce("ACQUIRE", 0));

    EXPECT_EQ(ADStatusIdle, drv.getState());
    EXPECT_EQ(0, status());
    EXPECT_EQ(0, intParam("ACQUIRE"));
    EXPECT_EQ(0, intParam("TVXCAM_RECORDING_STATE"));
    EXPECT_EQ(0, intParam("TVXCAM_NUM_LOST_IMAGES"));
    EXPECT_EQ(3, intParam("TVXCAM_MIN_IMG_PROC_TIME"));
    EXPECT_EQ(9, intParam("TVXCAM_MAX_IMG_PROC_TIME"));
    EXPECT_EQ(2, intParam("TVXCAM_MIN_NDCALLBACK_TIME"));
    EXPECT_EQ(11, intParam("TVXCAM_MAX_NDCALLBACK_TIME"));
    // Publishing the statistics must not reset them.
    EXPECT_EQ(3u, drv._minImageProcessTime.load());
    EXPECT_EQ(1u, tvxsim::countCalls("TVX_SetRecordingState"));
    EXPECT_FALSE(tvxsim::camera(0).isRecording());
}

TEST_F(WriteDispatchTest, StopReturnsToIdleEvenWhenTheCameraRefusesToStopRecording) {
    RecordingDriver& drv = startRecording();
    enter(&TestDriver::_driverStateAcquiring);
    // Set up after the acquiring state is entered, so that the failure meets the stop and not the
    // entry. The stop must still report success, or the driver would remain acquiring with no way
    // for a client to end it by ACQUIRE.
    tvxsim::failCall("TVX_SetRecordingState", tvxsim::ErrNoCamera);
    EXPECT_EQ(asynSuccess, writeOnce("ACQUIRE", 0));
    EXPECT_EQ(ADStatusIdle, drv.getState());
    EXPECT_EQ(0, status());
}

class RefusingStateTest : public WriteDispatchTest,
                          public ::testing::WithParamInterface<const char*> {};

// The list includes ACQUIRE and the trigger, so a client cannot start an acquisition or fire the
// camera while the driver is in error.
TEST_P(RefusingStateTest, ErrorStateRefusesEveryIntegerWrite) {
    RecordingDriver& drv = startRecording();
    enterError();
    // 6 is the number of ADStatusError.
    EXPECT_EQ(6, status());
    EXPECT_EQ("Camera gone 7", stringParam("STATUS_MESSAGE"));
    const Reading before = read(GetParam());
    clearCaptures();

    EXPECT_EQ(asynError, writeOnce(GetParam(), 1));
    EXPECT_EQ("Driver is in wrong state!", asynTest::lastErrorMessage());

    EXPECT_TRUE(drv.calls().empty());
    EXPECT_EQ(before, read(GetParam()));
    EXPECT_EQ(ADStatusError, drv.getState());
    const std::vector<drivertest::LogLine> lines = logLines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(errlogMajor, lines[0].severity);
    EXPECT_NE(std::string::npos, lines[0].text.find(" Driver is in wrong state!\n"));
}

TEST_P(RefusingStateTest, InitialStateRefusesEveryIntegerWrite) {
    // Without initialisation the driver never leaves its first state, and a write must be refused
    // there before it reaches a setter.
    RecordingDriver& drv = startRecording(false);
    clearCaptures();
    EXPECT_EQ(asynError, writeOnce(GetParam(), 1));
    EXPECT_TRUE(drv.calls().empty());
    EXPECT_EQ(ADStatusInitializing, drv.getState());
    EXPECT_EQ(1, countLog("[ERR] "));
    EXPECT_EQ(1, countLog(" Driver is in wrong state!\n"));
}

INSTANTIATE_TEST_SUITE_P(AnyParameter, RefusingStateTest,
                         ::testing::Values("ACQUIRE", "TVXCAM_EXPOSURE", "TVXCAM_TRIGGER", "BIN_X",
                                           "IMAGE_MODE", "TVXCAM_MAX_INTERNAL_BUFFER"),
                         drvInfoString);

class FloatWriteTest : public WriteDispatchTest, public ::testing::WithParamInterface<StateName> {};

// Unlike integer writes, a floating-point write of the acquire time is not refused in the initial
// or error state. The value 0.25 has an exact binary form, so the recorded call can be compared
// with ==.
TEST_P(FloatWriteTest, AcquireTimeReachesItsSetterInEveryState) {
    RecordingDriver& drv = startIn(GetParam());
    const ADStatus_t state = drv.getState();
    EXPECT_EQ(RecordingDriver::SetterStatus, writeFloatOnce("ACQ_TIME", 0.25));
    EXPECT_EQ(std::vector<SetterCall>{(SetterCall{"setAcquireTime", 0.25})}, drv.calls());
    EXPECT_EQ(state, drv.getState());
}

TEST_P(FloatWriteTest, OtherFloatsAreStoredWithTheirFraction) {
    RecordingDriver& drv = startIn(GetParam());
    EXPECT_EQ(asynSuccess, writeFloatOnce("ACQ_PERIOD", 1.75));
    EXPECT_DOUBLE_EQ(1.75, doubleParam("ACQ_PERIOD"));
    EXPECT_TRUE(drv.calls().empty());
}

class FrameworkWriteTest : public WriteDispatchTest,
                           public ::testing::WithParamInterface<StateName> {};

// These integer writes succeed even in the initial and error states, where the parameters of the
// refusing tests above fail: they are passed on without regard to the state and without a log
// line.
TEST_P(FrameworkWriteTest, ParametersTheDriverDoesNotActOnGoToTheFramework) {
    RecordingDriver& drv = startIn(GetParam());
    const ADStatus_t state = drv.getState();
    clearCaptures();
    for (const char* drvInfo : {"ARRAY_CALLBACKS", "ARRAY_COUNTER", "AUTO_SAVE",
                                "POOL_EMPTY_FREELIST", "POOL_POLL_STATS"}) {
        SCOPED_TRACE(drvInfo);
        EXPECT_EQ(asynSuccess, writeOnce(drvInfo, 0));
        EXPECT_EQ(Reading(asynSuccess, 0), read(drvInfo));
    }
    /* The pool statistics are what the pool holds: no array before the first frame. */
    EXPECT_EQ(Reading(asynSuccess, 0), read("POOL_ALLOC_BUFFERS"));
    EXPECT_EQ(0, countLog("TalvixGS"));
    EXPECT_TRUE(drv.calls().empty());
    EXPECT_EQ(state, drv.getState());
}

INSTANTIATE_TEST_SUITE_P(AllStates, FrameworkWriteTest,
                         ::testing::Values(StateName::Unknown, StateName::Idle,
                                           StateName::Acquisition, StateName::Error),
                         stateNameOf);

INSTANTIATE_TEST_SUITE_P(AllStates, FloatWriteTest,
                         ::testing::Values(StateName::Unknown, StateName::Idle,
                                           StateName::Acquisition, StateName::Error),
                         stateNameOf);

// The recording state is first set to 1 by hand while the driver is idle. Entering idle again must
// bring it back to 0; if a change to the same state were skipped, the 1 would remain.
TEST_F(WriteDispatchTest, ChangingToTheCurrentStateRunsItsActionsAgain) {
    RecordingDriver& drv = startRecording();
    EXPECT_EQ(asynSuccess, write("TVXCAM_RECORDING_STATE", 1));
    enter(&TestDriver::_driverStateIdle);
    EXPECT_EQ(0, intParam("TVXCAM_RECORDING_STATE"));
    EXPECT_EQ(ADStatusIdle, drv.getState());
}

}  // namespace
