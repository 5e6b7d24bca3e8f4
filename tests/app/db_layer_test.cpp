/*
 * Runs EPICS database texts through the record layer against a small asyn port and checks both
 * ends: what the records show and what the driver holds. Most tests write a file into a temporary
 * directory, load it, call iocInit, then put values with dbpf or publish them from the port.
 * Loading has to come before iocInit, and values published by the port may reach a record later on
 * another thread, so such values are waited for while results of a put are often read at once. The
 * port and the directory are made anew for each test, and the record layer is reset after each.
 */
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "asynPortDriver.h"
#include "asynPortDriverTest.h"
#include "dbLayer.h"
#include "dbLayerTest.h"
#include "devAsynSupport.h"
#include "errlogTest.h"
#include "initHooks.h"

namespace {

// The database texts below spell this name out in their links or pass it as PORT=DBTEST, so a new
// name has to be changed there too.
const char* const testPortName = "DBTEST";
const double timeout = 20.0;

/* Two addresses with an integer, a double, a text and a mode; negative integers are refused. */
class TestPort : public asynPortDriver {
  public:
    // The flags argument is 0, without ASYN_CANBLOCK, so asyn runs a write in the caller's thread
    // and a test can look at the driver as soon as dbpf returns. Address 0 starts with the integer
    // 7 and address 1 with 17, which shows which address a record is linked to.
    TestPort()
        : asynPortDriver(testPortName, 2, asynInt32Mask | asynFloat64Mask | asynOctetMask, 0, 0, 1,
                         0, 0) {
        createParam("INT_VALUE", asynParamInt32, &intValue);
        createParam("DOUBLE_VALUE", asynParamFloat64, &doubleValue);
        createParam("TEXT_VALUE", asynParamOctet, &textValue);
        createParam("MODE", asynParamInt32, &mode);
        createParam("UNSET_VALUE", asynParamInt32, &unsetValue);
        createParam("BUSY", asynParamInt32, &busy);
        createParam("POLL", asynParamInt32, &poll);
        createParam("POLLS", asynParamInt32, &polls);
        createParam("SHOT", asynParamInt32, &shot);
        for (int addr = 0; addr < 2; ++addr) {
            setIntegerParam(addr, intValue, 7 + 10 * addr);
            setDoubleParam(addr, doubleValue, 1.5);
            setStringParam(addr, textValue, "start");
            setIntegerParam(addr, mode, 0);
            setIntegerParam(addr, busy, 0);
            setIntegerParam(addr, poll, 0);
            setIntegerParam(addr, polls, 0);
            setIntegerParam(addr, shot, 0);
        }
    }

    /* Refuses negative integers; counts the writes of POLL in POLLS; SHOT 1 is a command that
       publishes 1 and is over, 0 again, before its write returns. */
    asynStatus writeInt32(asynUser* pasynUser, epicsInt32 value) override {
        {
            // Logged before anything is refused, so writes also holds values the port turned down.
            // The guard's block ends before the callbacks, which therefore run without
            // writesMutex.
            std::lock_guard<std::mutex> guard(writesMutex);
            writes.push_back(value);
        }
        if (pasynUser->reason == intValue && value < 0) {
            return asynError;
        }
        if (pasynUser->reason == shot && value == 1) {
            // Both values are published while the record's own write is still running. The early
            // return leaves out the base class, which would store the written 1 over the final 0.
            for (int step : {1, 0}) {
                setIntegerParam(0, shot, step);
                callParamCallbacks(0);
            }
            return asynSuccess;
        }
        if (pasynUser->reason == poll) {
            // Only the count is stored here; the base class's writeInt32 below stores POLL and
            // then makes the callbacks that publish both. asyn already holds the port's lock
            // during a write, so none is taken.
            int count = 0;
            getIntegerParam(0, polls, &count);
            setIntegerParam(0, polls, count + 1);
        }
        return asynPortDriver::writeInt32(pasynUser, value);
    }

    void publishInt(int value) { publish(intValue, value); }

    // Called from outside the driver, hence the lock around the change and its callbacks. It sets
    // address 0 alone, as setQuietly does.
    void publish(int index, int value) {
        lock();
        setIntegerParam(0, index, value);
        callParamCallbacks(0);
        unlock();
    }

    /* A new value without parameter callbacks: only a read finds it. */
    void setQuietly(int index, int value) {
        lock();
        setIntegerParam(0, index, value);
        unlock();
    }

