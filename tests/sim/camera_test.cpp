/*
 * Checks a simulated camera through the same call interface that a driver uses. Each test opens
 * channel 0 with CTvx_cl_com, whose calls return 0 on success or an error code. The tvxsim side
 * changes the camera behind the interface, for example its identity, its cable or a running
 * exposure, and shows its state without going through a call. Settings are range-checked when set,
 * while a region of interest takes effect, and is checked, when the camera is armed. A reset of
 * the simulator makes open channels stale, so they must be opened again.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tvxSim.h"
#include "tvx_cl_com.h"

namespace {

class CameraTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(0u, cam.Open_Cam(0)); }

    // Declared before cam, so it is constructed before the camera object and destroyed after it.
    tvxsim::ResetGuard sim;
    CTvx_cl_com cam;
};

TEST_F(CameraTest, PowersOnAsTheSupportedCameraWithARealisticDescription) {
    WORD type = 0;
    DWORD serial = 0;
    ASSERT_EQ(0u, cam.TVX_GetCameraType(&type, &serial));
    EXPECT_EQ(0x1310, type);
    EXPECT_EQ(tvxsim::DefaultSerialNumber, serial);

    TVX_Camera_Description d = {};
    ASSERT_EQ(0u, cam.TVX_GetCameraDescriptor(&d));
    EXPECT_EQ(2560, d.wMaxHorzResStd);
    EXPECT_EQ(2160, d.wMaxVertResStd);
    EXPECT_GT(d.dwMinExposure, 0u);
    EXPECT_GE(d.dwMaxExposure, 1000u) << "the driver's default exposure of 1 s must be valid";
    // The default cooling setpoint must lie strictly between the limits, so there is room to move
    // it either way.
    EXPECT_LT(d.sMinCoolSet, d.sDefaultCoolSet);
    EXPECT_LT(d.sDefaultCoolSet, d.sMaxCoolSet);

    TVX_CL_TRANSFER_PARAM transfer = {};
    ASSERT_EQ(0u, cam.TVX_GetTransferParameter(&transfer, sizeof(transfer)));
    EXPECT_NE(0x107u, transfer.DataFormat);

    DWORD width = 0;
    DWORD height = 0;
    // Without a region set, the actual size is the full sensor given in the description.
    ASSERT_EQ(0u, cam.TVX_GetActualSize(&width, &height));
    EXPECT_EQ(2560u, width);
    EXPECT_EQ(2160u, height);

    SHORT sensor = 0;
    SHORT camera = 0;
    SHORT external = 0;
    ASSERT_EQ(0u, cam.TVX_GetTemperature(&sensor, &camera, &external));
    EXPECT_LT(sensor, 0) << "cooled sensor";
    EXPECT_GT(camera, 20);
    EXPECT_LT(camera, 60);
}

TEST_F(CameraTest, ChangedIdentityIsReported) {
    tvxsim::camera().setCameraType(0x1311);
    tvxsim::camera().setSerialNumber(777);
    // With drift off, the readings must equal the values set below exactly.
    tvxsim::camera().setTemperatureDrift(false);
    tvxsim::camera().setTemperatures(-30, 41, 19);
    WORD type = 0;
    DWORD serial = 0;
    ASSERT_EQ(0u, cam.TVX_GetCameraType(&type, &serial));
    EXPECT_EQ(0x1311, type);
    EXPECT_EQ(777u, serial);
    SHORT t[3] = {};
    ASSERT_EQ(0u, cam.TVX_GetTemperature(&t[0], &t[1], &t[2]));
    EXPECT_EQ(-30, t[0]);
    EXPECT_EQ(41, t[1]);
    EXPECT_EQ(19, t[2]);
}

TEST_F(CameraTest, InfoTextsAreTruncatedAndTerminatedWithinTheBuffer) {
    tvxsim::camera().setInfoText(std::string(150, 'i'));
    char text[12];
    std::memset(text, 'x', sizeof(text));
    // Passes 8 although the buffer has 12 bytes. The result must be 7 characters and a terminator,
    // and the x at index 8, the first byte past the given size, must survive.
    ASSERT_EQ(0u, cam.TVX_GetInfo(1, text, 8));
    EXPECT_EQ(std::string(7, 'i'), std::string(text));
    EXPECT_EQ('x', text[8]) << "wrote past the given size";

    char firmware[16];
    ASSERT_EQ(0u, cam.TVX_GetInfo(2, firmware, sizeof(firmware)));
    EXPECT_STREQ(tvxsim::DefaultFirmwareVersion, firmware);
    // The later text is shorter than a typical buffer, so it must come back whole and terminated.
    tvxsim::camera().setFirmwareVersion("3.0");
    ASSERT_EQ(0u, cam.TVX_GetInfo(2, firmware, sizeof(firmware)));
    EXPECT_STREQ("3.0", firmware);
}

// A named call together with the camera it is to be made on. std::function is used because some of
// the lambdas capture local variables.
struct RangeCase {
    const char* name;
    std::function<DWORD(CTvx_cl_com&)> call;
};

/* Each call sets something the camera must refuse; the settings stay as they were. */
TEST_F(CameraTest, RefusesValuesOutsideItsRange) {
    // The values sit just past the limits. Timebase 0 counts milliseconds and timebase 2
    // nanoseconds, so the exposure must be at least 1000 ns and at most 2000 ms, and the delay at
    // most 1000 ms. Where a case sets the timebase first, just the result of the second call is
    // returned and checked.
    const std::vector<RangeCase> cases = {
        {"exposure below minimum",
         [](CTvx_cl_com& c) {
             c.TVX_SetTimebase(2, 2);
             return c.TVX_SetDelayExposure(0, 999);
         }},
        {"exposure above maximum",
         [](CTvx_cl_com& c) {
             c.TVX_SetTimebase(0, 0);
             return c.TVX_SetDelayExposure(0, 2001);
         }},
        {"delay above maximum",
         [](CTvx_cl_com& c) {
             c.TVX_SetTimebase(0, 0);
             return c.TVX_SetDelayExposure(1001, 10);
         }},
        {"exposure timebase 3", [](CTvx_cl_com& c) { return c.TVX_SetTimebase(1, 3); }},
        {"delay timebase 3", [](CTvx_cl_com& c) { return c.TVX_SetTimebase(3, 1); }},
        {"trigger mode 3", [](CTvx_cl_com& c) { return c.TVX_SetTriggerMode(3); }},
        {"timestamp mode 4", [](CTvx_cl_com& c) { return c.TVX_SetTimestampMode(4); }},
        {"recording state 2", [](CTvx_cl_com& c) { return c.TVX_SetRecordingState(2); }},
    };
    for (const RangeCase& c : cases) {
        // Each case starts from power-on settings, so a timebase chosen by one does not affect the
        // next. The reset makes the channel stale, which is why it is opened again.
        tvxsim::reset();
        ASSERT_EQ(0u, cam.Open_Cam(0));
        // Taken before the call, so the comparison does not depend on what the default delay and
        // exposure are.
        const tvxsim::DelayExposure before = tvxsim::camera().delayExposure();
        EXPECT_EQ(tvxsim::ErrOutOfRange, c.call(cam)) << c.name;
        const tvxsim::DelayExposure after = tvxsim::camera().delayExposure();
        EXPECT_EQ(before.delay, after.delay) << c.name;
        EXPECT_EQ(before.exposure, after.exposure) << c.name;
        EXPECT_EQ(0, tvxsim::camera().triggerMode()) << c.name;
        EXPECT_EQ(0, tvxsim::camera().timestampMode()) << c.name;
        EXPECT_FALSE(tvxsim::camera().isRecording()) << c.name;
    }
}

