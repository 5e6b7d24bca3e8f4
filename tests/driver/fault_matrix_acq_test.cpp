/* Every camera and grabber operation the driver calls, failing in the phase where it is called:
   the state and status message it leaves, the result of the write that ran into it, what it
   reports, and whether the next acquisition is served. */

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "NDArraySink.h"
#include "driverFixture.h"

namespace {

using drivertest::DriverOptions;
using drivertest::DriverTest;
using drivertest::waitFor;

// Every injected failure returns this one code. CodeText must be its hexadecimal form as the
// driver prints it in messages, so the two constants have to change together.
const DWORD Code = tvxsim::ErrOutOfRange;
const char* const CodeText = "0x80000104";
const char* const LostCamera = "Can't read camera status. Probably camera is not connected.";
// Seconds allowed for each wait. It bounds a failing row only, because the waits return as soon as
// their condition holds.
const double Deadline = 20.0;

enum class Phase { Initialisation, Write, Start, Acquisition, Trigger, Monitoring, Stop };
// Indexed by the value of Phase in caseName(), so the order here must match the enumeration. A
// phase inserted in one list only would mislabel rows or read past the end.
const char* const PhaseNames[] = {"Initialisation", "Write",      "Start", "Acquisition",
                                  "Trigger",        "Monitoring", "Stop"};

/* What the next single acquisition does after the fault is gone: served, refused, or served
   once the driver has reconnected the camera. */
enum class Next { Served, Refused, AfterReconnection };

// One operation made to fail. The name is passed as it is to the simulator's failCall() and
// countCalls(), and is compared with the operations of its call log, so it must be spelled as the
// simulator spells it.
struct Fault {
    const char* operation;
    /* Calls that fail; the later ones of a phase that calls the operation more than once. */
    int times;
};

// One row of the matrix. The helpers below fill it by position, so the order of the members
// matters. The last three have defaults and can be left out by rows that need neither a setting
// nor a second name.
struct FaultCase {
    Phase phase;
    /* The first names the operation of the row; more make a combined failure. */
    std::vector<Fault> faults;
    /* ADStatus once the phase has settled (a single run started despite the fault has
       ended). */
    int state;
    // Compared for equality with STATUS_MESSAGE, so a line end that the driver stores belongs here
    // as well.
    std::string statusMessage;
    /* The result of the phase's write: the setting of a write, ACQUIRE 1 at a start, the
       trigger, ACQUIRE 0 at a stop. */
    asynStatus result;
    /* A line of the system log or of the port's asyn error trace, and the client's error message
       of a refused write; empty: no error line in the system log. */
    std::string report;
    Next next;
    /* The write of the Write phase. */
    const char* drvInfo = nullptr;
    // Held as a double so that one member serves both kinds of write: phaseWrite() passes it on
    // unchanged for ACQ_TIME and casts it to epicsInt32 for other parameters.
    double value = 0;
    /* Names a second row of the same operation and phase. */
    const char* variant = "";
};

// Builds the test name from the phase, the first fault and the variant, for example
// "Initialisation_TVX_GetROI_WithoutAnySize". GoogleTest requires unique names made of letters,
// digits and underscores, and front() requires at least one fault in the row.
std::string caseName(const FaultCase& c) {
    std::string name = std::string(PhaseNames[static_cast<int>(c.phase)]) + "_" +
                       c.faults.front().operation + c.variant;
    return name;
}

// GoogleTest finds this through the namespace of FaultCase and uses it in failure output. Without
// it, a row would be printed as raw bytes.
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << caseName(c);
}

// Adds no separator of its own, so the text has to end with the one the driver prints, as in
// "TVX_GetActualSize() Error ".
std::string withCode(const std::string& text) {
    return text + CodeText;
}

// A row of the start-up phase. The result is fixed to asynSuccess because that phase makes no
// write, and runPhase() returns asynSuccess for it.
FaultCase init(const char* operation, int state, const std::string& message,
               const std::string& report, Next next, int times = 1) {
    return FaultCase{
        Phase::Initialisation, {{operation, times}}, state, message, asynSuccess, report, next};
}

/* A start-up query whose failure is only logged. */
FaultCase logged(const char* operation, int times = 1) {
    // This log line carries the code as a signed decimal and not as CodeText: 0x80000104 cast to
    // int prints as -2147483388, giving " err:-2147483388 TVX_GetInfo".
    return init(operation, ADStatusIdle, "",
                " err:" + std::to_string(static_cast<int>(Code)) + " " + operation, Next::Served,
                times);
}