    // Parameter indexes, filled in by createParam; tests pass them to publish and setQuietly.
    int intValue = -1;
    int doubleValue = -1;
    int textValue = -1;
    int mode = -1;
    /* Never set: the port has no value for it until it is written. */
    int unsetValue = -1;
    int busy = -1;
    int poll = -1;
    int polls = -1;
    int shot = -1;
    /* Every integer written, in order. */
    std::mutex writesMutex;
    // Guarded by writesMutex, for the tests as well as for the port.
    std::vector<epicsInt32> writes;
};

/* Database files in a temporary directory; "include" files in its subdirectory lib/, reached
   through EPICS_DB_INCLUDE_PATH. */
class DbLayerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        devAsynRegister();
        char pattern[] = "/tmp/dblayer_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        std::filesystem::create_directory(dir_ / "lib");
        // Replaces a value already in the environment, so includes are looked up in this test's
        // own lib/.
        setenv("EPICS_DB_INCLUDE_PATH", (dir_ / "lib").c_str(), 1);
        errlogSetConsole(0);
        asynTest::setTraceConsole(false);
        port_ = std::make_unique<TestPort>();
    }

    void TearDown() override {
        // The records are reset while the port they are linked to still exists; the directory goes
        // last.
        dbTest::reset();
        port_.reset();
        errlogSetConsole(1);
        asynTest::setTraceConsole(true);
        std::filesystem::remove_all(dir_);
    }

    // The stream is a temporary that is closed at the end of its statement, so the text is on disk
    // before the path is returned. An existing file is overwritten, and a subdirectory in the name
    // must already exist.
    std::string write(const std::string& name, const std::string& text) {
        const std::filesystem::path path = dir_ / name;
        std::ofstream(path) << text;
        return path.string();
    }

    std::string value(const std::string& pname) {
        std::string text;
        EXPECT_TRUE(dbTest::getValue(pname, &text)) << pname;
        return text;
    }

    // Asks the driver itself and not a record, to tell what was really written from what a record
    // merely shows. -1 comes back if the read fails, along with a test failure.
    epicsInt32 driverInt(const char* drvInfo) {
        epicsInt32 number = -1;
        EXPECT_EQ(asynSuccess, asynTest::readInt32(port_.get(), drvInfo, &number)) << drvInfo;
        return number;
    }

    // dbgf prints its result instead of returning it, so standard output is captured around the
    // call.
    std::string dbgfLine(const std::string& pname) {
        testing::internal::CaptureStdout();
        dbgf(pname.c_str());
        return testing::internal::GetCapturedStdout();
    }

    // For tests in which each link has to resolve. Tests that expect bad links or load several
    // files call dbLoadRecords and iocInit themselves.
    void loadAndInit(const std::string& records) {
        ASSERT_EQ(0, dbLoadRecords(write("records.db", records).c_str(), ""));
        ASSERT_EQ(0, iocInit());
        ASSERT_EQ(0, dbTest::unconnectedRecords());
    }

    std::filesystem::path dir_;
    std::unique_ptr<TestPort> port_;
};

// Includes common.db, so a test has to write that file first, even if it is empty. ADDR falls back
// to 0 and TIMEOUT to 1; P and PORT have no default and must be given. In the mode records the
// state number and the raw value differ: state 1 is "Ten" and is written as 10.
const char* const deviceRecords = R"db(
# Records of one address; $(ADDR) selects it.
include "common.db"
record(longout, "$(P)Int$(ADDR=0)") {
    field(DTYP, "asynInt32")
    field(OUT, "@asyn($(PORT),$(ADDR=0),$(TIMEOUT=1))INT_VALUE")
}
record(longin, "$(P)Int$(ADDR=0)_RBV") {
    field(DTYP, "asynInt32")
    field(INP, "@asyn($(PORT),$(ADDR=0))INT_VALUE")
    field(SCAN, "I/O Intr")
}
record(ao, "$(P)Double") {
    field(DTYP, "asynFloat64")
    field(OUT, "@asyn($(PORT))DOUBLE_VALUE")
}
record(ai, "$(P)Double_RBV") {
    field(DTYP, "asynFloat64")
    field(INP, "@asyn($(PORT))DOUBLE_VALUE")
    field(SCAN, "I/O Intr")
}
record(waveform, "$(P)Text") {
    field(DTYP, "asynOctetWrite")
    field(INP, "@asyn($(PORT))TEXT_VALUE")
    field(FTVL, "CHAR")
    field(NELM, "8")
}
record(stringin, "$(P)Text_RBV") {
    field(DTYP, "asynOctetRead")
    field(INP, "@asyn($(PORT))TEXT_VALUE")
    field(SCAN, "I/O Intr")
}
record(mbbo, "$(P)Mode") {
    field(DTYP, "asynInt32")
    field(OUT, "@asyn($(PORT))MODE")
    field(PINI, "YES")
    field(VAL, "1")
    field(ZRST, "Zero") field(ZRVL, "0")
    field(ONST, "Ten")  field(ONVL, "10")
    field(TWST, "Twenty") field(TWVL, "20")
    info(autosaveFields, "VAL")
}
record(mbbi, "$(P)Mode_RBV") {
    field(DTYP, "asynInt32")
    field(INP, "@asyn($(PORT))MODE")
    field(SCAN, "I/O Intr")
    field(ZRST, "Zero") field(ZRVL, "0")
    field(ONST, "Ten")  field(ONVL, "10")
    field(TWST, "Twenty") field(TWVL, "20")
}
)db";