TEST_F(CameraTest, AcceptsTheLimitsAndReadsBackWhatIsInForce) {
    ASSERT_EQ(0u, cam.TVX_SetTimebase(0, 2));
    ASSERT_EQ(0u, cam.TVX_SetDelayExposure(1000, 1000));
    DWORD delay = 0;
    DWORD exposure = 0;
    // Starts at a value the camera would refuse, so a read that stores nothing is noticed.
    WORD delayTimebase = 9;
    WORD exposureTimebase = 9;
    ASSERT_EQ(0u, cam.TVX_GetDelayExposure(&delay, &exposure));
    ASSERT_EQ(0u, cam.TVX_GetTimebase(&delayTimebase, &exposureTimebase));
    EXPECT_EQ(1000u, delay);
    EXPECT_EQ(1000u, exposure);
    EXPECT_EQ(0, delayTimebase);
    EXPECT_EQ(2, exposureTimebase);
    // A delay of 1000 ms is 1000000000 ns, and the exposure adds 1000 ns. The frame period is
    // their sum.
    EXPECT_EQ(1000000000u + 1000u, tvxsim::camera().framePeriodNs());

    ASSERT_EQ(0u, cam.TVX_SetTimebase(1, 0));
    // 2000 ms is the longest exposure accepted; the range test above shows 2001 being refused.
    EXPECT_EQ(0u, cam.TVX_SetDelayExposure(0, 2000));
    for (WORD mode : {WORD(0), WORD(1), WORD(2)}) {
        WORD read = 9;
        EXPECT_EQ(0u, cam.TVX_SetTriggerMode(mode));
        EXPECT_EQ(0u, cam.TVX_GetTriggerMode(&read));
        EXPECT_EQ(mode, read);
    }
}

