/*
 * Starts the Talvix GS driver against simulated cameras and grabber boards and checks what
 * start-up leaves behind: published parameters, traces, log lines, the driver's state and the
 * ordered log of device calls. Tests that need special conditions set them in the simulator before
 * the start, because the driver reads the camera while it starts. Failures of single steps are
 * table driven, one row for each failing call or condition. The registration tests create drivers
 * through the exported function or the shell command instead, and delete them again by port name.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdint.h>

#include <ostream>
#include <string>
#include <vector>

#include "driverFixture.h"
#include "epicsExport.h"
#include "iocsh.h"
#include "tvxVersion.h"

// A variable holding the registrar function, not the function itself, so a test can compare it
// with nullptr and then call through it. C linkage keeps the name unmangled, which the lookup by
// name in LibraryExportsWhatAnIocLoads needs as well.
extern "C" REGISTRAR pvar_func_TalvixGSRegister;

namespace {

using drivertest::DriverOptions;
using drivertest::DriverTest;
using drivertest::StartedDriverTest;
using drivertest::TestDriver;

/* Reads the callback the grabber holds, which its class keeps protected. */
struct GrabberCallback : fg::GrabberGS {
    // Naming the member through GrabberCallback is what makes the access legal, as a derived class
    // may form a pointer to a protected member only through itself. The pointer's type still
    // belongs to the class that declares the member, so it can be applied to a grabber that is no
    // GrabberCallback.
    static bool registered(const fg::GrabberGS& grabber) {
        return !(grabber.*(&GrabberCallback::_processImageCallback)).empty();
    }
};

// Formats a code as the driver's messages spell it: lower case without leading zeros, for example
// 0x107. A 32-bit value takes at most eight digits, so with prefix and terminator it needs 11 of
// the 16 bytes.
std::string hex(DWORD code) {
    char text[16];
    snprintf(text, sizeof(text), "0x%x", code);
    return text;
}

// Keeps the order of the calls and their duplicates, so the result can be compared with an
// expected sequence.
std::vector<std::string> operations() {
    std::vector<std::string> names;
    for (const tvxsim::Call& call : tvxsim::callLog()) {
        names.push_back(call.operation);
    }
    return names;
}

// Gives the arguments of the first call with this name; later calls of the same operation are not
// looked at. Clear the call log beforehand when an earlier call would hide the one of interest. A
// missing call records a test failure and yields an empty list, and the test goes on.
std::vector<long long> argsOf(const std::string& operation) {
    for (const tvxsim::Call& call : tvxsim::callLog()) {
        if (call.operation == operation) {
            return call.args;
        }
    }
    ADD_FAILURE() << operation << " was not called";
    return {};
}

// With init switched off, the state and the thread pointer are seen as construction leaves them:
// no monitoring thread exists before the driver is initialised.
TEST_F(DriverTest, StateIsInitialisingBeforeInit) {
    DriverOptions options;
    options.init = false;
    TestDriver& drv = start(options);
    EXPECT_EQ(ADStatusInitializing, drv.getState());
    EXPECT_EQ(nullptr, drv._thrMonitoring);
}