TEST_F(DbLayerTest, LoadsWithMacrosDefaultsAndIncludes) {
    // common.db lies beside the file that includes it and shared.db in lib/, so one load covers
    // both places and a nested include.
    write("common.db", "include \"shared.db\"\n");
    write("lib/shared.db", "record(stringout, \"$(P)Note\") { field(VAL, \"$(NOTE=none)\") }\n");
    const std::string file = write("device.db", deviceRecords);

    ASSERT_EQ(0, dbLoadRecords(file.c_str(), "P=T:,PORT=DBTEST"));
    // The quotes keep the comma inside NOTE, where a bare one would end the macro. ADDR=1 also
    // changes the record's name, to U:Int1.
    ASSERT_EQ(0, dbLoadRecords(file.c_str(), "P=U:,PORT=DBTEST,ADDR=1,NOTE=\"a, b\""));
    ASSERT_EQ(0, iocInit());

    EXPECT_EQ(0, dbTest::unconnectedRecords());
    EXPECT_EQ("none", value("T:Note"));
    EXPECT_EQ("a, b", value("U:Note"));
    /* Output records start with the driver's values (a text output with its own), and a PINI
       record writes its value: the driver's mode 0 again, not the 10 of its VAL 1. */
    EXPECT_EQ("7", value("T:Int0"));
    EXPECT_EQ("17", value("U:Int1_RBV"));
    EXPECT_EQ("", value("T:Text"));
    EXPECT_EQ("0", value("T:Mode"));
    epicsInt32 mode = -1;
    ASSERT_EQ(asynSuccess, asynTest::readInt32(port_.get(), "MODE", &mode));
    EXPECT_EQ(0, mode);

    // Once iocInit has run, the database is closed to further records and to a second start; both
    // calls must report failure.
    EXPECT_NE(0, dbLoadRecords(file.c_str(), "P=V:,PORT=DBTEST")) << "loaded after iocInit";
    EXPECT_NE(0, iocInit()) << "second iocInit";
}

TEST_F(DbLayerTest, PutsReachTheDriverAndReadBacksFollow) {
    write("common.db", "");
    ASSERT_EQ(0, dbLoadRecords(write("device.db", deviceRecords).c_str(), "P=T:,PORT=DBTEST"));
    ASSERT_EQ(0, iocInit());

    EXPECT_EQ(0, dbpf("T:Double", "2.25"));
    epicsFloat64 number = 0;
    ASSERT_EQ(asynSuccess, asynTest::readFloat64(port_.get(), "DOUBLE_VALUE", &number));
    EXPECT_EQ(2.25, number);
    EXPECT_EQ("2.25", value("T:Double_RBV"));

    // NELM is 8, so of "a longer text" the first eight characters, "a longer", reach the device.
    EXPECT_EQ(0, dbpf("T:Text", "a longer text"));
    EXPECT_EQ("a longer", value("T:Text_RBV")) << "cut to NELM";

    // Three views of one put: the choice "Twenty" is state 2, the driver receives its raw value
    // 20, and the read-back turns 20 into state 2 again.
    EXPECT_EQ(0, dbpf("T:Mode", "Twenty"));
    epicsInt32 mode = 0;
    ASSERT_EQ(asynSuccess, asynTest::readInt32(port_.get(), "MODE", &mode));
    EXPECT_EQ(20, mode);
    EXPECT_EQ("2", value("T:Mode_RBV"));

    // Printed before the refused write below, while T:Int0 is still without alarm. dbgf names the
    // state of an enum record, where value() gives its number.
    testing::internal::CaptureStdout();
    dbgf("T:Double_RBV");
    dbgf("T:Mode_RBV");
    dbgf("T:Text_RBV");
    dbgf("T:Int0.SEVR");
    EXPECT_EQ(
        "DBF_DOUBLE:         2.25\n"
        "DBF_ENUM:           Twenty\n"
        "DBF_STRING:         \"a longer\"\n"
        "DBF_MENU:           \"NO_ALARM\"\n",
        testing::internal::GetCapturedStdout());

    /* A refused write is reported and leaves the record in alarm. */
    EXPECT_NE(0, dbpf("T:Int0", "-1"));
    EXPECT_EQ("INVALID", value("T:Int0.SEVR"));
    EXPECT_EQ("WRITE", value("T:Int0.STAT"));
    EXPECT_NE(0, dbpf("T:Mode", "Thirty")) << "not a state";
    EXPECT_NE(0, dbpf("T:Double", "abc"));
    EXPECT_NE(0, dbpf("T:Missing", "1"));
}

TEST_F(DbLayerTest, IoIntrRecordsFollowParameterCallbacksOfOtherThreads) {
    write("common.db", "");
    ASSERT_EQ(0, dbLoadRecords(write("device.db", deviceRecords).c_str(), "P=T:,PORT=DBTEST"));
    ASSERT_EQ(0, iocInit());

    // Publishes 101 values in quick succession from another thread. The test waits for the last
    // one and makes no claim about those in between, which may follow one another too fast to be
    // seen.
    std::thread publisher([this] {
        for (int value = 100; value <= 200; ++value) {
            port_->publishInt(value);
        }
    });
    EXPECT_TRUE(dbTest::waitForValue("T:Int0_RBV", "200", timeout));
    // Joined before the test ends, because the thread uses port_, which TearDown destroys.
    publisher.join();
    EXPECT_EQ("7", value("T:Int0")) << "output records are not I/O Intr";
}