/* A start-up failure that leaves no acquisition possible; the log line has the message without
   its line end. */
FaultCase fatal(const char* operation, const std::string& message) {
    // The status message keeps its line end while the expected log text loses it.
    // "Allocate_Framebuffer(). Error: 0x80000104\n" is thus looked for in the log as
    // "Initialisation failed: Allocate_Framebuffer(). Error: 0x80000104". The emptiness check
    // guards back(), which is undefined on an empty string.
    std::string reason = message;
    if (!reason.empty() && reason.back() == '\n') {
        reason.pop_back();
    }
    return init(operation, ADStatusError, message, "Initialisation failed: " + reason,
                Next::Refused);
}

/* An operation of the start whose failure is traced and the acquisition served all the
   same. */
FaultCase traced(const char* operation, const std::string& trace) {
    // An empty trace turns the expectation round: the test then demands that the system log has no
    // error line, instead of looking for a report.
    return FaultCase{Phase::Start, {{operation, 1}}, ADStatusIdle, "", asynSuccess,
                     trace,        Next::Served};
}

// A row of the Write phase. Whatever the result, the driver is expected to stay idle with an empty
// status message. For a refused write the report must equal the client's error message in full,
// and must also turn up in the log or a trace.
FaultCase setting(const char* operation, const char* drvInfo, double value, asynStatus result,
                  const std::string& report) {
    FaultCase c{Phase::Write, {{operation, 1}}, ADStatusIdle, "", result, report, Next::Served};
    c.drvInfo = drvInfo;
    c.value = value;
    return c;
}

/* A picture of a counted run that fails on its way out of the board. */
FaultCase copyFailure(const char* operation, const std::string& report) {
    // One failing call in a run of three pictures. The write that starts the run still succeeds,
    // since the failure comes later, and runPhase() checks that delivered and lost pictures add up
    // to three.
    return FaultCase{Phase::Acquisition, {{operation, 1}}, ADStatusIdle, "",
                     asynSuccess,        report,           Next::Served};
}

