/*
 * Arms failures on simulated camera and grabber calls by name and checks which later calls return
 * the armed code. The fixture leaves picture 1 in the ring, so the calls under test succeed until
 * a fault is armed on them. A fault lasts for one call by default, for a given number of calls, or
 * with -1 until it is cleared. A failed call must leave camera and board as they were. The log
 * test then checks that calls are listed in the order made, failed ones included.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "simRig.h"

namespace {

// The top bit is set, so the code turns negative as an int; comparisons with int results therefore
// cast it first.
constexpr DWORD Fault = 0xA0001234;

class FaultTest : public SimRig {
  protected:
    void SetUp() override {
        // The base set-up opens both devices and allocates the ring, without which the start below
        // would be refused.
        SimRig::SetUp();
        /* One picture: it stays intact in the ring for the calls on it. */
        start(1);
        ASSERT_TRUE(tvxsim::board().waitForPicture(1, 30));
    }
};

// The name is the key the fault is armed under and must match the operation that call runs.
// Results are DWORD so that int grabber codes and camera codes compare alike.
struct Operation {
    const char* name;
    std::function<DWORD(FaultTest&)> call;
};

const std::vector<Operation>& operations() {
    // Built once and shared by the tests, so the lambdas capture nothing and get the current
    // fixture as an argument.
    static const std::vector<Operation> list = {
        {"TVX_GetTemperature",
         [](FaultTest& t) {
             SHORT s = 0;
             return t.cam.TVX_GetTemperature(&s, &s, &s);
         }},
        {"Check_DMA_Length",
         [](FaultTest& t) { return static_cast<DWORD>(t.grabber.Check_DMA_Length(1)); }},
        {"Grb_getParameterEx",
         [](FaultTest& t) {
             size_t length = 1;
             return static_cast<DWORD>(
                 Grb_getParameterEx(t.grabber.handle(), 5210, &length, 0, t.grabber.memory(0), 1));
         }},
    };
    return list;
}

TEST_F(FaultTest, FailsOnceNTimesOrUntilCleared) {
    for (const Operation& op : operations()) {
        // Proves the call works unarmed, so that a later error can only come from the fault.
        ASSERT_EQ(0u, op.call(*this)) << op.name;

        tvxsim::failCall(op.name, Fault);
        EXPECT_EQ(Fault, op.call(*this)) << op.name << " once";
        EXPECT_EQ(0u, op.call(*this)) << op.name << " after once";

        // Calls 0, 1 and 2 use up the count; the fourth call must succeed without any clearing.
        tvxsim::failCall(op.name, Fault, 3);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(Fault, op.call(*this)) << op.name << " call " << i << " of 3";
        }
        EXPECT_EQ(0u, op.call(*this)) << op.name << " after 3";

        tvxsim::failCall(op.name, Fault, -1);
        for (int i = 0; i < 10; ++i) {
            EXPECT_EQ(Fault, op.call(*this)) << op.name << " until cleared, call " << i;
        }
        tvxsim::clearFault(op.name);
        EXPECT_EQ(0u, op.call(*this)) << op.name << " after clearing";
    }
}

TEST_F(FaultTest, ClearFaultsDisarmsEverythingAndOtherCallsAreUntouched) {
    for (const Operation& op : operations()) {
        tvxsim::failCall(op.name, Fault, -1);
    }
    // This query has no fault armed, so it must succeed while the listed operations are all
    // failing.
    WORD recording = 0;
    EXPECT_EQ(0u, cam.TVX_GetRecordingState(&recording));
    tvxsim::clearFaults();
    for (const Operation& op : operations()) {
        EXPECT_EQ(0u, op.call(*this)) << op.name;
    }
}

TEST_F(FaultTest, AFailedCallHasNoEffect) {
    const tvxsim::DelayExposure before = tvxsim::camera().delayExposure();
    tvxsim::failCall("TVX_SetDelayExposure", Fault);
    EXPECT_EQ(Fault, cam.TVX_SetDelayExposure(0, 20000));
    EXPECT_EQ(before.exposure, tvxsim::camera().delayExposure().exposure);

    tvxsim::failCall("Stop_Aquire", Fault);
    EXPECT_EQ(static_cast<int>(Fault), grabber.Stop_Aquire());
    // The one picture asked for has already arrived, yet the board still counts as acquiring, so a
    // stop that took effect would show here.
    EXPECT_TRUE(tvxsim::board().isAcquiring());
}

TEST_F(FaultTest, RuntimeWaitFailureKeepsItsCodeForGrbError) {
    tvxsim::failCall("Grb_getLastPicNumberBlockingEx", Fault);
    // The wait returns a picture number, so it can only signal failure with -1; the actual code
    // has to be fetched through Grb_Error.
    EXPECT_EQ(-1, Grb_getLastPicNumberBlockingEx(grabber.handle(), 1, 0, 1000, grabber.memory(0)));
    EXPECT_EQ(static_cast<int>(Fault), Grb_Error(grabber.handle()));

    tvxsim::failCall("Grb_Error", 0x55);
    EXPECT_EQ(0x55, Grb_Error(grabber.handle()));
}

TEST(FaultSwitch, RefusesNamesThatAreNoSdkOperation) {
    tvxsim::ResetGuard sim;
    // The name is misspelt on purpose: a typo must throw instead of arming a fault that no call
    // would ever meet.
    EXPECT_THROW(tvxsim::failCall("TVX_GetTemprature", Fault), std::invalid_argument);
}

TEST(CallLog, RecordsOperationsWithTheirValueArgumentsInOrder) {
    tvxsim::ResetGuard sim;
    CTvx_cl_com cam;
    ASSERT_EQ(0u, cam.Open_Cam(0));
    // Drops the entry of Open_Cam, so that log[0] is the first call made below.
    tvxsim::clearCallLog();
    tvxsim::failCall("TVX_SetTriggerMode", Fault);
    EXPECT_EQ(0u, cam.TVX_SetTimebase(1, 2));
    EXPECT_EQ(0u, cam.TVX_SetDelayExposure(5, 2000));
    EXPECT_EQ(Fault, cam.TVX_SetTriggerMode(1));
    WORD mode = 0;
    EXPECT_EQ(0u, cam.TVX_GetTriggerMode(&mode));

    const std::vector<tvxsim::Call> log = tvxsim::callLog();
    ASSERT_EQ(4u, log.size());
    EXPECT_EQ("TVX_SetTimebase", log[0].operation);
    EXPECT_EQ((std::vector<long long>{1, 2}), log[0].args);
    EXPECT_EQ("TVX_SetDelayExposure", log[1].operation);
    EXPECT_EQ((std::vector<long long>{5, 2000}), log[1].args);
    EXPECT_EQ("TVX_SetTriggerMode", log[2].operation) << "failed calls are logged too";
    EXPECT_EQ("TVX_GetTriggerMode", log[3].operation);
    // The pointer passed to the getter is not recorded, only arguments passed by value.
    EXPECT_TRUE(log[3].args.empty());
    EXPECT_EQ(1u, tvxsim::countCalls("TVX_SetTimebase"));

    tvxsim::setCallLogEnabled(false);
    EXPECT_EQ(0u, cam.TVX_GetTriggerMode(&mode));
    // Switching the log off keeps the four entries already there and merely adds no fifth.
    EXPECT_EQ(4u, tvxsim::callLog().size());
    tvxsim::clearCallLog();
    EXPECT_TRUE(tvxsim::callLog().empty());
}

}  // namespace