TEST_F(DbLayerTest, MbbStatesTranslateAsTheRealRecordsDo) {
    // A choice put by name and the raw value the driver must then hold.
    struct Put {
        const char* choice;
        epicsInt32 raw;
    };
    // The way back: a raw value published by the driver, then VAL as a number, the text dbgf
    // prints and the severity. 65535 is the VAL of a raw value that belongs to no state.
    struct Read {
        epicsInt32 raw;
        const char* val;
        const char* shown;
        const char* severity;
    };
    // The first case shows that a state's number is no substitute for its value: "On" is state 1,
    // but without ONVL its raw value is 0. Once one state has a name, raw 1 therefore matches
    // nothing. Without any states, as in the last case, raw 5 is simply VAL 5.
    const struct {
        const char* what;
        const char* states;
        std::vector<Put> puts;
        std::vector<Read> reads;
    } cases[] = {
        {"named states without values: every choice is raw 0, other raw values no state",
         R"(field(ZRST, "Off") field(ONST, "On") field(TWST, "Auto"))",
         {{"On", 0}, {"Auto", 0}, {"Off", 0}},
         {{0, "0", "Off", "NO_ALARM"}, {1, "65535", "Illegal Value", "NO_ALARM"}}},
        {"explicit values",
         R"(field(ZRST, "Off") field(ZRVL, "0") field(ONST, "On") field(ONVL, "1")
            field(TWST, "Auto") field(TWVL, "2"))",
         {{"On", 1}, {"Auto", 2}, {"Off", 0}},
         {{2, "2", "Auto", "NO_ALARM"}, {7, "65535", "Illegal Value", "NO_ALARM"}}},
        {"an unknown raw value in the alarm of UNSV",
         R"(field(ZRST, "Off") field(ZRVL, "4") field(UNSV, "MAJOR"))",
         {{"Off", 4}},
         {{4, "0", "Off", "NO_ALARM"}, {9, "65535", "Illegal Value", "MAJOR"}}},
        {"no states: VAL is the raw value", "", {{"3", 3}}, {{5, "5", "5", "NO_ALARM"}}},
    };
    std::string records;
    // Makes one mbbo and one mbbi per case, M0:Out and M0:In and so on, with the same states on
    // both. They are loaded together, since records cannot be added after iocInit.
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string name = "M" + std::to_string(i);
        records += "record(mbbo, \"" + name + ":Out\") { field(DTYP, \"asynInt32\") " +
                   "field(OUT, \"@asyn(DBTEST)MODE\") " + cases[i].states + " }\n" +
                   "record(mbbi, \"" + name + ":In\") { field(DTYP, \"asynInt32\") " +
                   "field(INP, \"@asyn(DBTEST)MODE\") field(SCAN, \"I/O Intr\") " +
                   cases[i].states + " }\n";
    }
    loadAndInit(records);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        const std::string name = "M" + std::to_string(i);
        for (const Put& put : cases[i].puts) {
            EXPECT_EQ(0, dbpf((name + ":Out").c_str(), put.choice)) << put.choice;
            EXPECT_EQ(put.raw, driverInt("MODE")) << put.choice;
        }
        for (const Read& read : cases[i].reads) {
            // All the mbbi records are linked to MODE, so each of them receives this value; the
            // checks look at the one of the current case.
            port_->publish(port_->mode, read.raw);
            EXPECT_TRUE(dbTest::waitForValue(name + ":In", read.val, timeout)) << read.raw;
            EXPECT_EQ(std::string("DBF_ENUM:           ") + read.shown + "\n",
                      dbgfLine(name + ":In"));
            EXPECT_EQ(read.severity, value(name + ":In.SEVR")) << read.raw;
        }
    }
}

TEST_F(DbLayerTest, OutputRecordsStartFromTheDeviceAndPiniWritesTheirValue) {
    // 9 is the raw value of neither state of I:NoState, so the initial read leaves that record
    // without a valid state. No callbacks are needed, because iocInit reads the parameter.
    port_->setQuietly(port_->mode, 9);
    loadAndInit(R"db(
record(longout, "I:Known") {
    field(DTYP, "asynInt32") field(OUT, "@asyn(DBTEST)INT_VALUE") field(PINI, "YES") field(VAL, "99")
}
record(longout, "I:Unknown") {
    field(DTYP, "asynInt32") field(OUT, "@asyn(DBTEST)UNSET_VALUE") field(PINI, "YES")
    field(VAL, "5")
}
record(mbbo, "I:NoState") {
    field(DTYP, "asynInt32") field(OUT, "@asyn(DBTEST)MODE")
    field(ZRST, "A") field(ZRVL, "1") field(ONST, "B") field(ONVL, "2")
}
record(waveform, "I:Text") {
    field(DTYP, "asynOctetWrite") field(INP, "@asyn(DBTEST)TEXT_VALUE") field(FTVL, "CHAR")
    field(NELM, "8") field(PINI, "YES") field(VAL, "own")
}
record(waveform, "I:TextRead") {
    field(DTYP, "asynOctetWrite") field(INP, "@asyn(DBTEST)TEXT_VALUE") field(FTVL, "CHAR")
    field(NELM, "8") info(asyn:INITIAL_READBACK, "1")
}
record(longout, "I:Follows") {
    field(DTYP, "asynInt32") field(OUT, "@asyn(DBTEST)INT_VALUE") info(asyn:READBACK, "1")
}
)db");
    // The device's 7 replaces the 99 from the file before PINI processes the record, so PINI
    // writes 7 back and the device keeps its setting.
    EXPECT_EQ("7", value("I:Known")) << "the device's value, not VAL";
    EXPECT_EQ(7, driverInt("INT_VALUE"));
    EXPECT_EQ("5", value("I:Unknown")) << "no device value: VAL";
    EXPECT_EQ(5, driverInt("UNSET_VALUE"));
    EXPECT_EQ("DBF_ENUM:           Illegal Value\n", dbgfLine("I:NoState"));
    // I:TextRead asks for an initial read and gets "start", although the device ends with "own":
    // the initial reads come before I:Text writes through PINI. Nothing updates I:TextRead
    // afterwards, as it has no asyn:READBACK.
    EXPECT_EQ("start", value("I:TextRead"));
    std::string text;
    ASSERT_EQ(asynSuccess, asynTest::readOctet(port_.get(), "TEXT_VALUE", &text));
    EXPECT_EQ("own", text) << "a text output writes its own VAL";

    // Two records on the same parameter: the one with asyn:READBACK takes 55, the other stays at
    // 7.
    port_->publishInt(55);
    EXPECT_TRUE(dbTest::waitForValue("I:Follows", "55", timeout)) << "asyn:READBACK";
    EXPECT_EQ("7", value("I:Known")) << "no read-back without asyn:READBACK";
}