const std::vector<FaultCase>& matrix() {
    static const std::vector<FaultCase> cases = [] {
        std::vector<FaultCase> c = {
            fatal("Open_Cam", withCode("Unable to open camera. Error ")),
            fatal("TVX_GetCameraType", "Camera type isn't supported."),
            fatal("Open_Grabber", withCode("Unable to open grabber. Error: ")),
            fatal("TVX_SetRecordingState",
                  withCode("Unable TVX_SetRecordingState(). Error ") + "\n"),
            init("TVX_SetCameraToCurrentTime", ADStatusIdle, "",
                 withCode("TVX_SetCameraToCurrentTime(). Error: "), Next::Served),
            fatal("TVX_GetTransferParameter",
                  withCode("Unable to get TVX_GetTransferParameter(). Error: ") + "\n"),
            fatal("TVX_SetTransferParameter",
                  withCode("Unable to set TVX_TransferParameter(). Error: ") + "\n"),
            fatal("Set_DataFormat",
                  withCode("Unable to Set_DataFormat() on grabber. Error: ") + "\n"),
            init("TVX_GetActualSize", ADStatusIdle, "", withCode("TVX_GetActualSize() Error "),
                 Next::Served),
            init("Set_Grabber_Size", ADStatusIdle, "", withCode("Set_Grabber_Size() Error "),
                 Next::Served),
            fatal("Allocate_Framebuffer", withCode("Allocate_Framebuffer(). Error: ") + "\n"),
            logged("TVX_GetCameraDescriptor"),
            logged("TVX_GetInfo"),
            init("TVX_GetPixelRate", ADStatusIdle, "", withCode("TVX_GetPixelrate() Error "),
                 Next::Served),
            logged("TVX_GetTemperature"),
            logged("TVX_GetBitAlignment"),
            logged("TVX_GetDelayExposure"),
            logged("TVX_GetTimebase"),
            logged("TVX_GetLut"),
            logged("TVX_GetTriggerMode"),
            init("TVX_GetROI", ADStatusIdle, "",
                 "The camera's region is unknown: the whole image, 2560 x 2160, is taken.",
                 Next::Served),
            logged("TVX_GetBinning"),

            setting("TVX_SetDelayExposure", "TVXCAM_EXPOSURE", 500, asynError,
                    withCode("Unable to set TVX_SetDelayExposure(0, 500). Error: ")),
            setting("TVX_GetDelayExposure", "TVXCAM_DELAY", 5, asynError,
                    withCode("Can't read actual exposure and delay. Error: ")),
            setting("TVX_SetTimebase", "TVXCAM_EXPOSURE_TIMEBASE", 0, asynError,
                    withCode("Unable to set TVX_SetTimebase(1, 0). Error: ")),
            setting("TVX_GetTimebase", "TVXCAM_DELAY_TIMEBASE", 2, asynError,
                    withCode("Can't read actual exposure and delay timebase. Error: ")),
            setting("TVX_SetTriggerMode", "TVXCAM_TRIGGER_MODE", 1, asynError,
                    withCode("Unable to set TVX_SetTriggerMode(1). Error: ")),
            /* Only a refused mode needs the previous one. */
            setting("TVX_GetTriggerMode", "TVXCAM_TRIGGER_MODE", 0, asynSuccess, ""),

            traced("TVX_SetTimebase", withCode("Unable to set TVX_SetTimebase(1, 1). Error: ")),
            traced("TVX_SetDelayExposure",
                   withCode("Unable to set TVX_SetDelayExposure(0, 10000) Error: ")),
            traced("TVX_ArmCamera", ""),
            traced("TVX_GetDelayExposure", withCode("TVX_GetDelayExposure() Error ")),
            traced("TVX_GetTimebase", withCode("TVX_GetTimebase() Error ")),
            traced("TVX_GetTimestampMode", withCode("TVX_GetTimestampMode() Error ")),
            traced("Set_Grabber_Param", ""),
            traced("TVX_GetActualSize", withCode("TVX_GetActualSize() Error ")),
            traced("Set_Grabber_Size", withCode("Set_Grabber_Size() Error ")),
            traced("Get_actual_size", ""),
            FaultCase{
                Phase::Start,
                {{"TVX_SetRecordingState", 1}},
                ADStatusIdle,
                withCode("Acquisition couldn't be started: TVX_SetRecordingState(1). Error: "),
                asynError,
                withCode("Acquisition couldn't be started: TVX_SetRecordingState(1). Error: "),
                Next::Served},
            FaultCase{Phase::Start,
                      {{"Start_Aquire", 1}},
                      ADStatusIdle,
                      withCode("Acquisition couldn't be started: the grabber refused to start. "
                               "Error: "),
                      asynError,
                      withCode("Acquisition couldn't be started: the grabber refused to start. "
                               "Error: "),
                      Next::Served},

            /* A failed wait is waited again: every frame is delivered. */
            FaultCase{Phase::Acquisition,
                      {{"Wait_For_Image", 1}},
                      ADStatusIdle,
                      "",
                      asynSuccess,
                      "",
                      Next::Served},

            /* A picture that cannot be copied out is counted lost, and the run still ends. */
            copyFailure("Check_DMA_Length", withCode("grab_single Check_DMA_Length error ")),
            copyFailure("Get_Framebuffer_adr", withCode("grab_single Get_Framebuffer_adr error ")),
            copyFailure("Extract_Image", withCode("Extract_Image error ")),

            FaultCase{Phase::Trigger,
                      {{"TVX_GetRecordingState", 1}},
                      ADStatusAcquire,
                      "",
                      asynError,
                      withCode("Can't read camera status: "),
                      Next::Served},
            FaultCase{Phase::Trigger,
                      {{"TVX_ForceTrigger", 1}},
                      ADStatusAcquire,
                      "",
                      asynError,
                      withCode("Force trigger fails with: "),
                      Next::Served},

            FaultCase{Phase::Monitoring,
                      {{"TVX_GetTemperature", 1}},
                      ADStatusIdle,
                      "",
                      asynSuccess,
                      " err:" + std::to_string(static_cast<int>(Code)) + " TVX_GetTemperature",
                      Next::Served},
            FaultCase{Phase::Monitoring,
                      {{"TVX_GetRecordingState", 1}},
                      ADStatusDisconnected,
                      std::string(LostCamera) + " Trying to reconnect every 1 s.",
                      asynSuccess,
                      " err:" + std::to_string(static_cast<int>(Code)) + " TVX_GetRecordingState",
                      Next::AfterReconnection},
            FaultCase{Phase::Monitoring,
                      {{"TVX_GetRecordingState", 1}},
                      ADStatusError,
                      LostCamera,
                      asynSuccess,
                      " err:" + std::to_string(static_cast<int>(Code)) + " TVX_GetRecordingState",
                      Next::Refused,
                      "TVXCAM_RECONNECT_PERIOD",
                      0,
                      "_ReconnectionOff"},

            FaultCase{Phase::Stop,
                      {{"Stop_Aquire", 1}},
                      ADStatusIdle,
                      "",
                      asynSuccess,
                      withCode("The grabber refused to stop. Error: "),
                      Next::Served},
            FaultCase{Phase::Stop,
                      {{"TVX_SetRecordingState", 1}},
                      ADStatusIdle,
                      "",
                      asynSuccess,
                      withCode("Unable to switch recording off: TVX_SetRecordingState(0). Error: "),
                      Next::Served},
        };
        /* Combined failures at start-up that leave no region or no sensor size to read. */
        FaultCase roi = init("TVX_GetROI", ADStatusIdle, "",
                             "The camera's region is unknown: the whole image, 2560 x 2160, "
                             "is taken.",
                             Next::Served);
        roi.faults.push_back({"TVX_GetActualSize", 2});
        roi.variant = "_WithoutAnySize";
        c.push_back(roi);
        FaultCase description =
            init("TVX_GetCameraDescriptor", ADStatusIdle, "",
                 "No sensor size from the camera: the full sensor, 2560 x 2160, is taken.",
                 Next::Served);
        description.faults.push_back({"TVX_GetActualSize", 2});
        description.variant = "_WithoutAnySize";
        c.push_back(description);
        FaultCase typeAndClose = fatal("TVX_GetCameraType", "Camera type isn't supported.");
        typeAndClose.faults.push_back({"Close_Cam", 1});
        typeAndClose.variant = "_AndClose_Cam";
        c.push_back(typeAndClose);
        return c;
    }();
    return cases;
}

