/* Binning, region offset, image count, trigger mode and the timestamp-mode setters. */

#include "driverFixture.h"

namespace {

using drivertest::StartedDriverTest;

class GeometryTest : public StartedDriverTest {};

// One write and what must remain of it. A null reason stands for a write that leaves neither a
// warning nor an error message, even if the stored value differs from the written one.
struct StoreCase {
    const char* drvInfo;
    epicsInt32 written;
    epicsInt32 stored;
    asynStatus status;
    /* The reason of a correction, in the log and the client's error message. */
    const char* reason;
};

TEST_F(GeometryTest, WritesAreCorrectedIntoTheirRange) {
    const epicsInt32 width = static_cast<epicsInt32>(driver()._maxSizeX);
    const epicsInt32 height = static_cast<epicsInt32>(driver()._maxSizeY);
    ASSERT_EQ(2560, width);
    ASSERT_EQ(2160, height);
    // Offsets count from zero, so their limit is the size less one. A corrected bin or offset is
    // stored and yet answered with asynError, which tells the client that its value was not taken.
    // NIMAGES differs: -3 becomes 0 with success and no warning.
    const StoreCase cases[] = {
        {"BIN_X", 0, 1, asynError, "ADBinX 0 is below 1; 1 is stored."},
        {"BIN_X", -7, 1, asynError, "ADBinX -7 is below 1; 1 is stored."},
        {"BIN_X", 4, 4, asynSuccess, nullptr},
        {"BIN_X", 1000, 1000, asynSuccess, nullptr},
        {"BIN_Y", 0, 1, asynError, "ADBinY 0 is below 1; 1 is stored."},
        {"BIN_Y", 16, 16, asynSuccess, nullptr},
        {"MIN_X", width, width - 1, asynError,
         "ADMinX 2560 is beyond the sensor's last pixel, 2559; 2559 is stored."},
        {"MIN_X", INT32_MAX, width - 1, asynError,
         "ADMinX 2147483647 is beyond the sensor's last pixel, 2559; 2559 is stored."},
        {"MIN_X", -1, 0, asynError, "ADMinX -1 is below 0; 0 is stored."},
        {"MIN_X", width - 1, width - 1, asynSuccess, nullptr},
        {"MIN_X", 0, 0, asynSuccess, nullptr},
        {"MIN_Y", height, height - 1, asynError,
         "ADMinY 2160 is beyond the sensor's last pixel, 2159; 2159 is stored."},
        {"MIN_Y", -1, 0, asynError, "ADMinY -1 is below 0; 0 is stored."},
        {"MIN_Y", height - 1, height - 1, asynSuccess, nullptr},
        {"NIMAGES", -3, 0, asynSuccess, nullptr},
        {"NIMAGES", 5, 5, asynSuccess, nullptr},
    };
    tvxsim::clearCallLog();
    for (const StoreCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.drvInfo << " = " << c.written);
        clearCaptures();
        EXPECT_EQ(c.status, write(c.drvInfo, c.written));
        // A null reason is turned into an empty string, since a null pointer can't be compared
        // with a std::string.
        EXPECT_EQ(c.reason != nullptr ? c.reason : "", asynTest::lastErrorMessage());
        EXPECT_EQ(c.stored, intParam(c.drvInfo));
        EXPECT_EQ(c.reason != nullptr ? 1 : 0, countLog("TalvixGS [WRN]"));
    }
    // The two reads let through are those the monitoring thread may send at any time. The geometry
    // writes themselves must not reach the camera.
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

    /* The framework's trigger mode takes the same road. */
    ASSERT_EQ(asynSuccess, write("TRIGGER_MODE", 2));
    EXPECT_EQ(2, tvxsim::camera().triggerMode());
    EXPECT_EQ(2, intParam("TVXCAM_TRIGGER_MODE"));
    EXPECT_EQ(2, intParam("TRIGGER_MODE"));
    // Back to mode 1, which no refused row writes, so a refused value that got through would show
    // in the checks below.
    ASSERT_EQ(asynSuccess, write("TVXCAM_TRIGGER_MODE", 1));