// UNSET_VALUE has no device value, so each record keeps the VAL of its file, and the order of the
// numbers the driver logs is the order of processing. The first 1 comes from P:Bo; the second from
// P:Mbbo1, which is loaded first but whose type comes later. P:Passive has no PINI, so its 9 must
// be missing.
TEST_F(DbLayerTest, PiniRecordsAreProcessedByPhaseThenByTypeThenInLoadOrder) {
    /* Each record writes its own number; the phases and types are mixed in the file. */
    loadAndInit(R"db(
record(mbbo, "P:Mbbo1") { field(DTYP, "asynInt32") field(OUT, "@asyn(DBTEST)UNSET_VALUE")
    field(PINI, "YES") field(VAL, "1") }
record(longout, "P:Late") { field(DTYP, "asynInt32") field(OUT, "@asyn(DBTEST)UNSET_VALUE")
    field(PINI, "YES") field(PHAS, "2") field(VAL, "6") }
record(longout, "P:Long1") { field(DTYP, "asynInt32") field(OUT, "@asyn(DBTEST)UNSET_VALUE")
    field(PINI, "YES") field(VAL, "2") }
record(mbbo, "P:Early") { field(DTYP, "asynInt32") field(OUT, "@asyn(DBTEST)UNSET_VALUE")
    field(PINI, "YES") field(PHAS, "-1") field(VAL, "0") }
record(bo, "P:Bo") { field(DTYP, "asynInt32") field(OUT, "@asyn(DBTEST)UNSET_VALUE")
    field(PINI, "YES") field(VAL, "1") }
record(longout, "P:Long2") { field(DTYP, "asynInt32") field(OUT, "@asyn(DBTEST)UNSET_VALUE")
    field(PINI, "YES") field(VAL, "3") }
record(mbbo, "P:Mbbo2") { field(DTYP, "asynInt32") field(OUT, "@asyn(DBTEST)UNSET_VALUE")
    field(PINI, "YES") field(VAL, "4") }
record(longout, "P:Passive") { field(DTYP, "asynInt32") field(OUT, "@asyn(DBTEST)UNSET_VALUE")
    field(VAL, "9") }
)db");
    std::lock_guard<std::mutex> guard(port_->writesMutex);
    /* Phase -1; phase 0: bo, longout, mbbo (the order of base's definitions); phase 2. */
    EXPECT_EQ((std::vector<epicsInt32>{0, 1, 2, 3, 1, 4, 6}), port_->writes);
}

// A hook is a plain function pointer without captures, so this is a free function that reaches the
// records by name. It is called at each stage of iocInit and acts at one: after the initial reads,
// before the PINI writes.
void restoreAfterInitDatabase(initHookState state) {
    if (state == initHookAfterInitDatabase) {
        std::string error;
        EXPECT_TRUE(dbTest::restoreValue("S:Setting", "42", &error)) << error;
        EXPECT_TRUE(dbTest::restoreValue("S:Follows", "43", &error)) << error;
        EXPECT_TRUE(dbTest::restoreValue("S:Later", "44", &error)) << error;
    }
}

TEST_F(DbLayerTest, ValuesRestoredAfterTheDevicesInitialReadAreWhatPiniWrites) {
    initHookRegister(restoreAfterInitDatabase);
    loadAndInit(R"db(
record(longout, "S:Setting") { field(DTYP, "asynInt32") field(OUT, "@asyn(DBTEST)INT_VALUE")
    field(PINI, "YES") }
record(longout, "S:Follows") { field(DTYP, "asynInt32") field(OUT, "@asyn(DBTEST,1)INT_VALUE") }
record(longout, "S:Later") { field(DTYP, "asynInt32") field(OUT, "@asyn(DBTEST)INT_VALUE")
    field(PINI, "YES") field(PHAS, "1") info(asyn:READBACK, "1") }
)db");
    // Hooks outlast a test. Left registered, this one would look for the S: records in the next
    // test's iocInit and fail there.
    initHookFree();
    /* S:Setting's write did not reach S:Later before it wrote its own restored value: the
       device's updates reach the records only once iocInit is through. */
    EXPECT_EQ(44, driverInt("INT_VALUE"));
    EXPECT_EQ("42", value("S:Setting")) << "no read-back";
    EXPECT_EQ("44", value("S:Later"));
    /* Without PINI a restored value stays in the record and never reaches the device. */
    EXPECT_EQ("43", value("S:Follows"));
    epicsInt32 second = 0;
    // The final 1 selects the second address, which still has its start value 17 and not the
    // restored 43.
    ASSERT_EQ(asynSuccess, asynTest::readInt32(port_.get(), "INT_VALUE", &second, 1));
    EXPECT_EQ(17, second);
    std::string error;
    EXPECT_FALSE(dbTest::restoreValue("S:None", "1", &error));
}