class FaultMatrixTest : public DriverTest, public ::testing::WithParamInterface<FaultCase> {
  protected:
    void TearDown() override {
        _sink.reset();
        DriverTest::TearDown();
    }
    void armFaults() {
        for (const Fault& fault : GetParam().faults) {
            tvxsim::failCall(fault.operation, Code, fault.times);
        }
    }
    /* A started driver whose monitoring thread does not poll unless the phase wants it. */
    drivertest::TestDriver& startDriver() {
        DriverOptions options;
        options.monitoringPeriod = GetParam().phase == Phase::Monitoring ? 0.02 : 0;
        drivertest::TestDriver& drv = start(options);
        if (GetParam().phase != Phase::Monitoring) {
            drv.stopMonitoring();
        } else {
            EXPECT_EQ(asynSuccess, write("TVXCAM_RECONNECT_PERIOD",
                                         GetParam().drvInfo != nullptr ? GetParam().value : 1));
        }
        return drv;
    }
    /* Read as the driver holds them: a disconnected port refuses its clients. */
    bool waitState(int state) {
        return waitFor([&] { return heldParam("STATUS").first == state; }, Deadline);
    }
    bool reported(const std::string& text) { return hasLog(text) || hasTrace(text); }

    /* The phase's write, whose client message is kept. */
    asynStatus phaseWrite(const char* drvInfo, double value) {
        const asynStatus status = std::string(drvInfo) == "ACQ_TIME"
                                      ? writeFloat(drvInfo, value)
                                      : write(drvInfo, static_cast<epicsInt32>(value));
        // Read straight after the write, because some phases go on to write IMAGE_MODE, and the
        // test must compare the message of the phase's own write.
        _clientMessage = asynTest::lastErrorMessage();
        return status;
    }