TEST_F(DriverTest, StartEndsIdleWithTheCamerasDescriptionPublished) {
    // The values set here differ from one another wherever two could be mixed up, such as the
    // steps 10 and 20 or the offsets 11 and 21, so a parameter filled from the wrong field shows
    // up.
    tvxsim::CameraHead head = tvxsim::camera(0);
    TVX_Camera_Description desc = head.description();
    desc.dwMinDelay = 100;
    desc.dwMaxDelay = 1000;
    desc.dwMinDelayStep = 10;
    desc.dwMinExposure = 1500;
    desc.dwMaxExposure = 2000;
    desc.dwMinExposureStep = 20;
    desc.sMinCoolSet = -15;
    desc.sMaxCoolSet = 20;
    desc.sDefaultCoolSet = -5;
    desc.wPowerDownMode = 1;
    head.setDescription(desc);
    head.setInfoText("GS head rev 3");
    head.setFirmwareVersion("3.1.7");
    head.setPixelRate(95333333);
    head.setRoi(11, 21, 2048, 1024);

    TestDriver& drv = start();

    EXPECT_EQ(ADStatusIdle, drv.getState());
    // STATUS carries the number of the areaDetector state; 0 is ADStatusIdle, the state checked
    // one line above through the driver itself.
    EXPECT_EQ(0, status());
    EXPECT_EQ(0, intParam("ACQUIRE"));
    EXPECT_EQ(0, intParam("TVXCAM_RECORDING_STATE"));
    EXPECT_EQ("Talvix GS", stringParam("MANUFACTURER"));
    EXPECT_EQ("GS head rev 3", stringParam("MODEL"));
    EXPECT_EQ(std::to_string(tvxsim::DefaultSerialNumber), stringParam("SERIAL_NUMBER"));
    EXPECT_EQ("3.1.7", stringParam("FIRMWARE_VERSION"));
    EXPECT_EQ(TVX_DRIVER_VERSION, stringParam("DRIVER_VERSION"));
    EXPECT_EQ(desc.wMaxHorzResStd, intParam("MAX_SIZE_X"));
    EXPECT_EQ(desc.wMaxVertResStd, intParam("MAX_SIZE_Y"));
    EXPECT_EQ(1500, intParam("TVXCAM_MIN_EXP"));
    // The maximum times are published multiplied by 1,000,000 while the minimum times and the
    // steps stay as the camera gives them: 2000 becomes 2,000,000,000, which still fits a signed
    // 32-bit parameter, and the minimum of 1500 stays 1500.
    EXPECT_EQ(2000000000, intParam("TVXCAM_MAX_EXP"));
    EXPECT_EQ(20, intParam("TVXCAM_MIN_STEP_EXP"));
    EXPECT_EQ(100, intParam("TVXCAM_MIN_DELAY"));
    EXPECT_EQ(10, intParam("TVXCAM_MIN_STP_DELAY"));
    EXPECT_EQ(1000000000, intParam("TVXCAM_MAX_DELAY"));
    EXPECT_EQ(-15, intParam("TVXCAM_MIN_COOL"));
    EXPECT_EQ(20, intParam("TVXCAM_MAX_COOL"));
    EXPECT_EQ(-5, intParam("TVXCAM_DEFAULT_COOL"));
    EXPECT_EQ(1, intParam("TVXCAM_POWER_DOWN_MODE"));
    EXPECT_EQ(static_cast<int>(tvxsim::DefaultSerialNumber), intParam("TVXCAM_SERIALNUMBER"));
    EXPECT_EQ(95333333, intParam("TVXCAM_PIXEL_RATE_VALUE"));
    EXPECT_EQ(11, intParam("MIN_X"));
    EXPECT_EQ(21, intParam("MIN_Y"));
    EXPECT_EQ(2048 - 11, intParam("SIZE_X"));
    EXPECT_EQ(1024 - 21, intParam("SIZE_Y"));
    EXPECT_EQ(0, intParam("TRIGGER_MODE"));

    // The monitoring thread and the image callback are the marks of a completed start. The failure
    // tests below expect both to be absent when the driver ends in its error state.
    EXPECT_NE(nullptr, drv._thrMonitoring);
    EXPECT_TRUE(GrabberCallback::registered(drv._grabber));
    EXPECT_TRUE(drv._strMsg.empty());
    EXPECT_GE(drv.paramCallbacks(), 1);
}

TEST_F(DriverTest, MaximumTimesBeyondInt32PublishTheLargestValue) {
    tvxsim::CameraHead head = tvxsim::camera(0);
    TVX_Camera_Description desc = head.description();
    // 2148 is the smallest whole value whose product no longer fits: 2148 times 1,000,000 is
    // 2,148,000,000, above INT32_MAX at 2,147,483,647, whereas 2147 would still fit. The delay
    // takes the largest 32-bit input, whose product is far beyond 32 bits. Both must stop at the
    // limit and not wrap to a small or negative number.
    desc.dwMaxExposure = 2148;
    desc.dwMaxDelay = 0xFFFFFFFFu;
    head.setDescription(desc);

    start();

    EXPECT_EQ(INT32_MAX, intParam("TVXCAM_MAX_EXP"));
    EXPECT_EQ(INT32_MAX, intParam("TVXCAM_MAX_DELAY"));
}

TEST_F(DriverTest, CameraOnTheChannelOfTheBoardNumberIsOpened) {
    DriverOptions options;
    // One number selects both the camera's channel and the grabber board. The buffer count is
    // given another value, so that arguments passed in the wrong place would be noticed.
    options.grabberId = 3;
    options.boardFrameBuffers = 7;
    TestDriver& drv = start(options);
    EXPECT_EQ(ADStatusIdle, drv.getState());
    EXPECT_EQ(std::vector<long long>{3}, argsOf("Open_Cam"));
    EXPECT_EQ(std::vector<long long>{3}, argsOf("Open_Grabber"));
    EXPECT_EQ(std::vector<long long>{7}, argsOf("Allocate_Framebuffer"));
    EXPECT_TRUE(tvxsim::board(3).isOpen());
}

