/* The simulator's IOC shell commands change the rigs as the test controls do, say so in one
   line, and with a bad argument print their usage and change nothing. */

#include <gtest/gtest.h>

#include <string>

#include "epicsExport.h"
#include "iocsh.h"
#include "simRig.h"

extern "C" {
extern REGISTRAR pvar_func_tvxSimRegister;
}

namespace {

constexpr DWORD Fault = 0x80000102;

class SimShellTest : public SimRig {
  protected:
    static void SetUpTestSuite() { pvar_func_tvxSimRegister(); }

    std::string run(const std::string& command) {
        testing::internal::CaptureStdout();
        iocshCmd(command.c_str());
        return testing::internal::GetCapturedStdout();
    }

    DWORD temperatureCall() {
        SHORT s = 0;
        return cam.TVX_GetTemperature(&s, &s, &s);
    }
};

TEST_F(SimShellTest, CommandsChangeTheRigs) {
    EXPECT_EQ("tvxSimUnplug: the camera on channel 0 is unplugged\n", run("tvxSimUnplug 0"));
    EXPECT_FALSE(tvxsim::camera(0).isPlugged());
    EXPECT_EQ(tvxsim::ErrNoCamera, temperatureCall());
    EXPECT_EQ("tvxSimPlug: the camera on channel 0 is plugged in\n", run("tvxSimPlug(0)"));
    EXPECT_EQ(0u, temperatureCall());

    /* A power cycle brings the camera back with its power-on settings. */
    ASSERT_EQ(0u, cam.TVX_SetTriggerMode(2));
    run("tvxSimUnplug 0");
    EXPECT_EQ("tvxSimPowerCycle: the camera on channel 0 is on again, with its power-on settings\n",
              run("tvxSimPowerCycle 0"));
    EXPECT_TRUE(tvxsim::camera(0).isPlugged());
    EXPECT_EQ(0, tvxsim::camera(0).triggerMode());

    EXPECT_EQ("tvxSimStallDma: the DMA of board 3 is stalled\n", run("tvxSimStallDma 3 1"));
    EXPECT_TRUE(tvxsim::board(3).isDmaStalled());
    EXPECT_EQ("tvxSimStallDma: the DMA of board 3 runs again\n", run("tvxSimStallDma 3 0"));
    EXPECT_FALSE(tvxsim::board(3).isDmaStalled());

    EXPECT_EQ("tvxSimFail: the next 2 calls of TVX_GetTemperature fail with 0x80000102\n",
              run("tvxSimFail TVX_GetTemperature 0x80000102 2"));
    EXPECT_EQ(Fault, temperatureCall());
    EXPECT_EQ(Fault, temperatureCall());
    EXPECT_EQ(0u, temperatureCall());
    EXPECT_EQ("tvxSimFail: the next call of TVX_GetTemperature fails with 0x80000102\n",
              run("tvxSimFail TVX_GetTemperature 0x80000102"));
    EXPECT_EQ(Fault, temperatureCall());
    EXPECT_EQ(0u, temperatureCall());
    EXPECT_EQ(
        "tvxSimFail: every call of TVX_GetTemperature fails with 0x80000102 until "
        "tvxSimClearFaults\n",
        run("tvxSimFail TVX_GetTemperature 0x80000102 -1"));
    for (int call = 0; call < 5; ++call) {
        EXPECT_EQ(Fault, temperatureCall());
    }
    EXPECT_EQ("tvxSimClearFaults: TVX_GetTemperature fails no more\n",
              run("tvxSimClearFaults TVX_GetTemperature"));
    EXPECT_EQ(0u, temperatureCall());
    run("tvxSimFail TVX_GetTemperature 0x80000102 -1");
    EXPECT_EQ("tvxSimClearFaults: no SDK call fails any more\n", run("tvxSimClearFaults"));
    EXPECT_EQ(0u, temperatureCall());

    ASSERT_EQ(0u, cam.TVX_SetDelayExposure(0, 1000));
    EXPECT_EQ("tvxSimReadoutTime: the camera on channel 0 reads out in 0.25 s\n",
              run("tvxSimReadoutTime 0 0.25"));
    EXPECT_EQ(250000000u, tvxsim::camera(0).framePeriodNs());
}

TEST_F(SimShellTest, BadArgumentsPrintTheUsageAndChangeNothing) {
    const uint64_t period = tvxsim::camera(0).framePeriodNs();
    const char* const commands[] = {
        "tvxSimUnplug 16",
        "tvxSimUnplug -1",
        "tvxSimPlug 99",
        "tvxSimPowerCycle 16",
        "tvxSimStallDma 0 2",
        "tvxSimStallDma 16 1",
        "tvxSimFail TVX_GetTemperature 0 1",
        "tvxSimFail TVX_GetTemperature 0x80000102 -2",
        "tvxSimFail",
        "tvxSimFail TVX_NoSuchCall 0x80000102 1",
        "tvxSimClearFaults TVX_NoSuchCall",
        "tvxSimReadoutTime 0 0",
        "tvxSimReadoutTime 0 10.5",
        "tvxSimReadoutTime 16 0.1",
    };
    for (const char* command : commands) {
        const std::string output = run(command);
        const std::string name = std::string(command).substr(0, std::string(command).find(' '));
        EXPECT_NE(std::string::npos, output.find("Usage: " + name + "(")) << command;
        EXPECT_EQ(std::string::npos, output.find(name + ": the")) << command;
    }
    EXPECT_TRUE(tvxsim::camera(0).isPlugged());
    EXPECT_FALSE(tvxsim::board(0).isDmaStalled());
    EXPECT_EQ(0u, temperatureCall());
    EXPECT_EQ(period, tvxsim::camera(0).framePeriodNs());
}

}  // namespace
