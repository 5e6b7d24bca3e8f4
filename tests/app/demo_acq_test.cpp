/*
 * Drives a simulated camera through its EPICS records inside the test process and checks what the
 * records show against what the driver and the simulator hold. A fixture builds a fresh IOC for
 * each test: it registers the drivers, creates the port, loads templates by iocsh command and runs
 * iocInit, and takes it all down afterwards. Tests write with dbpf or with a put that reports
 * completion, then wait on read-back records, because the driver publishes its results
 * asynchronously. Error text from the record layer is gathered alongside. One test restarts the
 * IOC halfway to replay saved settings, and the last runs the real start-up script in a temporary
 * directory.
 */
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "asynPortDriver.h"
#include "dbLayer.h"
#include "dbLayerTest.h"
#include "devAsynSupport.h"
#include "epicsExport.h"
#include "errlog.h"
#include "initHooks.h"
#include "iocsh.h"
#include "tvxSim.h"

extern "C" {
// Variables, not functions: epicsExportRegistrar puts a pointer to each registrar in a C-linkage
// variable named pvar_func_ plus the registrar's name. The extern "C" block and the exact spelling
// are what let the linker find them.
extern REGISTRAR pvar_func_TalvixGSRegister;
extern REGISTRAR pvar_func_NDFileTIFFRegister;
extern REGISTRAR pvar_func_NDStdArraysRegister;
}

namespace {

// Upper limit handed to each single wait, so a test with many waits can take longer than this in
// total.
const double timeout = 30.0;
// Two levels up from tests/app is the root of the source tree, which holds Db and iocBoot. It
// comes from the path of this source file, not from the directory the test is started in.
const std::filesystem::path top = std::filesystem::path(__FILE__).parent_path() / ".." / "..";

/* Collects the record layer's error messages. */
class RecordLayerErrors {
  public:
    // Removal matches both the function and the pointer, so the destructor has to pass the same
    // pair as here. The object must not move or be copied while it is registered, since errlog
    // keeps its address.
    RecordLayerErrors() { errlogAddListener(&RecordLayerErrors::listen, this); }
    ~RecordLayerErrors() { errlogRemoveListeners(&RecordLayerErrors::listen, this); }

    // Returns a copy made under the lock, so the caller can walk through it while further messages
    // arrive.
    std::vector<std::string> messages() {
        std::lock_guard<std::mutex> guard(mutex_);
        return messages_;
    }

  private:
    // Static because errlog calls a plain function and hands the object back as the first
    // argument. rfind with position 0 can match only at the start: "dbpf: failed" is kept, "failed
    // dbpf:" is not. None of the prefixes begins with another, so a message is stored once at
    // most.
    static void listen(void* self, const char* message) {
        const std::string text = message;
        for (const char* prefix : {"dbLoadRecords:", "iocInit:", "dbpf:", "dbgf:", "Usage:"}) {
            if (text.rfind(prefix, 0) == 0) {
                auto* errors = static_cast<RecordLayerErrors*>(self);
                std::lock_guard<std::mutex> guard(errors->mutex_);
                errors->messages_.push_back(text);
            }
        }
    }

    std::mutex mutex_;
    std::vector<std::string> messages_;
};

/* The IOC of talvixIoc in this process: the registrars run, the database include path set as
   talvixIoc sets it. Every port it creates is destroyed again after the records are gone. */
class DemoIocTest : public ::testing::Test {
  protected:
    // The registrars have to run before any test issues a command, since they make the drivers'
    // iocsh commands known. This is also called a second time within one test to act as a restart,
    // so it must not rely on being the first call in the process.
    void SetUp() override {
        tvxsim::reset();
        tvxsim::camera(0).setReadoutTime(tvxsim::UnhurriedReadoutNs);
        dbLayerRegister();
        devAsynRegister();
        for (REGISTRAR registrar : {pvar_func_TalvixGSRegister, pvar_func_NDFileTIFFRegister,
                                    pvar_func_NDStdArraysRegister}) {
            registrar();
        }
        // The tests load templates by bare file name, so dbLoadRecords needs both directories. The
        // last argument of setenv replaces a value inherited from the shell, which could otherwise
        // lead to other templates.
        const std::string includePath =
            (top / "Db").string() + ":" + (top / "platform/areaDetector/Db").string();
        setenv("EPICS_DB_INCLUDE_PATH", includePath.c_str(), 1);
    }