// SHOT publishes 1 and then 0 before the write returns. If the record applied these read-backs
// before its own write was finished, or dropped them, it would stay at the 1 that was put,
// although the device is done.
TEST_F(DbLayerTest, ReadBacksDuringTheRecordsOwnWriteAreAppliedAfterIt) {
    loadAndInit(R"db(
record(bo, "R:Shot") {
    field(DTYP, "asynInt32") field(OUT, "@asyn(DBTEST)SHOT") info(asyn:READBACK, "1")
    field(ZNAM, "Done") field(ONAM, "Busy")
}
)db");
    ASSERT_EQ(0, dbpf("R:Shot", "1"));
    EXPECT_TRUE(dbTest::waitForValue("R:Shot", "0", timeout))
        << "the device's last value, not the one written";
    EXPECT_EQ("NO_ALARM", value("R:Shot.SEVR"));
}

/* The records with which ADCore's NDArrayBase.template makes a put with completion to Acquire
   wait for the driver's ACQUIRE_BUSY. */
const char* const busyChain = R"db(
record(bo, "B:Start") {
    field(DTYP, "asynInt32") field(OUT, "@asyn(DBTEST)INT_VALUE") field(FLNK, "B:SetBusy")
}
record(calcout, "B:SetBusy") {
    field(INPA, "B:Start NPP") field(CALC, "A") field(OOPT, "Transition To Non-zero")
    field(OUT, "B:Busy PP")
}
record(busy, "B:Busy") { field(ZNAM, "Done") field(ONAM, "Busy") }
record(bi, "B:BusyCB") {
    field(DTYP, "asynInt32") field(INP, "@asyn(DBTEST)BUSY") field(SCAN, "I/O Intr")
}
record(calcout, "B:ClearBusy") {
    field(INPA, "B:BusyCB CP") field(CALC, "A") field(OOPT, "Transition To Zero")
    field(OUT, "B:Busy PP")
}
)db";

TEST_F(DbLayerTest, BusyRecordHoldsAPutWithCompletionUntilItIsDone) {
    loadAndInit(busyChain);
    std::string error;
    // Putting 0 leaves the calculated value at 0. B:SetBusy sees no transition, B:Busy is not
    // touched and the put is complete at once.
    auto stop = dbTest::startPut("B:Start", "0", &error);
    ASSERT_TRUE(stop) << error;
    EXPECT_TRUE(stop->done()) << "nothing busy";

    // From 0 to 1 is the transition B:SetBusy waits for: it writes 1 to B:Busy, and the busy
    // record holds the put open from then on.
    auto start = dbTest::startPut("B:Start", "1", &error);
    ASSERT_TRUE(start) << error;
    EXPECT_EQ("1", value("B:Busy"));
    EXPECT_FALSE(start->done());
    // The device has to report 1 before its 0 counts: B:ClearBusy acts on the transition to zero,
    // which needs a value other than zero first.
    port_->publish(port_->busy, 1);
    EXPECT_FALSE(start->done()) << "the device is still busy";
    // Now B:BusyCB goes from 1 to 0, B:ClearBusy writes 0 to B:Busy, and that completes the put.
    // The callback may be handled on another thread, hence the wait.
    port_->publish(port_->busy, 0);
    EXPECT_TRUE(start->wait(timeout));
    EXPECT_EQ("0", value("B:Busy"));

    // B:Start is still 1, so putting 1 again is no transition for B:SetBusy. B:Busy stays 0 and
    // there is nothing to hold the put.
    auto again = dbTest::startPut("B:Start", "1", &error);
    ASSERT_TRUE(again) << error;
    EXPECT_TRUE(again->done()) << "no transition to non-zero: nothing to wait for";
    EXPECT_FALSE(dbTest::startPut("B:Missing", "1", &error));
}

TEST_F(DbLayerTest, PeriodicScansWriteOutputsAndReadInputsEveryPeriod) {
    loadAndInit(R"db(
record(bo, "P:Poll") {
    field(DTYP, "asynInt32") field(OUT, "@asyn(DBTEST)POLL") field(SCAN, ".1 second")
}
record(longin, "P:Polls") {
    field(DTYP, "asynInt32") field(INP, "@asyn(DBTEST)POLLS") field(SCAN, "I/O Intr")
}
record(longin, "P:Read") {
    field(DTYP, "asynInt32") field(INP, "@asyn(DBTEST)INT_VALUE") field(SCAN, ".1 second")
}
)db");
    // Each scan of P:Poll writes to the port, which counts the writes in POLLS. The condition is
    // "at least 3" because the scans go on while the test looks.
    EXPECT_TRUE(dbTest::waitFor(
        "P:Polls", [](const std::string& polls) { return std::stoi(polls) >= 3; }, timeout));
    // Changed without callbacks, so P:Read can find 42 only by reading on its own schedule.
    port_->setQuietly(port_->intValue, 42);
    EXPECT_TRUE(dbTest::waitForValue("P:Read", "42", timeout));
}