TEST_F(DriverTest, InitialisationTalksToTheDevicesInOrder) {
    start();
    // Only the beginning of the call log is fixed here. Names that occur twice are meant: the
    // transfer parameters, the actual size and the pixel rate are read once for the configuration
    // or information and again for the settings.
    const std::vector<std::string> expected = {
        "Open_Cam", "TVX_GetCameraType", "Open_Grabber",
        /* base configuration */
        "TVX_SetRecordingState", "TVX_SetCameraToCurrentTime", "TVX_GetTransferParameter",
        "TVX_SetTransferParameter", "Set_DataFormat", "TVX_GetActualSize", "Set_Grabber_Size",
        "Allocate_Framebuffer",
        /* information */
        "TVX_GetCameraDescriptor", "TVX_GetInfo", "TVX_GetInfo", "TVX_GetPixelRate",
        /* settings */
        "TVX_GetTemperature", "TVX_GetBitAlignment", "TVX_GetTransferParameter",
        "TVX_GetDelayExposure", "TVX_GetTimebase", "TVX_GetActualSize", "TVX_GetPixelRate",
        "TVX_GetLut", "TVX_GetTriggerMode", "TVX_GetROI", "TVX_GetBinning"};
    std::vector<std::string> got = operations();
    // The length must be checked before the cut. On a shorter log, resize would append empty names
    // and the comparison would blur which call is missing.
    ASSERT_GE(got.size(), expected.size());
    got.resize(expected.size());
    EXPECT_EQ(expected, got);
    EXPECT_EQ(std::vector<long long>{0}, argsOf("TVX_SetRecordingState"));
    EXPECT_EQ(std::vector<long long>{0x107}, argsOf("Set_DataFormat"));
    const tvxsim::CameraHead head = tvxsim::camera(0);
    // The extra parentheses keep the commas inside the braces from being taken as separators of
    // macro arguments.
    EXPECT_EQ((std::vector<long long>{static_cast<long long>(head.actualWidth()),
                                      static_cast<long long>(head.actualHeight())}),
              argsOf("Set_Grabber_Size"));
}

TEST_F(DriverTest, TransferParametersAreWrittenOnlyWhenTheFormatDiffers) {
    const TVX_CL_TRANSFER_PARAM before = tvxsim::camera(0).transferParameter();
    // The test proves something only if the camera starts with another format; otherwise no write
    // would be due on the first start.
    ASSERT_NE(0x107u, before.DataFormat);
    start();
    const TVX_CL_TRANSFER_PARAM after = tvxsim::camera(0).transferParameter();
    EXPECT_EQ(1u, tvxsim::countCalls("TVX_SetTransferParameter"));
    EXPECT_EQ(0x107u, after.DataFormat);
    // The driver writes back the whole structure, so the fields it does not mean to change must
    // come from what it read before.
    EXPECT_EQ(before.baudrate, after.baudrate);
    EXPECT_EQ(before.ClockFrequency, after.ClockFrequency);
    EXPECT_EQ(before.CCline, after.CCline);
    EXPECT_EQ(before.Transmit, after.Transmit);

    // The simulated camera keeps the format from the first start, so the second start finds 0x107
    // already in place. Clearing the log makes the count speak of the second start alone. The
    // grabber is still told its format, as Set_DataFormat does not depend on the comparison.
    destroyDriver();
    tvxsim::clearCallLog();
    start();
    EXPECT_EQ(0u, tvxsim::countCalls("TVX_SetTransferParameter"));
    EXPECT_EQ(std::vector<long long>{0x107}, argsOf("Set_DataFormat"));
    EXPECT_EQ(ADStatusIdle, driver().getState());
}

// One way in which opening the devices can go wrong. closes is the number of Close_Cam calls
// expected: 0 if the camera never opened, 1 if it did and has to be given back.
struct OpenFailure {
    const char* name;
    const char* failingCall; /* nullptr: the camera reports another type */
    DWORD code;
    std::string message;
    std::string trace;
    size_t closes;
};
// GoogleTest finds this overload through the parameter's namespace and prints the case's name
// instead of the raw bytes of the structure.
void PrintTo(const OpenFailure& c, std::ostream* os) {
    *os << c.name;
}

class OpenDevicesFailureTest : public DriverTest,
                               public ::testing::WithParamInterface<OpenFailure> {};