    // The low 16 bits of 65538 are 2, a mode the camera knows, so the range has to be checked
    // before the value is narrowed. The row with the failing calls stands last, so its failures
    // can't reach another row.
    const struct {
        const char* drvInfo;
        epicsInt32 value;
        /* Neither read nor set answers. */
        bool cameraGone;
        const char* reason;
    } refused[] = {
        /* The camera knows modes 0 to 2 only. */
        {"TVXCAM_TRIGGER_MODE", 7, false, "Unable to set TVX_SetTriggerMode(7). Error: 0x80000104"},
        {"TRIGGER_MODE", 3, false, "Unable to set TVX_SetTriggerMode(3). Error: 0x80000104"},
        /* Not a 16-bit code: nothing is sent. */
        {"TVXCAM_TRIGGER_MODE", 0x10002, false, "Trigger mode 65538 is not a 16-bit mode code."},
        {"TRIGGER_MODE", -1, false, "Trigger mode -1 is not a 16-bit mode code."},
        /* The mode last published stays. */
        {"TVXCAM_TRIGGER_MODE", 2, true, "Unable to set TVX_SetTriggerMode(2). Error: 0x80000102"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(testing::Message() << c.drvInfo << " = " << c.value);
        if (c.cameraGone) {
            tvxsim::failCall("TVX_GetTriggerMode", tvxsim::ErrNoCamera);
            tvxsim::failCall("TVX_SetTriggerMode", tvxsim::ErrNoCamera);
        }
        clearCaptures();
        EXPECT_EQ(asynError, write(c.drvInfo, c.value));
        EXPECT_EQ(c.reason, asynTest::lastErrorMessage());
        EXPECT_EQ(1, countLog(c.reason));
        // Both published parameters have to agree with the camera after a refusal, whichever of
        // the two was written.
        EXPECT_EQ(1, tvxsim::camera().triggerMode());
        EXPECT_EQ(1, intParam("TVXCAM_TRIGGER_MODE"));
        EXPECT_EQ(1, intParam("TRIGGER_MODE"));
    }
}

TEST_F(GeometryTest, PixelRateSettersAlwaysSendTimestampMode3) {
    // Both setters have the same signature, so one loop calls them through a member pointer. The
    // log is emptied in each round, which makes the count of 1 belong to that setter alone.
    for (auto setter :
         {&drivertest::TestDriver::setPixelRate, &drivertest::TestDriver::setPixelRateValue}) {
        tvxsim::clearCallLog();
        EXPECT_EQ(asynSuccess, (driver().*setter)(0));
        EXPECT_EQ(1u, tvxsim::countCalls("TVX_SetTimestampMode"));
        EXPECT_EQ(3, tvxsim::camera().timestampMode());
    }
    // The pixel rate setter has to pass on a failure of the timestamp call it makes besides its
    // own work.
    tvxsim::failCall("TVX_SetTimestampMode", tvxsim::ErrNoCamera);
    EXPECT_EQ(asynError, driver().setPixelRate(1));
    EXPECT_TRUE(hasTrace("TVX_SetTimestampMode() Error 0x80000102"));
    // The other mode setters must leave the timestamp mode alone, or they would overwrite one that
    // a client has chosen.
    tvxsim::clearCallLog();
    EXPECT_EQ(asynSuccess, driver().setExposureMode(1));
    EXPECT_EQ(asynSuccess, driver().setFrameMode(1));
    EXPECT_EQ(asynSuccess, driver().setSyncMode(1));
    EXPECT_EQ(0u, tvxsim::countCalls("TVX_SetTimestampMode"));
}

TEST_F(GeometryTest, TimestampModeIsTheCamerasAndAWriteSetsIt) {
    EXPECT_EQ(tvxsim::camera().timestampMode(), intParam("TVXCAM_TIMESTAMP_MODE"));
    EXPECT_EQ(asynSuccess, write("TVXCAM_TIMESTAMP_MODE", 2));
    EXPECT_EQ(2, tvxsim::camera().timestampMode());
    EXPECT_EQ(2, intParam("TVXCAM_TIMESTAMP_MODE"));
    /* The camera refuses a mode it does not have and keeps its own. */
    const struct {
        epicsInt32 value;
        // The reasons are searched for as parts of the message, because the first one stops before
        // the error code. 65536 would become 0 if it were cut to 16 bits, so it must be refused by
        // its full value.
        const char* reason;
    } refused[] = {{4, "Unable to set TVX_SetTimestampMode(4). Error: 0x"},
                   {-1, "Timestamp mode -1 is not a 16-bit mode code."},
                   {65536, "Timestamp mode 65536 is not a 16-bit mode code."}};
    for (const auto& c : refused) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(asynError, write("TVXCAM_TIMESTAMP_MODE", c.value));
        EXPECT_NE(std::string::npos, asynTest::lastErrorMessage().find(c.reason));
        EXPECT_EQ(2, tvxsim::camera().timestampMode());
        EXPECT_EQ(2, intParam("TVXCAM_TIMESTAMP_MODE"));
    }
    /* A start shows the mode the camera has then. */
    ASSERT_EQ(0u, driver()._camera.TVX_SetTimestampMode(1));
    // armCamera is called directly and not through a client's write, so the test takes the
    // driver's lock itself.
    driver().lock();
    driver().armCamera();
    driver().unlock();
    EXPECT_EQ(1, intParam("TVXCAM_TIMESTAMP_MODE"));
}

}  // namespace