TEST_F(DbLayerTest, CalcRecordsComputeTheirExpression) {
    // A is 8, B and C are 3. Several cases tell precedence or grouping apart: A&&B<3 is 8 &&
    // (3<3), so 0, while (A&&B)<3 would give 1. A-B-C is 2 from the left and would be 8 from the
    // right, and A-B<C+2 compares 5 with 5.
    const struct {
        const char* calc;
        const char* value;
    } cases[] = {
        {"A+B*C", "17"},
        {"(A+B)*C", "33"},
        {"A-B-C", "2"},
        {"A/B/C", "0.888888888888889"},
        {"-A*-C", "24"},
        {"-(A-B)", "-5"},
        {"MAX(B,A,C)", "8"},
        {"MIN(B, A, 0-C)", "-3"},
        {"ABS(B-A) * 2", "10"},
        {"1.5e1 - .5", "14.5"},
        {"MAX(0,B-A)*(1-0.5)/1.0", "0"},
        {"A&&B<3", "0"},
        {"A && C<=3", "1"},
        {"B>C", "0"},
        {"B>=C && A>B", "1"},
        {"A-B<C+2", "0"},
    };
    std::string records;
    for (size_t i = 0; i < std::size(cases); ++i) {
        records += "record(calc, \"C:" + std::to_string(i) + "\") { field(CALC, \"" +
                   cases[i].calc +
                   "\") field(INPA, \"8\") field(INPB, \"3\") field(INPC, \"3\") }\n";
    }
    loadAndInit(records);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string name = "C:" + std::to_string(i);
        // A put to VAL processes a passive record, and the result of CALC then replaces the 0 just
        // put. Without the put nothing would have been calculated.
        ASSERT_EQ(0, dbpf(name.c_str(), "0"));
        EXPECT_EQ(cases[i].value, value(name)) << cases[i].calc;
    }
}

/* ADCore's array rate and used buffers: a periodic calc that reads its own last input, and one
   that follows its inputs (CP). */
TEST_F(DbLayerTest, CalcRecordsReadTheirLastInputsAndFollowMonitoredOnes) {
    loadAndInit(R"db(
record(longout, "R:Counter") {}
record(calc, "R:Rate") {
    field(INPA, "R:Rate.LB NPP NMS") field(INPB, "R:Counter NPP NMS") field(INPC, "1.0")
    field(INPD, "R:Rate.VAL NPP NMS") field(INPE, "0.0")
    field(CALC, "(D*E)/C+MAX(0,B-A)*(1-E)/C") field(EGU, "Hz")
}
record(longout, "R:Alloc") {}
record(longout, "R:Free") {}
record(calc, "R:Used") {
    field(INPA, "R:Alloc CP MS") field(INPB, "R:Free CP MS") field(CALC, "A-B")
}
)db");
    // With C at 1 and E at 0 the formula comes down to MAX(0,B-A), where A is the record's own
    // previous B. Counter 5 gives 5-0=5, 12 gives 12-5=7, 12 again gives 0, and 10 gives -2, which
    // MAX raises to 0.
    for (const auto& [counter, rate] :
         {std::pair("5", "5"), std::pair("12", "7"), std::pair("12", "0"), std::pair("10", "0")}) {
        ASSERT_EQ(0, dbpf("R:Counter", counter));
        // R:Rate reads its inputs without following them (NPP), so the new counter alone changes
        // nothing; this put processes the record.
        ASSERT_EQ(0, dbpf("R:Rate", "0"));
        EXPECT_EQ(rate, value("R:Rate")) << "counter " << counter;
        EXPECT_EQ(counter, value("R:Rate.LB"));
    }
    // R:Used is not put to at all: the CP on its inputs processes it on each change. It shows
    // 9-0=9 first, then 9-4=5.
    ASSERT_EQ(0, dbpf("R:Alloc", "9"));
    EXPECT_EQ("9", value("R:Used"));
    ASSERT_EQ(0, dbpf("R:Free", "4"));
    EXPECT_EQ("5", value("R:Used"));
}

TEST_F(DbLayerTest, LinksThatCannotBeResolvedLeaveTheRecordUnconnected) {
    const std::string file = write("links.db", R"db(
record(longin, "L:NoPort") { field(DTYP, "asynInt32") field(INP, "@asyn(NOPORT)INT_VALUE") }
record(longin, "L:NoParam") { field(DTYP, "asynInt32") field(INP, "@asyn(DBTEST)NOPE") }
record(ai, "L:WrongType") { field(DTYP, "asynFloat64") field(INP, "@asyn(DBTEST)INT_VALUE") }
record(longin, "L:BadAddr") { field(DTYP, "asynInt32") field(INP, "@asyn(DBTEST,5)INT_VALUE") }
record(stringin, "L:WrongWay") { field(DTYP, "asynOctetWrite") field(INP, "@asyn(DBTEST)TEXT_VALUE") }
record(longout, "L:Malformed") { field(DTYP, "asynInt32") field(OUT, "DBTEST INT_VALUE") }
record(longout, "L:Good") { field(DTYP, "asynInt32") field(OUT, "@asyn(DBTEST)INT_VALUE") }
record(calc, "L:FieldOfAnInput") { field(CALC, "A") field(INPA, "L:Good.DESC") }
record(calcout, "L:FieldOfAnOutput") { field(CALC, "1") field(OUT, "L:Sum.LA") }
record(calc, "L:Sum") { field(CALC, "A") }
)db");
    // Bad links are no loading error: the file loads and iocInit succeeds, and the records
    // concerned stay unconnected. A broken line in one record thus does not stop the others.
    ASSERT_EQ(0, dbLoadRecords(file.c_str(), ""));
    ASSERT_EQ(0, iocInit());

    // Six asyn links fail: port, parameter, type, address, direction and syntax. Two database
    // links name fields that cannot be linked to, DESC as a source and LA as a target. L:Good and
    // L:Sum have nothing wrong and are not counted.
    EXPECT_EQ(8, dbTest::unconnectedRecords());
    EXPECT_EQ("LINK", value("L:Malformed.STAT"));
    EXPECT_NE(0, dbpf("L:Malformed", "3"));
    EXPECT_EQ(0, dbpf("L:Good", "3"));
}