TEST_P(OpenDevicesFailureTest, EndsInErrorWithItsMessageAndGoesNoFurther) {
    const OpenFailure& c = GetParam();
    // A row without a failing call changes the camera's type instead, and its code is not used.
    if (c.failingCall != nullptr) {
        tvxsim::failCall(c.failingCall, c.code);
    } else {
        tvxsim::camera(0).setCameraType(0x1311);
    }
    TestDriver& drv = start();

    EXPECT_EQ(ADStatusError, drv.getState());
    // 6 is the number of ADStatusError as a client reads it from STATUS.
    EXPECT_EQ(6, status());
    EXPECT_EQ(c.message, stringParam("STATUS_MESSAGE"));
    EXPECT_TRUE(hasTrace(c.trace)) << c.trace;
    // The driver still exists at this point, so a counted Close_Cam comes from the failed
    // initialisation and not from the destructor.
    EXPECT_EQ(c.closes, tvxsim::countCalls("Close_Cam"));
    EXPECT_EQ(nullptr, drv._thrMonitoring);
    EXPECT_FALSE(GrabberCallback::registered(drv._grabber));
    // TVX_SetRecordingState is the first call of the base configuration, so a count of 0 shows
    // that initialisation stopped at opening the devices.
    EXPECT_EQ(0u, tvxsim::countCalls("TVX_SetRecordingState"));
    // A driver in its error state stays alive and answers its clients, but it refuses the write
    // and logs the reason.
    EXPECT_EQ(asynError, write("TVXCAM_EXPOSURE_MODE", 1));
    EXPECT_TRUE(hasLog("Driver is in wrong state!"));
}

// A type query that fails ends like an unsupported type, with the same message and one close. For
// the grabber, the message and the trace have different wording, which is why the rows hold both.
// The lambda turns the row's name into part of the test's name, so names must be unique and made
// of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    EachStep, OpenDevicesFailureTest,
    ::testing::Values(
        OpenFailure{"CameraCannotOpen", "Open_Cam", tvxsim::ErrNoCamera,
                    "Unable to open camera. Error " + hex(tvxsim::ErrNoCamera),
                    "Unable to open camera. Error " + hex(tvxsim::ErrNoCamera), 0},
        OpenFailure{"WrongType", nullptr, 0, "Camera type isn't supported.",
                    "Camera type isn't supported.", 1},
        OpenFailure{"TypeQueryFails", "TVX_GetCameraType", tvxsim::ErrNoCamera,
                    "Camera type isn't supported.", "Camera type isn't supported.", 1},
        OpenFailure{"GrabberCannotOpen", "Open_Grabber", tvxsim::ErrBoardInUse,
                    "Unable to open grabber. Error: " + hex(tvxsim::ErrBoardInUse),
                    "error " + hex(tvxsim::ErrBoardInUse) + " in Open_Grabber, close application",
                    1}),
    [](const ::testing::TestParamInfo<OpenFailure>& info) { return info.param.name; });

struct ConfigFailure {
    // Serves as the test's name too, so a call can have one row in this table and no more.
    const char* failingCall;
    /* No acquisition could start: the driver ends in its error state with the message. */
    bool fatal;
    /* The asyn trace it leaves; empty: none. */
    std::string trace;
    /* The stored error message it leaves; empty: none. */
    std::string message;
    /* The system log line it leaves; empty: none. */
    std::string log;
    /* Later steps of the base configuration that must still have run. */
    std::vector<std::string> stillCalled;
    // Steps that must not run: those after a fatal failure, or a step that needs the failed one's
    // result, as Set_Grabber_Size needs the size from TVX_GetActualSize.
    std::vector<std::string> notCalled;
};
void PrintTo(const ConfigFailure& c, std::ostream* os) {
    *os << c.failingCall;
}

// One code is shared by the rows, so the expected texts can be built from it with hex and errLine.
const DWORD Fault = tvxsim::ErrOutOfRange;

// The log prints the code as a signed decimal, unlike the hexadecimal of the stored messages. A
// code with its top bit set therefore appears negative: 0x80000001 reads -2147483647.
std::string errLine(const char* call) {
    return " err:" + std::to_string(static_cast<int>(Fault)) + " " + call;
}

class InitStepFailureTest : public DriverTest,
                            public ::testing::WithParamInterface<ConfigFailure> {};