    /* Runs the phase with the faults armed; returns the result of its write. */
    asynStatus runPhase() {
        const FaultCase& c = GetParam();
        switch (c.phase) {
            case Phase::Initialisation:
                // Armed before the driver exists, since start() runs init() and the calls under
                // test are made there.
                armFaults();
                startDriver();
                return asynSuccess;
            case Phase::Write:
                startDriver();
                armFaults();
                return phaseWrite(c.drvInfo, c.value);
            case Phase::Start: {
                startDriver();
                // Attached before the acquisition starts, so that its first frame is counted.
                _sink = std::make_unique<NDArraySink>(&driver());
                armFaults();
                const asynStatus status = phaseWrite("ACQUIRE", 1);
                // A refused start delivers no frame, and waiting for one would only run into the
                // deadline. An accepted start is followed to its end, so that the test body sees
                // the settled state and not a run in progress.
                if (status == asynSuccess) {
                    EXPECT_TRUE(_sink->waitForCount(1, Deadline));
                    EXPECT_TRUE(waitState(ADStatusIdle));
                }
                return status;
            }
            case Phase::Acquisition: {
                startDriver();
                _sink = std::make_unique<NDArraySink>(&driver());
                EXPECT_EQ(asynSuccess, write("IMAGE_MODE", ADImageMultiple));
                EXPECT_EQ(asynSuccess, write("NIMAGES", 3));
                armFaults();
                const asynStatus status = phaseWrite("ACQUIRE", 1);
                EXPECT_TRUE(waitState(ADStatusIdle));
                // Each of the three pictures must be accounted for. A failed Extract_Image may
                // leave 2 delivered and 1 lost, while a failed wait that is repeated gives 3 and
                // 0. A picture dropped without being counted would make the sum 2.
                EXPECT_EQ(3u, _sink->count() + intParam("TVXCAM_NUM_LOST_IMAGES"));
                // checkNext() starts one more acquisition and waits for it to end after one frame,
                // which needs single mode.
                EXPECT_EQ(asynSuccess, write("IMAGE_MODE", ADImageSingle));
                return status;
            }
            case Phase::Trigger: {
                startDriver();
                _sink = std::make_unique<NDArraySink>(&driver());
                EXPECT_EQ(asynSuccess, write("TVXCAM_TRIGGER_MODE", 1));
                EXPECT_EQ(asynSuccess, write("IMAGE_MODE", ADImageContinuous));
                EXPECT_EQ(asynSuccess, write("ACQUIRE", 1));
                // Armed once the acquisition has been started, so that the failure meets the
                // trigger write and not the start. The run is left going: these rows expect
                // ADStatusAcquire, and checkNext() stops it.
                armFaults();
                return phaseWrite("TVXCAM_TRIGGER", 1);
            }
            case Phase::Monitoring:
                startDriver();
                armFaults();
                // No client write is involved here. The fault is met by the monitoring thread at
                // its next poll, so the report is what shows that it has happened.
                EXPECT_TRUE(waitFor([&] { return reported(c.report); }, Deadline));
                // The report and the change of state need not appear at the same moment. The
                // result is not checked here because the test body compares the state again.
                waitState(c.state);
                return asynSuccess;
            case Phase::Stop: {
                startDriver();
                _sink = std::make_unique<NDArraySink>(&driver());
                EXPECT_EQ(asynSuccess, write("IMAGE_MODE", ADImageContinuous));
                EXPECT_EQ(asynSuccess, write("ACQUIRE", 1));
                // A delivered frame proves that the run is under way before it is stopped.
                EXPECT_TRUE(_sink->waitForCount(1, Deadline));
                // TVX_SetRecordingState is called at the start as well as at the stop. Arming only
                // now makes the call that switches recording off the one that fails.
                armFaults();
                const asynStatus status = phaseWrite("ACQUIRE", 0);
                EXPECT_EQ(asynSuccess, write("IMAGE_MODE", ADImageSingle));
                return status;
            }
        }
        return asynError;
    }

    /* The next acquisition once the fault is gone: served with one frame, or refused. */
    void checkNext() {
        const FaultCase& c = GetParam();
        tvxsim::clearFaults();
        if (_sink == nullptr) {
            _sink = std::make_unique<NDArraySink>(&driver());
        }
        if (c.phase == Phase::Trigger) {
            _sink->clear();
            EXPECT_EQ(asynSuccess, write("TVXCAM_TRIGGER", 1));
            EXPECT_TRUE(_sink->waitForCount(1, Deadline));
            EXPECT_EQ(asynSuccess, write("ACQUIRE", 0));
            return;
        }
        _sink->clear();
        if (c.next == Next::AfterReconnection) {
            EXPECT_TRUE(waitState(ADStatusIdle));
        }
        const asynStatus started = write("ACQUIRE", 1);
        if (c.next == Next::Refused) {
            EXPECT_EQ(asynError, started);
            EXPECT_EQ("Driver is in wrong state!", asynTest::lastErrorMessage());
            EXPECT_EQ(ADStatusError, status());
            return;
        }
        EXPECT_EQ(asynSuccess, started) << asynTest::lastErrorMessage();
        EXPECT_TRUE(_sink->waitForCount(1, Deadline));
        EXPECT_TRUE(waitState(ADStatusIdle));
    }

    std::unique_ptr<NDArraySink> _sink;
    std::string _clientMessage;
};