TEST_F(CameraTest, BadInputGetsAnErrorCode) {
    WORD w = 0;
    DWORD dw = 0;
    SHORT s = 0;
    TVX_CL_TRANSFER_PARAM transfer = {};
    char text[100];
    // Null pointers and wrong sizes share one error code. Calls with several outputs are given one
    // null among valid pointers, so that each pointer has to be checked. For the transfer
    // structure, the sizes 19 and 21 lie one byte either side of the 20 used with the null
    // pointers.
    const std::vector<RangeCase> cases = {
        {"type null", [&](CTvx_cl_com& c) { return c.TVX_GetCameraType(nullptr, &dw); }},
        {"serial null", [&](CTvx_cl_com& c) { return c.TVX_GetCameraType(&w, nullptr); }},
        {"descriptor null", [](CTvx_cl_com& c) { return c.TVX_GetCameraDescriptor(nullptr); }},
        {"info null", [](CTvx_cl_com& c) { return c.TVX_GetInfo(1, nullptr, 100); }},
        {"info size 0", [&](CTvx_cl_com& c) { return c.TVX_GetInfo(1, text, 0); }},
        {"temperature null", [&](CTvx_cl_com& c) { return c.TVX_GetTemperature(&s, nullptr, &s); }},
        {"recording null", [](CTvx_cl_com& c) { return c.TVX_GetRecordingState(nullptr); }},
        {"trigger null", [](CTvx_cl_com& c) { return c.TVX_ForceTrigger(nullptr); }},
        {"delay null", [&](CTvx_cl_com& c) { return c.TVX_GetDelayExposure(nullptr, &dw); }},
        {"timebase null", [&](CTvx_cl_com& c) { return c.TVX_GetTimebase(&w, nullptr); }},
        {"size null", [&](CTvx_cl_com& c) { return c.TVX_GetActualSize(&dw, nullptr); }},
        {"roi null", [&](CTvx_cl_com& c) { return c.TVX_GetROI(&w, &w, nullptr, &w); }},
        {"pixel rate null", [](CTvx_cl_com& c) { return c.TVX_GetPixelRate(nullptr); }},
        {"get transfer null",
         [](CTvx_cl_com& c) { return c.TVX_GetTransferParameter(nullptr, 20); }},
        {"get transfer 19",
         [&](CTvx_cl_com& c) { return c.TVX_GetTransferParameter(&transfer, 19); }},
        {"get transfer 21",
         [&](CTvx_cl_com& c) { return c.TVX_GetTransferParameter(&transfer, 21); }},
        {"set transfer 0",
         [&](CTvx_cl_com& c) { return c.TVX_SetTransferParameter(&transfer, 0); }},
        {"set transfer null",
         [](CTvx_cl_com& c) { return c.TVX_SetTransferParameter(nullptr, 20); }},
    };
    for (const RangeCase& c : cases) {
        EXPECT_EQ(tvxsim::ErrInvalidArgument, c.call(cam)) << c.name;
    }
    // The buffer is valid here and just the kind of text is unknown, which is a range error rather
    // than a bad argument.
    EXPECT_EQ(tvxsim::ErrOutOfRange, cam.TVX_GetInfo(7, text, sizeof(text)));
    // The structure offered with size 0 was all zeros, so a data format other than 0 shows that it
    // was not copied.
    EXPECT_NE(0u, tvxsim::camera().transferParameter().DataFormat) << "refused set wrote anyway";
}