TEST_P(InitStepFailureTest, EndsIdleUnlessNoAcquisitionCouldStart) {
    const ConfigFailure& c = GetParam();
    tvxsim::failCall(c.failingCall, Fault);
    TestDriver& drv = start();

    // A fatal failure must leave neither thread nor callback behind. After other failures the
    // driver has to be as complete as after a clean start, with the error only reported.
    if (c.fatal) {
        EXPECT_EQ(ADStatusError, drv.getState());
        EXPECT_EQ(ADStatusError, status());
        EXPECT_EQ(c.message, stringParam("STATUS_MESSAGE"));
        EXPECT_EQ(nullptr, drv._thrMonitoring);
        EXPECT_FALSE(GrabberCallback::registered(drv._grabber));
    } else {
        EXPECT_EQ(ADStatusIdle, drv.getState());
        EXPECT_EQ(0, status());
        EXPECT_NE(nullptr, drv._thrMonitoring);
        EXPECT_TRUE(GrabberCallback::registered(drv._grabber));
    }
    if (!c.trace.empty()) {
        EXPECT_TRUE(hasTrace(c.trace)) << c.trace;
    }
    // Compared even when the row's message is empty, so a failure that goes to the log alone must
    // leave the stored message empty. The trace and the log are checked only if the row names a
    // text.
    EXPECT_EQ(c.message, drv._strMsg);
    if (!c.log.empty()) {
        EXPECT_EQ(1, countLog(c.log)) << c.log;
    }
    for (const std::string& call : c.stillCalled) {
        // At least one call is asked for and not exactly one, because some steps are repeated when
        // the settings are read.
        EXPECT_GE(tvxsim::countCalls(call), 1u) << call;
    }
    for (const std::string& call : c.notCalled) {
        EXPECT_EQ(0u, tvxsim::countCalls(call)) << call;
    }
}

// Fatal rows are the steps without which no image could arrive: stopping the recording, reading or
// writing the transfer parameters, the grabber's data format and the frame buffers. Failures of
// the clock, the image size or the later queries are tolerated. Expected messages are compared in
// full, so a trailing newline in a row matters.
INSTANTIATE_TEST_SUITE_P(
    BaseConfiguration, InitStepFailureTest,
    ::testing::Values(
        ConfigFailure{
            "TVX_SetRecordingState",
            true,
            "Unable TVX_SetRecordingState(). Error " + hex(Fault),
            "Unable TVX_SetRecordingState(). Error " + hex(Fault) + "\n",
            "",
            {},
            {"TVX_SetCameraToCurrentTime", "Allocate_Framebuffer", "TVX_GetCameraDescriptor"}},
        ConfigFailure{"TVX_SetCameraToCurrentTime",
                      false,
                      "TVX_SetCameraToCurrentTime(). Error: " + hex(Fault),
                      "TVX_SetCameraToCurrentTime(). Error: " + hex(Fault) + "\n",
                      "",
                      {"TVX_SetTransferParameter", "Set_Grabber_Size", "Allocate_Framebuffer"},
                      {}},
        ConfigFailure{"TVX_GetTransferParameter",
                      true,
                      "Unable to get TVX_GetTransferParameter(). Error: " + hex(Fault),
                      "Unable to get TVX_GetTransferParameter(). Error: " + hex(Fault) + "\n",
                      "",
                      {},
                      {"TVX_SetTransferParameter", "Set_DataFormat", "Allocate_Framebuffer"}},
        ConfigFailure{"TVX_SetTransferParameter",
                      true,
                      "Unable to set TVX_TransferParameter(). Error: " + hex(Fault),
                      "Unable to set TVX_TransferParameter(). Error: " + hex(Fault) + "\n",
                      "",
                      {},
                      {"Set_DataFormat", "Allocate_Framebuffer"}},
        ConfigFailure{"Set_DataFormat",
                      true,
                      "Unable to Set_DataFormat() on grabber. Error: " + hex(Fault),
                      "Unable to Set_DataFormat() on grabber. Error: " + hex(Fault) + "\n",
                      "",
                      {},
                      {"Set_Grabber_Size", "Allocate_Framebuffer"}},
        ConfigFailure{"TVX_GetActualSize",
                      false,
                      "TVX_GetActualSize() Error " + hex(Fault),
                      "",
                      "",
                      {"Allocate_Framebuffer"},
                      {"Set_Grabber_Size"}},
        ConfigFailure{"Set_Grabber_Size",
                      false,
                      "Set_Grabber_Size() Error " + hex(Fault),
                      "",
                      "",
                      {"Allocate_Framebuffer"},
                      {}},
        ConfigFailure{"Allocate_Framebuffer",
                      true,
                      "Allocate_Framebuffer(). Error: " + hex(Fault),
                      "Allocate_Framebuffer(). Error: " + hex(Fault) + "\n",
                      "",
                      {},
                      {"TVX_GetCameraDescriptor"}},
        ConfigFailure{
            "TVX_GetInfo", false, "", "", errLine("TVX_GetInfo"), {"TVX_GetPixelRate"}, {}},
        ConfigFailure{"TVX_GetPixelRate",
                      false,
                      "TVX_GetPixelrate() Error " + hex(Fault),
                      "",
                      "",
                      {"TVX_GetBinning"},
                      {}},
        ConfigFailure{"TVX_GetROI", false, "", "", errLine("TVX_GetROI"), {"TVX_GetBinning"}, {}},
        ConfigFailure{"TVX_GetTriggerMode", false, "", "", errLine("TVX_GetTriggerMode"), {}, {}}),
    [](const ::testing::TestParamInfo<ConfigFailure>& info) { return info.param.failingCall; });