TEST_P(FaultMatrixTest, LeavesAStateThatSaysWhatHappenedAndTheNextAcquisitionWhereItBelongs) {
    const FaultCase& c = GetParam();
    const asynStatus result = runPhase();

    EXPECT_EQ(c.result, result) << _clientMessage;
    EXPECT_EQ(c.result == asynSuccess ? "" : c.report, _clientMessage);
    EXPECT_EQ(c.state, heldParam("STATUS").first);
    EXPECT_EQ(c.statusMessage, heldString("STATUS_MESSAGE"));
    if (c.report.empty()) {
        EXPECT_EQ(0, countLog("TalvixGS [ERR]"));
    } else {
        EXPECT_TRUE(reported(c.report)) << c.report;
    }
    for (const Fault& fault : c.faults) {
        EXPECT_GE(tvxsim::countCalls(fault.operation), 1u) << fault.operation << " not called";
    }
    checkNext();
}

// The generator turns each row into a readable test name, such as one ending in
// "Start_Set_Grabber_Size", in place of a bare index.
INSTANTIATE_TEST_SUITE_P(EveryOperation, FaultMatrixTest, ::testing::ValuesIn(matrix()),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                             return caseName(info.param);
                         });

/* A whole life of a driver, as a client would lead it: the operations it calls are the rows the
   matrix must have. */
TEST_F(DriverTest, EveryOperationTheDriverCallsHasARowOfTheFaultMatrix) {
    DriverOptions options;
    // A short period, so that the monitoring calls get into the call log without a long wait.
    options.monitoringPeriod = 0.02;
    start(options);
    {
        // The inner scope ends the sink before the driver it was built on is destroyed below.
        NDArraySink sink(&driver());
        const std::pair<const char*, epicsInt32> settings[] = {{"TVXCAM_EXPOSURE_TIMEBASE", 1},
                                                               {"TVXCAM_DELAY_TIMEBASE", 1},
                                                               {"TVXCAM_EXPOSURE", 500},
                                                               {"TVXCAM_DELAY", 10},
                                                               {"TVXCAM_TRIGGER_MODE", 0}};
        for (const auto& setting : settings) {
            EXPECT_EQ(asynSuccess, write(setting.first, setting.second)) << setting.first;
        }
        EXPECT_EQ(asynSuccess, writeFloat("ACQ_TIME", 0.01));
        ASSERT_EQ(asynSuccess, write("ACQUIRE", 1));
        ASSERT_TRUE(sink.waitForCount(1, Deadline));
        ASSERT_TRUE(waitFor([&] { return status() == ADStatusIdle; }, Deadline));
        ASSERT_EQ(asynSuccess, write("TVXCAM_TRIGGER_MODE", 1));
        ASSERT_EQ(asynSuccess, write("IMAGE_MODE", ADImageContinuous));
        ASSERT_EQ(asynSuccess, write("ACQUIRE", 1));
        // The trigger is written again until the driver accepts it, since it may be refused just
        // after the start.
        ASSERT_TRUE(waitFor([&] { return write("TVXCAM_TRIGGER", 1) == asynSuccess; }, Deadline));
        // The count runs on from the single acquisition: one frame from there and at least one
        // from the triggered run.
        ASSERT_TRUE(sink.waitForCount(2, Deadline));
        ASSERT_EQ(asynSuccess, write("ACQUIRE", 0));
        // Waiting for the count to grow proves that a monitoring poll took place after the
        // acquisitions, not only the temperature query of start-up.
        const size_t polls = tvxsim::countCalls("TVX_GetTemperature");
        ASSERT_TRUE(
            waitFor([&] { return tvxsim::countCalls("TVX_GetTemperature") > polls; }, Deadline));
    }
    // Done before the call log is read, so that the operations of the shut-down are checked too
    // and no driver thread is still adding calls.
    destroyDriver();

    std::set<std::string> rows;
    for (const FaultCase& c : matrix()) {
        for (const Fault& fault : c.faults) {
            rows.insert(fault.operation);
        }
    }
    std::set<std::string> called;
    for (const tvxsim::Call& call : tvxsim::callLog()) {
        called.insert(call.operation);
    }
    // Works in one direction and by name only: an operation that was called must appear in some
    // row, whatever its phase. The opposite case, a row whose operation is not called, fails in
    // that row's own test.
    for (const std::string& operation : called) {
        EXPECT_EQ(1u, rows.count(operation)) << operation << " has no row";
    }
}

}  // namespace