    void TearDown() override {
        dbTest::reset();
        // Plug-in ports come before the camera ports that feed them, so a plug-in is gone before
        // its source of arrays. A test creates only some of these ports; for a name that is not
        // found the pointer is null and the unique_ptr deletes nothing.
        for (const char* name : {"TIFF1", "Image1", "TVX1", "TVXT"}) {
            std::unique_ptr<asynPortDriver> port(
                static_cast<asynPortDriver*>(findAsynPortDriver(name)));
        }
        tvxsim::reset();
    }

    // Uses EXPECT because ASSERT can't be used in a function that returns a value. After a failed
    // read the test goes on with whatever text getValue left, and the record name is in the
    // failure message.
    std::string value(const std::string& pname) {
        std::string text;
        EXPECT_TRUE(dbTest::getValue(pname, &text)) << pname;
        return text;
    }

    /* One camera, port TVXT, with its records T:cam1:, and what the other lines of the start-up
       script before iocInit add. */
    void startCamera(const std::vector<std::string>& moreLines = {}) {
        ASSERT_EQ(0, iocshCmd("TalvixGSConfig(\"TVXT\", 0, 4, 0, 0)"));
        ASSERT_EQ(0, iocshCmd("dbLoadRecords(\"talvixGS.template\", \"P=T:,R=cam1:,PORT=TVXT\")"));
        for (const std::string& line : moreLines) {
            ASSERT_EQ(0, iocshCmd(line.c_str())) << line;
        }
        ASSERT_EQ(0, iocshCmd("iocInit()"));
        ASSERT_EQ(0, dbTest::unconnectedRecords());
    }

    /* The index of the state of an mbbo or mbbi that has the name. */
    std::string stateIndex(const std::string& record, const std::string& name) {
        const char* const fields[] = {"ZRST", "ONST", "TWST", "THST", "FRST",
                                      "FVST", "SXST", "SVST", "EIST", "NIST"};
        for (size_t state = 0; state < std::size(fields); ++state) {
            if (value(record + "." + fields[state]) == name) {
                return std::to_string(state);
            }
        }
        return "no state " + name;
    }

    // Checks only that the write was accepted. The driver's read-back may follow later, so callers
    // wait for it. Writes that the driver may refuse call dbpf directly instead, as their status
    // is not checked.
    void put(const std::string& pname, const std::string& text) {
        EXPECT_EQ(0, dbpf(pname.c_str(), text.c_str())) << pname << " " << text;
    }