TEST_F(DriverTest, FailedInformationQueryLeavesAnEmptyModel) {
    // The text is set although the query fails, so an empty MODEL shows that nothing of it was
    // taken over.
    tvxsim::camera(0).setInfoText("should not show");
    tvxsim::failCall("TVX_GetInfo", Fault);
    start();
    EXPECT_EQ("", stringParam("MODEL"));
    EXPECT_EQ("Talvix GS", stringParam("MANUFACTURER"));
}

TEST_F(DriverTest, LongInformationTextIsTerminated) {
    tvxsim::camera(0).setInfoText(std::string(150, 'i'));
    start();
    const std::string model = stringParam("MODEL");
    // The text of 150 characters has to be cut to 99 at most. Comparing with as many letters as
    // the model has then shows that no stray bytes follow the cut.
    EXPECT_LE(model.size(), 99u);
    EXPECT_EQ(std::string(model.size(), 'i'), model);
}

TEST_F(DriverTest, FailedDescriptionIsReportedTwiceWithItsCodeAndStillEndsIdle) {
    tvxsim::failCall("TVX_GetCameraDescriptor", Fault);
    TestDriver& drv = start();
    const std::vector<drivertest::LogLine> lines = logLines();
    std::vector<std::string> errors;
    for (const drivertest::LogLine& line : lines) {
        // Other lines can stand in the log as well, such as the one about the missing sensor size,
        // so the failures are picked out by the mark that errLine also writes.
        if (line.text.find(" err:") != std::string::npos) {
            errors.push_back(line.text);
        }
    }
    // Must be an ASSERT, since the next lines index the first two entries.
    ASSERT_GE(errors.size(), 2u);
    EXPECT_NE(std::string::npos, errors[0].find(errLine("TVX_GetCameraDescriptor")));
    // Only TVX_GetCameraDescriptor was made to fail, yet the second line carries the name
    // TVX_GetInfo with the same code. Whoever changes the reporting has to keep this pair in this
    // order.
    EXPECT_NE(std::string::npos, errors[1].find(errLine("TVX_GetInfo")));
    EXPECT_NE(std::string::npos, errors[0].find("TalvixGS [ERR] "));
    EXPECT_EQ(ADStatusIdle, drv.getState());
    // Without a description there is no sensor size, so the driver falls back to the image size
    // and publishes it as the maximum.
    EXPECT_EQ(1, countLog("No sensor size in the camera description: the image size, 2560 x 2160, "
                          "is taken."));
    EXPECT_EQ(2560, intParam("MAX_SIZE_X"));
    EXPECT_EQ(2160, intParam("MAX_SIZE_Y"));
}

TEST_F(DriverTest, ErrorMessageIsCutToItsBuffer) {
    TestDriver& drv = start();
    drv.setErrorMessage("%s", std::string(400, 'e').c_str());
    // 249 characters remain of 400, which together with the terminator makes a buffer of 250
    // bytes.
    EXPECT_EQ(std::string(249, 'e'), drv._strMsg);
}

TEST_F(DriverTest, DriversCanBeCreatedAndDestroyedRepeatedly) {
    DriverOptions options;
    // With a short period the monitoring thread is likely to be at work when the driver is
    // destroyed, so a shutdown that does not wait for it has 20 chances to show. The board must be
    // closed after each round, because the next round opens it again.
    options.monitoringPeriod = 0.001;
    for (int i = 0; i < 20; ++i) {
        TestDriver& drv = start(options);
        ASSERT_EQ(ADStatusIdle, drv.getState()) << "round " << i;
        destroyDriver();
        EXPECT_FALSE(tvxsim::board(0).isOpen()) << "round " << i;
    }
}

TEST(Registration, LibraryExportsWhatAnIocLoads) {
    for (const char* name : {"pvar_func_TalvixGSRegister", "InitializeTalvixGS", "strDebugLevels",
                             "iocDebugLevels", "saveRawToFile", "loadRawToFile"}) {
        // The lookup goes by plain name through the symbols loaded in the process, so each name
        // needs C linkage and must be exported. It finds variables as well as functions;
        // strDebugLevels and iocDebugLevels are tables.
        EXPECT_NE(nullptr, dlsym(RTLD_DEFAULT, name)) << name;
    }
}

