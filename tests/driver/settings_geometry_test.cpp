/* Binning, region offset, image count, trigger mode and the timestamp-mode setters. */

#include "driverFixture.h"

namespace {

using drivertest::StartedDriverTest;

class GeometryTest : public StartedDriverTest {};

struct StoreCase {
    const char* drvInfo;
    epicsInt32 written;
    epicsInt32 stored;
    asynStatus status;
};

TEST_F(GeometryTest, WritesAreCorrectedIntoTheirRange) {
    const epicsInt32 width = static_cast<epicsInt32>(driver()._maxSizeX);
    const epicsInt32 height = static_cast<epicsInt32>(driver()._maxSizeY);
    ASSERT_EQ(2560, width);
    ASSERT_EQ(2160, height);
    const StoreCase cases[] = {
        {"BIN_X", 0, 1, asynError},
        {"BIN_X", -7, 1, asynError},
        {"BIN_X", 4, 4, asynSuccess},
        {"BIN_X", 1000, 1000, asynSuccess},
        {"BIN_Y", 0, 1, asynError},
        {"BIN_Y", 16, 16, asynSuccess},
        {"MIN_X", width, width - 1, asynError},
        {"MIN_X", -1, 0, asynError},
        {"MIN_X", width - 1, width - 1, asynSuccess},
        {"MIN_X", 0, 0, asynSuccess},
        {"MIN_Y", height, height - 1, asynError},
        {"MIN_Y", -1, 0, asynError},
        {"MIN_Y", height - 1, height - 1, asynSuccess},
        {"NIMAGES", -3, 0, asynSuccess},
        {"NIMAGES", 5, 5, asynSuccess},
    };
    tvxsim::clearCallLog();
    for (const StoreCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.drvInfo << " = " << c.written);
        EXPECT_EQ(c.status, write(c.drvInfo, c.written));
        EXPECT_EQ(c.stored, intParam(c.drvInfo));
    }
    for (const tvxsim::Call& call : tvxsim::callLog()) {
        EXPECT_TRUE(call.operation == "TVX_GetTemperature" ||
                    call.operation == "TVX_GetRecordingState")
            << call.operation << " sent for a geometry write";
    }
}

TEST_F(GeometryTest, TriggerModeFollowsTheCamera) {
    ASSERT_EQ(asynSuccess, write("TVXCAM_TRIGGER_MODE", 1));
    EXPECT_EQ(1, tvxsim::camera().triggerMode());
    EXPECT_EQ(1, intParam("TVXCAM_TRIGGER_MODE"));
    EXPECT_EQ(1, intParam("TRIGGER_MODE"));

    /* The camera knows modes 0 to 2 only. */
    clearCaptures();
    EXPECT_EQ(tvxsim::ErrOutOfRange, static_cast<DWORD>(write("TVXCAM_TRIGGER_MODE", 7)));
    EXPECT_EQ(1, tvxsim::camera().triggerMode());
    EXPECT_EQ(1, intParam("TVXCAM_TRIGGER_MODE"));
    EXPECT_EQ(1, intParam("TRIGGER_MODE"));
    EXPECT_TRUE(logLines().empty());

    /* Neither read nor set answers: the mode last published stays. */
    tvxsim::failCall("TVX_GetTriggerMode", tvxsim::ErrNoCamera);
    tvxsim::failCall("TVX_SetTriggerMode", tvxsim::ErrNoCamera);
    EXPECT_EQ(tvxsim::ErrNoCamera, static_cast<DWORD>(write("TVXCAM_TRIGGER_MODE", 2)));
    EXPECT_EQ(1, intParam("TVXCAM_TRIGGER_MODE"));
    EXPECT_EQ(1, intParam("TRIGGER_MODE"));
}

TEST_F(GeometryTest, TriggerModeIsCutTo16BitsAndPublishedAsTheCameraHasIt) {
    ASSERT_EQ(asynSuccess, write("TVXCAM_TRIGGER_MODE", 0x10002));
    EXPECT_EQ(2, tvxsim::camera().triggerMode());
    EXPECT_EQ(2, intParam("TVXCAM_TRIGGER_MODE"));
    EXPECT_EQ(2, intParam("TRIGGER_MODE"));
}

TEST_F(GeometryTest, TimestampSettersAlwaysSendMode3) {
    for (auto setter :
         {&drivertest::TestDriver::setTimestampMode, &drivertest::TestDriver::setPixelRate,
          &drivertest::TestDriver::setPixelRateValue}) {
        tvxsim::clearCallLog();
        EXPECT_EQ(asynSuccess, (driver().*setter)(0));
        EXPECT_EQ(1u, tvxsim::countCalls("TVX_SetTimestampMode"));
        EXPECT_EQ(3, tvxsim::camera().timestampMode());
    }
    tvxsim::failCall("TVX_SetTimestampMode", tvxsim::ErrNoCamera);
    EXPECT_EQ(tvxsim::ErrNoCamera, static_cast<DWORD>(driver().setPixelRate(1)));
    EXPECT_TRUE(hasTrace("TVX_SetTimestampMode() Error 0x80000102"));

    tvxsim::clearCallLog();
    EXPECT_EQ(asynSuccess, driver().setExposureMode(1));
    EXPECT_EQ(asynSuccess, driver().setFrameMode(1));
    EXPECT_EQ(asynSuccess, driver().setSyncMode(1));
    EXPECT_EQ(0u, tvxsim::countCalls("TVX_SetTimestampMode"));
}

}  // namespace