TEST_F(CameraTest, ArmingFixesTheFrameSizeAndIsRefusedWhileRecording) {
    // The region's end is exclusive, so 100 to 612 is 512 pixels wide. Setting it changes nothing
    // yet: the reported size stays at 2560 until the camera is armed.
    tvxsim::camera().setRoi(100, 0, 612, 300);
    DWORD width = 0;
    DWORD height = 0;
    ASSERT_EQ(0u, cam.TVX_GetActualSize(&width, &height));
    EXPECT_EQ(2560u, width) << "size changed before arming";
    ASSERT_EQ(0u, cam.TVX_ArmCamera());
    ASSERT_EQ(0u, cam.TVX_GetActualSize(&width, &height));
    EXPECT_EQ(512u, width);
    EXPECT_EQ(300u, height);

    ASSERT_EQ(0u, cam.TVX_SetRecordingState(1));
    EXPECT_EQ(tvxsim::ErrWrongState, cam.TVX_ArmCamera());
    // One column wider than the sensor. The region is stored without complaint and refused on
    // arming, once recording is off; while recording, the state error would come first.
    tvxsim::camera().setRoi(0, 0, 2561, 2160);
    ASSERT_EQ(0u, cam.TVX_SetRecordingState(0));
    EXPECT_EQ(tvxsim::ErrOutOfRange, cam.TVX_ArmCamera());
}

TEST_F(CameraTest, ForceTriggerWorksOnlyWhileRecordingAndReportsBusy) {
    WORD triggered = 9;
    ASSERT_EQ(0u, cam.TVX_SetTriggerMode(1));
    // Trigger mode alone is not enough, as the camera is not recording yet.
    EXPECT_EQ(tvxsim::ErrWrongState, cam.TVX_ForceTrigger(&triggered));

    ASSERT_EQ(0u, cam.TVX_SetRecordingState(1));
    tvxsim::camera().setExposureInProgress(true);
    // A busy camera is not an error: the call succeeds and reports through its output that no
    // exposure was started.
    ASSERT_EQ(0u, cam.TVX_ForceTrigger(&triggered));
    EXPECT_EQ(0, triggered) << "an exposure is running";
    tvxsim::camera().setExposureInProgress(false);

    // Exposure timebase 0 makes the 1000 below a full second, long enough for a second trigger to
    // fall within it.
    ASSERT_EQ(0u, cam.TVX_SetTimebase(1, 0));
    ASSERT_EQ(0u, cam.TVX_SetDelayExposure(0, 1000));
    // Taken before the first trigger, so the measured time is never shorter than the exposure has
    // run. If less than a second has passed, the exposure must still be running; on a slow machine
    // the check is skipped instead of failing at random.
    const auto firstTrigger = std::chrono::steady_clock::now();
    ASSERT_EQ(0u, cam.TVX_ForceTrigger(&triggered));
    EXPECT_EQ(1, triggered);
    ASSERT_EQ(0u, cam.TVX_ForceTrigger(&triggered));
    if (std::chrono::steady_clock::now() - firstTrigger < std::chrono::seconds(1)) {
        EXPECT_EQ(0, triggered) << "the 1 s exposure of the first trigger still runs";
    }

    ASSERT_EQ(0u, cam.TVX_SetTriggerMode(0));
    // Restarts the recording, so that the last check is made in a new recording in mode 0.
    ASSERT_EQ(0u, cam.TVX_SetRecordingState(0));
    ASSERT_EQ(0u, cam.TVX_SetRecordingState(1));
    ASSERT_EQ(0u, cam.TVX_ForceTrigger(&triggered));
    EXPECT_EQ(0, triggered) << "auto mode takes no trigger";
}