// The drivers made in these tests do not belong to the base fixture, so this class remembers their
// ports and deletes them itself.
class RegistrationTest : public DriverTest {
  protected:
    void TearDown() override {
        for (const std::string& port : _created) {
            // The port registry is asked at this moment, so a name whose driver was never created
            // yields null, and deleting null does nothing. The drivers go before the base class
            // takes down what they run on.
            delete static_cast<tvx::VeraVARaruri*>(findAsynPortDriver(port.c_str()));
        }
        DriverTest::TearDown();
    }
    asynPortDriver* created(const std::string& port) {
        // The name is noted before the lookup, so the driver is deleted even if the test stops at
        // an assertion right after this call.
        _created.push_back(port);
        return static_cast<asynPortDriver*>(findAsynPortDriver(port.c_str()));
    }
    std::vector<std::string> _created;
};

TEST_F(RegistrationTest, ShellCommandCreatesAnInitialisedDriver) {
    ASSERT_NE(nullptr, pvar_func_TalvixGSRegister);
    // The registrar makes the command known to the shell, so it has to run before iocshCmd can
    // find TalvixGSConfig.
    pvar_func_TalvixGSRegister();
    EXPECT_EQ(0, iocshCmd("TalvixGSConfig(\"TVXREG1\", 2, 6)"));
    asynPortDriver* port = created("TVXREG1");
    ASSERT_NE(nullptr, port);
    // Starts at -1 so that a read that stores nothing cannot pass for the idle state 0.
    epicsInt32 value = -1;
    EXPECT_EQ(asynSuccess, asynTest::readInt32(port, "STATUS", &value));
    EXPECT_EQ(0, value);
    EXPECT_EQ(std::vector<long long>{2}, argsOf("Open_Grabber"));
    EXPECT_EQ(std::vector<long long>{6}, argsOf("Allocate_Framebuffer"));
}

TEST_F(RegistrationTest, CreationReturnsZeroEvenWhenTheCameraIsMissing) {
    tvxsim::failCall("Open_Cam", tvxsim::ErrNoCamera);
    // Zero means that the driver object exists, not that the camera works. The port stays, so
    // clients can read the error state, 6, from STATUS.
    EXPECT_EQ(0, InitializeTalvixGS("TVXREG2", 0, 4, 0, 0, 0, 0));
    asynPortDriver* port = created("TVXREG2");
    ASSERT_NE(nullptr, port);
    epicsInt32 value = -1;
    EXPECT_EQ(asynSuccess, asynTest::readInt32(port, "STATUS", &value));
    EXPECT_EQ(6, value);
}

TEST_F(RegistrationTest, SecondDriverOnATakenPortFailsBeforeItTouchesAnyDevice) {
    ASSERT_EQ(0, InitializeTalvixGS("TVXREG3", 0, 4, 0, 0, 0, 0));
    asynPortDriver* first = created("TVXREG3");
    ASSERT_NE(nullptr, first);
    // The first driver's own start has to be removed from the log and the captures, or the checks
    // below would count it for the second.
    tvxsim::clearCallLog();
    clearCaptures();

    EXPECT_EQ(3, InitializeTalvixGS("TVXREG3", 0, 4, 0, 0, 0, 0));

    EXPECT_EQ(1, countLog("TalvixGS [CRT]"));
    EXPECT_EQ(1, countLog("Can't initialize driver: port TVXREG3 already exists."));
    EXPECT_EQ(first, findAsynPortDriver("TVXREG3"));
    // The first driver keeps running, so its periodic temperature and recording state queries may
    // turn up here. A call of another kind could only come from the second creation.
    for (const tvxsim::Call& call : tvxsim::callLog()) {
        EXPECT_TRUE(call.operation == "TVX_GetTemperature" ||
                    call.operation == "TVX_GetRecordingState")
            << call.operation << " called for the second driver";
    }
    EXPECT_TRUE(tvxsim::board(0).isOpen());
}

TEST_F(DriverTest, DriverConstructedOnATakenPortEndsInErrorWithoutDevices) {
    TestDriver& owner = start();
    ASSERT_EQ(ADStatusIdle, owner.getState());
    tvxsim::clearCallLog();
    // Building the object directly bypasses InitializeTalvixGS and its check, so init itself has
    // to notice the taken port. The twin is a local object and is destroyed before the fixture
    // removes the owner.
    TestDriver twin(portName().c_str(), DriverOptions());
    twin.init();
    EXPECT_EQ(ADStatusError, twin.getState());
    EXPECT_EQ("Port " + portName() + " belongs to another driver.", twin._strMsg);
    EXPECT_EQ(0u, tvxsim::countCalls("Open_Cam"));
    EXPECT_EQ(0u, tvxsim::countCalls("TVX_SetRecordingState"));
    EXPECT_EQ(ADStatusIdle, owner.getState());
}