TEST_F(DbLayerTest, FaultyFilesLoadNothing) {
    // Each text has one fault. P is defined by the call below, so in the first case UNDEFINED is
    // the one macro without a value.
    const struct {
        const char* what;
        const char* text;
    } cases[] = {
        {"undefined macro", "record(ai, \"$(P)A\") { field(DESC, \"$(UNDEFINED)\") }"},
        {"unknown record type", "record(sseq, \"A\") {}"},
        {"unknown field", "record(ai, \"A\") { field(NOPE, \"1\") }"},
        {"unknown DTYP", "record(ai, \"A\") { field(DTYP, \"devNope\") }"},
        {"missing include", "include \"nowhere.db\""},
        {"unterminated string", "record(ai, \"A) {}"},
        {"unsupported SCAN", "record(ai, \"A\") { field(SCAN, \"3 second\") }"},
        {"CALC without an operand", "record(calc, \"A\") { field(CALC, \"A+\") }"},
        {"CALC with an unknown function", "record(calc, \"A\") { field(CALC, \"SQRT(A)\") }"},
        {"CALC with MAX of one", "record(calc, \"A\") { field(CALC, \"MAX(A)\") }"},
        {"CALC unclosed", "record(calcout, \"A\") { field(CALC, \"(A+B\") }"},
        {"CALC with an input beyond L", "record(calc, \"A\") { field(CALC, \"M\") }"},
        {"CALC longer than its field",
         "record(calc, \"A\") { field(CALC, "
         "\"1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1\") "
         "}"},
        {"bad link flag", "record(bo, \"A\") { field(FLNK, \"B XX\") }"},
        {"bad VAL", "record(longout, \"A\") { field(VAL, \"x\") }"},
        {"redefined type", "record(ai, \"A\") {}\nrecord(ao, \"A\") {}"},
        {"missing brace", "record(ai, \"A\") field(VAL, \"1\")"},
    };
    for (const auto& c : cases) {
        // A correct record precedes the fault. It must not exist afterwards, which shows that a
        // file loads as a whole or not at all. The cases share one database, so a record left
        // behind by one would show in the next as well.
        const std::string text = std::string("record(bo, \"Before\") {}\n") + c.text + "\n";
        EXPECT_NE(0, dbLoadRecords(write("faulty.db", text).c_str(), "P=X:")) << c.what;
        std::string ignored;
        EXPECT_FALSE(dbTest::getValue("Before", &ignored)) << c.what;
    }
}

/* "M0=$(M1)$(M1)...,M1=$(M2)...": each of `levels` macros refers eight times to the next, the
   last one is `last`; $(M0) asks for 8^levels references. */
std::string multiplyingMacros(int levels, const std::string& last) {
    // With 2 levels and last "x" this gives M0 as eight $(M1), M1 as eight $(M2) and M2=x, so
    // $(M0) expands to 64 x.
    std::string macros;
    for (int level = 0; level < levels; ++level) {
        macros += "M" + std::to_string(level) + "=";
        for (int reference = 0; reference < 8; ++reference) {
            macros += "$(M" + std::to_string(level + 1) + ")";
        }
        macros += ",";
    }
    return macros + "M" + std::to_string(levels) + "=" + last;
}

TEST_F(DbLayerTest, MacrosThatMultiplyBeyondTheExpanderBoundsLoadNothing) {
    const std::string file = write("wide.db", "record(stringout, \"A$(M0)\") {}\n");
    std::string ignored;
    // An empty last macro makes the result empty however many references there are, so it is their
    // number, 8^9 or about 134 million, that has to be bounded. In the next call 262144 references
    // of 1000 characters each would give about 262 MB of text.
    EXPECT_NE(0, dbLoadRecords(file.c_str(), multiplyingMacros(9, "").c_str())) << "8^9 references";
    EXPECT_NE(0, dbLoadRecords(file.c_str(), multiplyingMacros(6, std::string(1000, 'x')).c_str()))
        << "8^6 kB";
    // Checked before the load that succeeds, which creates this very name: with an empty last
    // macro "A$(M0)" is just "A".
    EXPECT_FALSE(dbTest::getValue("A", &ignored));
    // 8^5 is 32768 references and still has to load, so the bounds may not be drawn below that.
    EXPECT_EQ(0, dbLoadRecords(file.c_str(), multiplyingMacros(5, "").c_str())) << "8^5 references";
    EXPECT_TRUE(dbTest::getValue("A", &ignored));
}

TEST_F(DbLayerTest, RecordDefinedAgainTakesTheNewFields) {
    // The second definition gives ONST alone. VAL 1 must survive from the first, since dbgf then
    // shows state 1 under its new name "Running". No iocInit is needed to look at a loaded record.
    const std::string file = write("twice.db", R"db(
record(mbbi, "R:State") { field(ZRST, "Off") field(ONST, "On") field(VAL, "1") }
record(mbbi, "R:State") { field(ONST, "Running") }
)db");
    ASSERT_EQ(0, dbLoadRecords(file.c_str(), ""));
    testing::internal::CaptureStdout();
    dbgf("R:State");
    EXPECT_EQ("DBF_ENUM:           Running\n", testing::internal::GetCapturedStdout());
}

}  // namespace