    // A member of the fixture, so it listens from before SetUp until after TearDown and also
    // catches errors from loading and initialising.
    RecordLayerErrors errors_;
};

TEST_F(DemoIocTest, SingleImageThroughTheRecords) {
    ASSERT_EQ(0, iocshCmd("TalvixGSConfig(\"TVXT\", 0, 4, 0, 0)"));
    ASSERT_EQ(0, iocshCmd("dbLoadRecords(\"talvixGS.template\", \"P=T:,R=cam1:,PORT=TVXT\")"));
    ASSERT_EQ(0, iocshCmd("iocInit()"));
    EXPECT_EQ(0, dbTest::unconnectedRecords()) << "every drvInfo of the templates exists";
    EXPECT_EQ("0", value("T:cam1:DetectorState_RBV"));
    EXPECT_EQ("Talvix GS", value("T:cam1:Manufacturer_RBV"));
    /* No driver value: the record's own, as in a real IOC. */
    EXPECT_EQ("Unknown", value("T:cam1:SDKVersion_RBV"));

    ASSERT_EQ(0, iocshCmd("dbpf T:cam1:ImageMode Single"));
    ASSERT_EQ(0, iocshCmd("dbpf T:cam1:Acquire 1"));
    // The counter is waited for first: the detector state is already 0 before the start, so
    // waiting on that alone could succeed before a frame was taken.
    EXPECT_TRUE(dbTest::waitForValue("T:cam1:ArrayCounter_RBV", "1", timeout));
    EXPECT_TRUE(dbTest::waitForValue("T:cam1:DetectorState_RBV", "0", timeout));
    EXPECT_TRUE(dbTest::waitForValue("T:cam1:Acquire_RBV", "0", timeout));
    EXPECT_EQ("NO_ALARM", value("T:cam1:Acquire.SEVR"));
    // The text after << is evaluated only when the check fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(errors_.messages().empty()) << errors_.messages().front();
}

TEST_F(DemoIocTest, EveryChoiceOfTheMbboRecordsReachesTheDriver) {
    startCamera();
    const struct {
        const char* record;
        std::vector<const char*> choices;
    } cases[] = {
        {"TvxExposureTimebase", {"us", "ns", "ms"}},
        {"TvxDelayTimebase", {"ms", "ns", "us"}},
        {"TvxTriggerMode", {"Software", "External", "Auto"}},
        {"ImageMode", {"Single", "Continuous", "Multiple"}},
        {"DataType",
         {"Int8", "UInt8", "Int16", "Int32", "UInt32", "Int64", "UInt64", "Float32", "Float64",
          "UInt16"}},
    };
    for (const auto& c : cases) {
        const std::string record = std::string("T:cam1:") + c.record;
        // Neighbouring choices differ, so from the second put on the read-back has to change for
        // the wait to succeed.
        for (const char* choice : c.choices) {
            put(record, choice);
            // The index is looked up by name in the read-back record itself, so the test holds
            // even if the set point numbers its states differently.
            EXPECT_TRUE(
                dbTest::waitForValue(record + "_RBV", stateIndex(record + "_RBV", choice), timeout))
                << record << " " << choice;
            EXPECT_EQ("NO_ALARM", value(record + "_RBV.SEVR")) << record << " " << choice;
        }
    }
}

TEST_F(DemoIocTest, PutWithCompletionToAcquireCompletesWhenTheAcquisitionEnds) {
    startCamera();
    put("T:cam1:AcquireTime", "0.2");
    std::string error;
    const struct {
        const char* mode;
        const char* images;
    } counted[] = {{"Single", "1"}, {"Multiple", "3"}};
    for (const auto& c : counted) {
        put("T:cam1:ImageMode", c.mode);
        put("T:cam1:NumImages", c.images);
        auto completion = dbTest::startPut("T:cam1:Acquire", "1", &error);
        ASSERT_TRUE(completion) << error;
        EXPECT_TRUE(completion->wait(timeout)) << c.mode;
        // Read without waiting: once the put has completed, AcquireBusy must already be 0.
        EXPECT_EQ("0", value("T:cam1:AcquireBusy")) << c.mode;
        /* The other read-backs follow the driver's callbacks in their own order. */
        EXPECT_TRUE(dbTest::waitForValue("T:cam1:NumImagesCounter_RBV", c.images, timeout))
            << c.mode;
        EXPECT_TRUE(dbTest::waitForValue("T:cam1:DetectorState_RBV", "0", timeout)) << c.mode;
    }

    put("T:cam1:ImageMode", "Continuous");
    auto continuous = dbTest::startPut("T:cam1:Acquire", "1", &error);
    ASSERT_TRUE(continuous) << error;
    EXPECT_TRUE(dbTest::waitForValue("T:cam1:DetectorState_RBV", "1", timeout));
    // Asks for at least 2 rather than exactly 2, because the counter keeps running and could pass
    // a given value between two looks.
    EXPECT_TRUE(dbTest::waitFor(
        "T:cam1:NumImagesCounter_RBV", [](const std::string& n) { return std::stoi(n) >= 2; },
        timeout));
    EXPECT_FALSE(continuous->done()) << "a continuous acquisition runs until it is stopped";
    // This stop is what lets the pending put complete; the wait below would otherwise run into its
    // timeout.
    put("T:cam1:Acquire", "0");
    EXPECT_TRUE(continuous->wait(timeout));
    EXPECT_TRUE(dbTest::waitForValue("T:cam1:Acquire", "0", timeout));
}

TEST_F(DemoIocTest, SetPointsShowTheSettingsInForce) {
    startCamera();
    put("T:cam1:AcquireTime", "0.5");
    // 0.5 s shows as 500 with the timebase in ms. Changing the timebase to us below keeps the
    // number 500, so the exposure becomes 500 us and AcquireTime must follow to 0.0005 s.
    EXPECT_TRUE(dbTest::waitForValue("T:cam1:TvxExposure", "500", timeout));
    EXPECT_EQ(stateIndex("T:cam1:TvxExposureTimebase", "ms"), value("T:cam1:TvxExposureTimebase"));
    put("T:cam1:TvxExposureTimebase", "us");
    EXPECT_TRUE(dbTest::waitForValue("T:cam1:AcquireTime", "0.0005", timeout));
    put("T:cam1:TriggerMode", "External");
    EXPECT_TRUE(dbTest::waitForValue("T:cam1:TvxTriggerMode",
                                     stateIndex("T:cam1:TvxTriggerMode", "External"), timeout));
    put("T:cam1:TvxTriggerMode", "Software");
    EXPECT_TRUE(dbTest::waitForValue("T:cam1:TriggerMode",
                                     stateIndex("T:cam1:TriggerMode", "Software"), timeout));
    /* Corrected and refused values: the record shows what the driver keeps. */
    dbpf("T:cam1:BinX", "0");
    EXPECT_TRUE(dbTest::waitForValue("T:cam1:BinX", "1", timeout));
    /* As in the real IOC, the read-back that follows the refusal clears its alarm. */
    EXPECT_TRUE(dbTest::waitForValue("T:cam1:BinX.SEVR", "NO_ALARM", timeout));
    dbpf("T:cam1:ColorMode", "RGB1");
    EXPECT_TRUE(dbTest::waitForValue("T:cam1:ColorMode", "0", timeout));
    dbpf("T:cam1:TvxTrigger", "Trigger");
    EXPECT_TRUE(dbTest::waitForValue("T:cam1:TvxTrigger", "0", timeout));
    EXPECT_TRUE(dbTest::waitForValue("T:cam1:TvxTrigger_RBV", "0", timeout));
}

/* The settings records with their values, as autosave saves them: every record whose VAL is
   to be saved. */
std::vector<std::pair<std::string, std::string>> savedSettings;

// iocInit calls the hook at many stages, and the values go in at just this one, when the records
// have been initialised and can take them.
void restoreSavedSettings(initHookState state) {
    if (state != initHookAfterInitDatabase) {
        return;
    }
    /* The order of the saved file does not matter: last first. */
    for (auto it = savedSettings.rbegin(); it != savedSettings.rend(); ++it) {
        std::string error;
        EXPECT_TRUE(dbTest::restoreValue(it->first, it->second, &error)) << error;
    }
}

TEST_F(DemoIocTest, SavedSettingsComeBackAfterARestart) {
    startCamera();
    /* 3 ms in ns: AcquireTime alone would give 3 in ms, and 3000000 in ms or us is beyond the
       longest exposure, so the exposure comes back only when each write finds the one before. */
    const char* const writes[][2] = {{"T:cam1:TvxDelayTimebase", "ms"},
                                     {"T:cam1:TvxDelay", "7"},
                                     {"T:cam1:AcquireTime", "0.5"},
                                     {"T:cam1:TvxExposureTimebase", "ns"},
                                     {"T:cam1:TvxExposure", "3000000"},
                                     {"T:cam1:TriggerMode", "External"},
                                     {"T:cam1:MinX", "100"},
                                     {"T:cam1:SizeX", "64"},
                                     {"T:cam1:BinX", "2"},
                                     {"T:cam1:DataType", "Float32"},
                                     {"T:cam1:TvxMaxInternalBuffer", "50"}};
    for (const auto& write : writes) {
        put(write[0], write[1]);
    }
    const tvxsim::DelayExposure timing = tvxsim::camera(0).delayExposure();
    const WORD triggerMode = tvxsim::camera(0).triggerMode();
    EXPECT_EQ((std::vector<DWORD>{7, 3000000, 0, 2}),
              (std::vector<DWORD>{timing.delay, timing.exposure, timing.delayTimebase,
                                  timing.exposureTimebase}));
    // The list outlives a single test run in the process, so entries from an earlier run are
    // dropped first.
    savedSettings.clear();
    std::map<std::string, std::string> readBacks;
    for (const auto& record : dbTest::records()) {
        const std::string& name = record.first;
        if (dbTest::hasInfo(name, "autosaveFields")) {
            savedSettings.emplace_back(name, value(name));
        }
        // The length check comes first because size() - 4 would wrap around for a shorter name.
        // "T:cam1:BinX_RBV" passes; a name that is only "_RBV" does not.
        if (name.size() > 4 && name.compare(name.size() - 4, 4, "_RBV") == 0) {
            readBacks[name] = value(name);
        }
    }

    /* A restart: the IOC goes, the camera is switched off and on again. */
    TearDown();
    SetUp();
    // Registered before startCamera, whose iocInit fires the hook, and freed right after it so
    // that later tests start without a restore.
    initHookRegister(restoreSavedSettings);
    startCamera();
    initHookFree();
    const tvxsim::DelayExposure restored = tvxsim::camera(0).delayExposure();
    // Compared with fixed numbers taken from the simulated camera, so records that merely agree
    // with each other are not enough: the restored settings must have reached the hardware side.
    EXPECT_EQ((std::vector<DWORD>{7, 3000000, 0, 2}),
              (std::vector<DWORD>{restored.delay, restored.exposure, restored.delayTimebase,
                                  restored.exposureTimebase}));
    EXPECT_EQ(triggerMode, tvxsim::camera(0).triggerMode());
    for (const auto& saved : savedSettings) {
        EXPECT_EQ(saved.second, value(saved.first)) << saved.first;
    }
    for (const char* name :
         {"T:cam1:AcquireTime_RBV", "T:cam1:TvxExposure_RBV", "T:cam1:TvxExposureTimebase_RBV",
          "T:cam1:TvxDelay_RBV", "T:cam1:TvxDelayTimebase_RBV", "T:cam1:TriggerMode_RBV",
          "T:cam1:TvxTriggerMode_RBV", "T:cam1:MinX_RBV", "T:cam1:SizeX_RBV", "T:cam1:BinX_RBV",
          "T:cam1:DataType_RBV", "T:cam1:TvxMaxInternalBuffer_RBV"}) {
        // Only read-backs that the writes above affect are compared. at() throws if a name was not
        // collected before the restart, which fails the test rather than comparing with an empty
        // text.
        EXPECT_EQ(readBacks.at(name), value(name)) << name;
    }
}

TEST_F(DemoIocTest, EverySingleShotIsANewFrameForThePlugIns) {
    startCamera({"NDStdArraysConfigure(\"Image1\", 5, 0, \"TVXT\", 0, 0, 0, 0, 0, 1)",
                 "dbLoadRecords(\"NDStdArrays.template\", "
                 "\"P=T:,R=image1:,PORT=Image1,NDARRAY_PORT=TVXT,ENABLED=1\")"});
    put("T:cam1:ImageMode", "Single");
    put("T:cam1:SizeX", "16");
    put("T:cam1:SizeY", "8");
    std::string error;
    // The image counter starts over with each acquisition and stays at 1, while the unique id and
    // the array counters go on: shot 7 must show 7 in both the camera and the plug-in. Waiting for
    // completion keeps one shot from starting before the last has ended.
    for (int shot = 1; shot <= 20; ++shot) {
        auto completion = dbTest::startPut("T:cam1:Acquire", "1", &error);
        ASSERT_TRUE(completion) << error;
        ASSERT_TRUE(completion->wait(timeout)) << shot;
        const std::string n = std::to_string(shot);
        EXPECT_TRUE(dbTest::waitForValue("T:cam1:UniqueId_RBV", n, timeout)) << shot;
        EXPECT_TRUE(dbTest::waitForValue("T:cam1:ArrayCounter_RBV", n, timeout)) << shot;
        EXPECT_TRUE(dbTest::waitForValue("T:image1:UniqueId_RBV", n, timeout)) << shot;
        EXPECT_TRUE(dbTest::waitForValue("T:image1:ArrayCounter_RBV", n, timeout)) << shot;
        EXPECT_TRUE(dbTest::waitForValue("T:cam1:NumImagesCounter_RBV", "1", timeout)) << shot;
    }
    // Moves the array counter alone: the next frame is number 101 there, but its unique id is 21,
    // following the 20 shots above.
    put("T:cam1:ArrayCounter", "100");
    auto completion = dbTest::startPut("T:cam1:Acquire", "1", &error);
    ASSERT_TRUE(completion) << error;
    ASSERT_TRUE(completion->wait(timeout));
    EXPECT_TRUE(dbTest::waitForValue("T:cam1:ArrayCounter_RBV", "101", timeout));
    EXPECT_TRUE(dbTest::waitForValue("T:cam1:ArrayCounter", "101", timeout));
    EXPECT_TRUE(dbTest::waitForValue("T:cam1:UniqueId_RBV", "21", timeout));
}

TEST_F(DemoIocTest, PutWithCompletionOfARefusedStartCompletesAtOnce) {
    startCamera();
    tvxsim::failCall("TVX_SetRecordingState", tvxsim::ErrNoCamera, -1);
    std::string error;
    auto refused = dbTest::startPut("T:cam1:Acquire", "1", &error);
    // Either outcome is accepted: startPut may give no completion object at all, or one that must
    // then finish within the timeout.
    if (refused) {
        EXPECT_TRUE(refused->wait(timeout));
    }
    EXPECT_EQ("0", value("T:cam1:AcquireBusy"));
    EXPECT_TRUE(dbTest::waitForValue("T:cam1:Acquire", "0", timeout));
    tvxsim::clearFaults();
    /* The next start sets AcquireBusy again and completes at the end of its frame. */
    put("T:cam1:ImageMode", "Single");
    auto served = dbTest::startPut("T:cam1:Acquire", "1", &error);
    ASSERT_TRUE(served) << error;
    EXPECT_TRUE(served->wait(timeout));
    EXPECT_TRUE(dbTest::waitForValue("T:cam1:NumImagesCounter_RBV", "1", timeout));
}

TEST_F(DemoIocTest, StopWhileIdleIsASuccessThatLeavesAcquireDone) {
    startCamera();
    // The second pass shows that a stop while idle leaves nothing behind that changes the next
    // one.
    for (int stop = 0; stop < 2; ++stop) {
        put("T:cam1:Acquire", "0");
        EXPECT_EQ("0", value("T:cam1:Acquire"));
        EXPECT_EQ("NO_ALARM", value("T:cam1:Acquire.SEVR"));
        EXPECT_EQ("0", value("T:cam1:AcquireBusy"));
        EXPECT_EQ("0", value("T:cam1:DetectorState_RBV"));
    }
    std::string error;
    auto stop = dbTest::startPut("T:cam1:Acquire", "0", &error);
    ASSERT_TRUE(stop) << error;
    EXPECT_TRUE(stop->wait(timeout)) << "a put with completion of a stop while idle completes";
}

TEST_F(DemoIocTest, PoolStatisticsArePolledDuringAnAcquisition) {
    startCamera();
    put("T:cam1:ImageMode", "Continuous");
    put("T:cam1:Acquire", "1");
    EXPECT_TRUE(dbTest::waitForValue("T:cam1:DetectorState_RBV", "1", timeout));
    /* Only the periodic POOL_POLL_STATS write publishes the frames the pool holds. */
    EXPECT_TRUE(dbTest::waitFor(
        "T:cam1:PoolAllocBuffers", [](const std::string& n) { return std::stoi(n) >= 1; },
        timeout));
    // Still 1 after the pool count has arrived, so the count was not published merely because the
    // acquisition ended.
    EXPECT_EQ("1", value("T:cam1:DetectorState_RBV")) << "polled while acquiring";
    EXPECT_EQ("NO_ALARM", value("T:cam1:PoolPollStats.SEVR"));
    put("T:cam1:Acquire", "0");
    EXPECT_TRUE(dbTest::waitForValue("T:cam1:DetectorState_RBV", "0", timeout));
}

TEST_F(DemoIocTest, StartupScriptRunsAndWritesItsTiff) {
    // A writable array, because mkdtemp replaces the XXXXXX in place; the path is therefore taken
    // from it only after the call.
    char pattern[] = "/tmp/demoioc_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path demoTop = pattern;
    const std::filesystem::path boot = demoTop / "iocBoot" / "iocTalvix";
    std::filesystem::create_directories(boot);
    /* As the build makes it for the boot directory st.cmd runs in; the script makes the
       directory of its TIFF file itself. */
    std::ofstream(boot / "envPaths") << "epicsEnvSet(\"IOC\",\"iocTalvix\")\n"
                                     << "epicsEnvSet(\"TOP\",\"" << demoTop.string() << "\")\n";
    const std::filesystem::path script = top / "iocBoot" / "iocTalvix" / "st.cmd";
    const std::filesystem::path before = std::filesystem::current_path();
    // The working directory belongs to the whole process, so it is put back as soon as the script
    // returns.
    std::filesystem::current_path(boot);
    EXPECT_EQ(0, iocsh(script.c_str()));
    std::filesystem::current_path(before);

    EXPECT_EQ(0, dbTest::unconnectedRecords());
    // The test writes to no record itself: the five frames counted here come from what the script
    // does.
    EXPECT_TRUE(dbTest::waitForValue("TVX:image1:ArrayCounter_RBV", "5", timeout));
    EXPECT_TRUE(dbTest::waitForValue("TVX:cam1:Acquire", "0", timeout));
    const std::filesystem::path tiff = demoTop / "build" / "demo" / "talvix_000.tif";
    EXPECT_TRUE(dbTest::waitForValue("TVX:TIFF1:FullFileName_RBV", tiff.string(), timeout));
    EXPECT_EQ("0", value("TVX:TIFF1:WriteStatus"));
    // Looks at the disk as well, since the file name and write status above are only what the
    // records report.
    EXPECT_TRUE(std::filesystem::is_regular_file(tiff));
    EXPECT_TRUE(errors_.messages().empty()) << errors_.messages().front();
    std::filesystem::remove_all(demoTop);
}

}  // namespace