TEST_F(DriverTest, StartUpThatCannotAcquireEndsInErrorWithItsReason) {
    const struct {
        const char* name;
        int boardFrameBuffers;
        size_t maxMemory;
        std::string message;
    } cases[] = {
        {"negative buffers", -1, 0, "Board frame buffers -1 is not a number of buffers."},
        {"lowest int", INT32_MIN, 0, "Board frame buffers -2147483648 is not a number of buffers."},
        {"more buffers than the board has", 65, 0,
         "Allocate_Framebuffer(). Error: " + hex(tvxsim::ErrOutOfRange) + "\n"},
        {"pool without room for two frames", 4, 2 * 11059200 - 1,
         "The array pool's maxMemory of 22118399 bytes has no room for two frames of 2560 x "
         "2160 pixels."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DriverOptions options;
        // The cast turns -1 into 4294967295, as the option is unsigned. The message expected still
        // says -1, so the driver must read the value as signed.
        options.boardFrameBuffers = static_cast<unsigned int>(c.boardFrameBuffers);
        options.maxMemory = c.maxMemory;
        TestDriver& drv = start(options);
        EXPECT_EQ(ADStatusError, drv.getState());
        EXPECT_EQ(ADStatusError, status());
        EXPECT_EQ(c.message, stringParam("STATUS_MESSAGE"));
        EXPECT_EQ(nullptr, drv._thrMonitoring);
        EXPECT_DOUBLE_EQ(static_cast<double>(c.maxMemory) / 1048576, doubleParam("POOL_MAX_MEMORY"))
            << "PoolMaxMem, read once at iocInit, shows the limit in MB whatever the start-up";
    }
}

TEST_F(DriverTest, ReadBacksShowWhatTheCameraHoldsRightAfterStartUp) {
    tvxsim::CameraHead head = tvxsim::camera(0);
    {
        // A separate link writes the settings into the camera, and the inner scope ends it before
        // the driver starts. The delay comes first in both pairs, and the two values of a pair
        // differ, so a swap in the read-backs is noticed.
        CTvx_cl_com link;
        ASSERT_EQ(0u, link.Open_Cam(0));
        ASSERT_EQ(0u, link.TVX_SetTimebase(2, 0));
        ASSERT_EQ(0u, link.TVX_SetDelayExposure(400, 12));
        ASSERT_EQ(0u, link.TVX_SetTriggerMode(1));
    }
    TestDriver& drv = start();
    EXPECT_EQ(12, intParam("TVXCAM_EXPOSURE"));
    EXPECT_EQ(400, intParam("TVXCAM_DELAY"));
    EXPECT_EQ(0, intParam("TVXCAM_EXPOSURE_TIMEBASE"));
    EXPECT_EQ(2, intParam("TVXCAM_DELAY_TIMEBASE"));
    EXPECT_DOUBLE_EQ(0.012, doubleParam("ACQ_TIME"));
    EXPECT_EQ(1, intParam("TVXCAM_TRIGGER_MODE"));
    EXPECT_EQ(1, intParam("TRIGGER_MODE"));

    /* The first start sends the same settings back. */
    tvxsim::clearCallLog();
    // The driver's lock is taken because the call comes from outside the driver. The log was
    // cleared first, so argsOf finds what the driver sends and not what the link sent above.
    drv.lock();
    drv.propogateParameters();
    drv.unlock();
    EXPECT_EQ((std::vector<long long>{2, 0}), argsOf("TVX_SetTimebase"));
    EXPECT_EQ((std::vector<long long>{400, 12}), argsOf("TVX_SetDelayExposure"));
    const tvxsim::DelayExposure camera = head.delayExposure();
    EXPECT_EQ(12u, camera.exposure);
    EXPECT_EQ(400u, camera.delay);
}

TEST_F(RegistrationTest, ShellCommandWithoutPortNameCreatesNothing) {
    pvar_func_TalvixGSRegister();
    EXPECT_EQ(3, InitializeTalvixGS(nullptr, 0, 4, 0, 0, 0, 0));
    EXPECT_EQ(3, InitializeTalvixGS("", 0, 4, 0, 0, 0, 0));
    // The shell command reports 0 although nothing was created, so the log is the one place that
    // shows the refusal. Together with the two direct calls this makes the three lines counted
    // below. No port exists afterwards, so none is noted for deletion.
    EXPECT_EQ(0, iocshCmd("TalvixGSConfig"));
    EXPECT_EQ(0u, tvxsim::countCalls("Open_Cam"));
    /* Each says why. */
    EXPECT_EQ(3, countLog("TalvixGS [CRT] "));
    EXPECT_EQ(3, countLog("Can't initialize driver: no port name (TalvixGSConfig's first "
                          "argument).\n"));
}

}  // namespace
