/* The driver's part of asynReport: what a person debugging the camera reads first. */

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "adLockKeeper.h"
#include "asynShellCommands.h"
#include "driverFixture.h"
#include "tvxVersion.h"

namespace {

using drivertest::StartedDriverTest;

class ReportTest : public StartedDriverTest {
  protected:
    // The stream owns a growing buffer, and text and size are settled once fclose has flushed it,
    // so the close has to come before the string is built. The buffer is malloc memory that the
    // caller must free, which is why it is copied into a string first.
    std::string report(int details) {
        char* text = nullptr;
        size_t size = 0;
        FILE* out = open_memstream(&text, &size);
        driver().report(out, details);
        fclose(out);
        std::string result(text, size);
        free(text);
        return result;
    }
};

TEST_F(ReportTest, SaysWhichCameraWhatItDoesAndWhatWentWrong) {
    // The whole report is compared as one string, so the simulated temperatures must stand still
    // at -10, 35 and 25 C.
    tvxsim::camera(0).setTemperatureDrift(false);
    const std::string idle = report(0);
    const std::string expected = std::string("Talvix GS driver ") + TVX_DRIVER_VERSION + ", port " +
                                 portName() +
                                 "\n"
                                 "  Camera: Talvix GS cooled CMOS, Camera Link, serial 61034, "
                                 "firmware 2.04.13\n"
                                 "  State: idle, image mode single (1 images)\n"
                                 "  Frames: 0 delivered in the last acquisition, 0 lost, queue 0 "
                                 "of 20\n"
                                 "  Temperatures: sensor -10 C, camera 35 C, external 25 C\n"
                                 "  Last error: none\n"
                                 "Port: " +
                                 portName() + "\n";
    EXPECT_EQ(expected, idle);

    // Details of 1 are searched piece by piece, because the parameter listing that follows is too
    // long and changeable for an exact comparison.
    const std::string detailed = report(1);
    EXPECT_NE(std::string::npos,
              detailed.find("  Sensor 2560 x 2160; region 0, 0, 2560 x 2160, binning 1 x 1"))
        << detailed;
    EXPECT_NE(std::string::npos, detailed.find("  No frame processed yet\n")) << detailed;
    EXPECT_NE(std::string::npos, detailed.find("name=TVXCAM_EXPOSURE, value=")) << detailed;

    /* Frames the driver could not publish are lost too, as TVXCAM_NUM_LOST_IMAGES counts them. */
    driver().lock();
    driver()._imagesLost = 2;
    driver().unlock();
    EXPECT_NE(std::string::npos, report(0).find(" delivered in the last acquisition, 2 lost,"));

    driver().lock();
    {
        // The inner block destroys cb before the unlock below, so the work of its destructor is
        // done while the driver is still locked.
        ad::ParametersCallbackCaller cb(&driver(), 0);
        // setErrorState takes a printf format, so the ready text goes in as an argument of "%s"
        // and no character of it can be read as a conversion.
        driver().setErrorState("%s", "Can't read camera status. Probably camera is not connected.");
    }
    driver().unlock();
    const std::string failed = report(0);
    EXPECT_NE(std::string::npos, failed.find("  State: error,")) << failed;
    EXPECT_NE(
        std::string::npos,
        failed.find("  Last error: Can't read camera status. Probably camera is not connected.\n"))
        << failed;
}

TEST_F(ReportTest, AsynReportOfThePortIncludesIt) {
    testing::internal::CaptureStdout();
    asynReport(0, portName().c_str());
    const std::string output = testing::internal::GetCapturedStdout();
    // A position of 0, rather than merely not npos, demands that the output begins with the port
    // line and that the driver's own report follows it directly.
    EXPECT_EQ(0u, output.find(portName() + " multiDevice:No canBlock:Yes autoConnect:Yes\n"
                                           "Talvix GS driver "))
        << output;
}

}  // namespace
