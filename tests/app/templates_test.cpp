/* talvixGS.template as the real record support reads it: every named state of its mbbo and mbbi
   records has its value (without one, the real records send every choice to the driver as 0 and
   show any other value as "Illegal Value"), and temperatures, times, rates and frame counts
   carry their units. */

#include <stdlib.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "dbLayer.h"
#include "dbLayerTest.h"
#include "devAsynSupport.h"

namespace {

// The path comes from __FILE__, not from the working directory, so the templates are found two
// levels above this source, from tests/app up to the tree's top. If the compiler was given a
// relative source path, the result is relative too and depends on where the test runs.
const std::filesystem::path top = std::filesystem::path(__FILE__).parent_path() / ".." / "..";
// This array and stateValues are parallel: the index is the state number, 0 to 15, in both. Index
// 10, for example, pairs TEST with TEVL. An entry moved in one array alone would check a name
// against another state's value.
const char* const stateNames[] = {"ZRST", "ONST", "TWST", "THST", "FRST", "FVST", "SXST", "SVST",
                                  "EIST", "NIST", "TEST", "ELST", "TVST", "TTST", "FTST", "FFST"};
const char* const stateValues[] = {"ZRVL", "ONVL", "TWVL", "THVL", "FRVL", "FVVL", "SXVL", "SVVL",
                                   "EIVL", "NIVL", "TEVL", "ELVL", "TVVL", "TTVL", "FTVL", "FFVL"};

/* talvixGS.template loaded with P=T: R=cam1:, and nothing else. */
class CameraTemplate : public ::testing::Test {
  protected:
    void SetUp() override {
        devAsynRegister();
        const std::string path =
            (top / "Db").string() + ":" + (top / "platform" / "areaDetector" / "Db").string();
        // The search path must be set before the load below, which needs it to resolve files the
        // template includes. The last argument, 1, replaces a value inherited from the
        // environment.
        setenv("EPICS_DB_INCLUDE_PATH", path.c_str(), 1);
        ASSERT_EQ(0,
                  dbLoadRecords((top / "Db" / "talvixGS.template").c_str(), "P=T:,R=cam1:,PORT=T"));
    }

    void TearDown() override { dbTest::reset(); }

    // A failed lookup is reported but doesn't end the test, so one run can list several bad
    // fields.
    std::string field(const std::string& record, const std::string& name) {
        std::string text;
        EXPECT_TRUE(dbTest::getValue(record + "." + name, &text)) << record << "." << name;
        return text;
    }
};

TEST_F(CameraTemplate, EveryNamedStateHasItsValue) {
    int states = 0;
    for (const auto& record : dbTest::records()) {
        if (record.second.type != "mbbo" && record.second.type != "mbbi") {
            continue;
        }
        for (int state = 0; state < 16; ++state) {
            // The check runs one way: a state without a name is skipped, even if it has a value. A
            // value of "0" is text and so counts as present.
            if (!field(record.first, stateNames[state]).empty()) {
                ++states;
                EXPECT_FALSE(field(record.first, stateValues[state]).empty())
                    << record.first << " names state " << state << " without "
                    << stateValues[state];
            }
        }
    }
    // Without this minimum the loop would pass with nothing checked, for instance if no mbbo or
    // mbbi record had been loaded.
    EXPECT_GT(states, 30) << "the camera's and the standard mbbo and mbbi records";
}

TEST_F(CameraTemplate, TemperaturesTimesRatesAndFrameCountsHaveUnits) {
    const struct {
        const char* record;
        const char* egu;
    } cases[] = {
        {"TvxCameraTemperature_RBV", "C"},
        {"TvxExternalTemperature_RBV", "C"},
        {"TvxMinCoolSet_RBV", "C"},
        {"TvxMaxCoolSet_RBV", "C"},
        {"TvxDefaultCoolSet_RBV", "C"},
        {"TvxMinExposure_RBV", "ns"},
        {"TvxMaxExposure_RBV", "ns"},
        {"TvxMinExposureStep_RBV", "ns"},
        {"TvxMinDelay_RBV", "ns"},
        {"TvxMaxDelay_RBV", "ns"},
        {"TvxMinDelayStep_RBV", "ns"},
        {"TvxMinImageProcessTime_RBV", "us"},
        {"TvxMaxImageProcessTime_RBV", "us"},
        {"TvxMinNDCallbackTime_RBV", "us"},
        {"TvxMaxNDCallbackTime_RBV", "us"},
        {"TvxPixelRateValue_RBV", "Hz"},
        {"TvxMaxInternalBuffer", "frames"},
        {"TvxMaxInternalBuffer_RBV", "frames"},
        {"TvxNumLostImages_RBV", "frames"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.egu, field(std::string("T:cam1:") + c.record, "EGU")) << c.record;
    }
}

}  // namespace