TEST_F(CameraTest, UnpluggedCameraAnswersNothingUntilPluggedBack) {
    // A mode other than the power-on value 0, so that finding it later proves the setting was
    // kept.
    ASSERT_EQ(0u, cam.TVX_SetTriggerMode(2));
    tvxsim::camera().unplug();
    WORD w = 0;
    DWORD dw = 0;
    SHORT s = 0;
    EXPECT_EQ(tvxsim::ErrNoCamera, cam.TVX_GetTemperature(&s, &s, &s));
    EXPECT_EQ(tvxsim::ErrNoCamera, cam.TVX_GetRecordingState(&w));
    EXPECT_EQ(tvxsim::ErrNoCamera, cam.TVX_GetCameraType(&w, &dw));
    EXPECT_EQ(tvxsim::ErrNoCamera, cam.TVX_SetRecordingState(1));
    // Opening a new channel object has to fail as well, not just calls on one that is already
    // open.
    CTvx_cl_com other;
    EXPECT_EQ(tvxsim::ErrNoCamera, other.Open_Cam(0));

    tvxsim::camera().plug();
    // The old channel works again without being reopened.
    EXPECT_EQ(0u, cam.TVX_GetTriggerMode(&w));
    EXPECT_EQ(2, w) << "settings survive the cable";
    // The request to record was refused while unplugged and must not take effect later.
    EXPECT_FALSE(tvxsim::camera().isRecording());
}

TEST_F(CameraTest, CallsWithoutAnOpenChannelFail) {
    WORD w = 0;
    CTvx_cl_com never;
    EXPECT_EQ(tvxsim::ErrNotOpen, never.TVX_GetRecordingState(&w));
    // Channels count from 0, so MaxChannels is the first number past the end.
    EXPECT_EQ(tvxsim::ErrOutOfRange, never.Open_Cam(tvxsim::MaxChannels));

    ASSERT_EQ(0u, cam.Close_Cam());
    EXPECT_EQ(tvxsim::ErrNotOpen, cam.TVX_GetRecordingState(&w));
    // Closing twice is reported as an error rather than ignored.
    EXPECT_EQ(tvxsim::ErrNotOpen, cam.Close_Cam());

    ASSERT_EQ(0u, cam.Open_Cam(0));
    // Resetting the simulator invalidates a channel that the client still believes to be open.
    tvxsim::reset();
    EXPECT_EQ(tvxsim::ErrNotOpen, cam.TVX_GetRecordingState(&w)) << "stale after reset";
}

TEST_F(CameraTest, ChannelsAreSeparateCameras) {
    CTvx_cl_com second;
    ASSERT_EQ(0u, second.Open_Cam(1));
    // Changes channel 1 alone; channel 0, opened by SetUp, must still report its original type.
    tvxsim::camera(1).setCameraType(0x2000);
    WORD type = 0;
    DWORD serial = 0;
    ASSERT_EQ(0u, second.TVX_GetCameraType(&type, &serial));
    EXPECT_EQ(0x2000, type);
    ASSERT_EQ(0u, cam.TVX_GetCameraType(&type, &serial));
    EXPECT_EQ(0x1310, type);
}

}  // namespace
