/* Records of a port that reports itself disconnected, or parameters with a status, show it as
   the real asyn device supports do: VAL kept, an INVALID alarm. */

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "asynPortDriver.h"
#include "asynPortDriverTest.h"
#include "dbLayer.h"
#include "dbLayerTest.h"
#include "devAsynSupport.h"
#include "errlogTest.h"

namespace {

// Limit in seconds for each wait in these tests.
const double timeout = 20.0;

/* A camera-like port: its connect() does not connect while the camera is away, as ADDriver's
   does not while the device is unreachable; it counts the integer writes that reach it. */
class CameraPort : public asynPortDriver {
  public:
    // ASYN_CANBLOCK gives the port a thread of its own with a request queue, and the 1 after it
    // turns automatic connection on. The start values 5, 1.5 and "hello" are the ones the tests
    // later expect to survive refusals and bad statuses.
    CameraPort()
        : asynPortDriver("DISC", 1, asynInt32Mask | asynFloat64Mask | asynOctetMask, 0,
                         ASYN_CANBLOCK, 1, 0, 0) {
        createParam("INT", asynParamInt32, &intParam);
        createParam("DOUBLE", asynParamFloat64, &doubleParam);
        createParam("TEXT", asynParamOctet, &textParam);
        setIntegerParam(intParam, 5);
        setDoubleParam(doubleParam, 1.5);
        setStringParam(textParam, "hello");
    }
    // While away it returns success without the base class's connect(), which is what would
    // announce the connection. asyn therefore goes on treating the port as disconnected.
    asynStatus connect(asynUser* pasynUser) override {
        return away ? asynSuccess : asynPortDriver::connect(pasynUser);
    }
    // Counts before it hands the value on, so the counter shows that a write got as far as the
    // driver, whatever becomes of it there.
    asynStatus writeInt32(asynUser* pasynUser, epicsInt32 value) override {
        ++intWrites;
        return asynPortDriver::writeInt32(pasynUser, value);
    }
    void unplug() {
        // Set before the disconnect is announced: a connection attempt made in answer to the
        // announcement must already find the camera away, or the port could be connected again at
        // once.
        away = true;
        lock();
        pasynManager->exceptionDisconnect(pasynUserSelf);
        unlock();
    }
    void plug() {
        // Cleared first, so that connect() works again by the time the port is announced as
        // connected. The test need not wait for an automatic attempt.
        away = false;
        lock();
        pasynManager->exceptionConnect(pasynUserSelf);
        unlock();
    }
    /* New values of all three with a status, published. */
    void publish(int value, asynStatus status) {
        // The lock is held from the first value to the callbacks, so other threads see the three
        // values and their statuses change as one. With value 11 the parameters become 11, 11.5
        // and "11".
        lock();
        setIntegerParam(intParam, value);
        setDoubleParam(doubleParam, value + 0.5);
        setStringParam(textParam, std::to_string(value));
        for (int index : {intParam, doubleParam, textParam}) {
            setParamStatus(index, status);
        }
        callParamCallbacks();
        unlock();
    }

    int intParam = -1;
    int doubleParam = -1;
    int textParam = -1;
    // Atomic because the test's thread and the port's thread both use them.
    std::atomic<bool> away{false};
    std::atomic<int> intWrites{0};
};

// The integer is read in three ways: D:Int by read-back, D:Int_RBV by callback and D:IntPolled by
// a scan every 0.1 second. That lets a test tell a refused read from a callback that did not come.
// D:Text has no asyn:READBACK, so it keeps what was put into it.
const char* const records = R"db(
record(longout, "D:Int") {
    field(DTYP, "asynInt32") field(OUT, "@asyn(DISC)INT") info(asyn:READBACK, "1")
}
record(longin, "D:Int_RBV") {
    field(DTYP, "asynInt32") field(INP, "@asyn(DISC)INT") field(SCAN, "I/O Intr")
}
record(longin, "D:IntPolled") {
    field(DTYP, "asynInt32") field(INP, "@asyn(DISC)INT") field(SCAN, ".1 second")
}
record(ao, "D:Double") {
    field(DTYP, "asynFloat64") field(OUT, "@asyn(DISC)DOUBLE") info(asyn:READBACK, "1")
}
record(ai, "D:Double_RBV") {
    field(DTYP, "asynFloat64") field(INP, "@asyn(DISC)DOUBLE") field(SCAN, "I/O Intr")
}
record(waveform, "D:Text") {
    field(DTYP, "asynOctetWrite") field(INP, "@asyn(DISC)TEXT") field(FTVL, "CHAR")
    field(NELM, "16")
}
record(stringin, "D:Text_RBV") {
    field(DTYP, "asynOctetRead") field(INP, "@asyn(DISC)TEXT") field(SCAN, "I/O Intr")
}
)db";

class DbDisconnectTest : public ::testing::Test {
  protected:
    void SetUp() override {
        devAsynRegister();
        // mkdtemp writes the directory's name over the X's, so the pattern must be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/dbdisconnect_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        std::ofstream(dir_ / "records.db") << records;
        errlogSetConsole(0);
        asynTest::setTraceConsole(false);
        // Added before the port is created, so that the port's traces are collected from the
        // start. asyn may trace from several threads, which is why traces_ has a mutex.
        traceHandle_ = asynTest::addTraceListener(
            [this](const char*, int, const char*, int, const char* text) {
                std::lock_guard<std::mutex> lock(traceMutex_);
                traces_.push_back(text);
            });
        port_ = std::make_unique<CameraPort>();
    }

    void TearDown() override {
        // The records are reset while their port still exists. The listener uses members of this
        // fixture, so it has to be removed before they are destroyed.
        dbTest::reset();
        port_.reset();
        asynTest::removeTraceListener(traceHandle_);
        errlogSetConsole(1);
        asynTest::setTraceConsole(true);
        std::filesystem::remove_all(dir_);
    }

    void loadAndInit() {
        ASSERT_EQ(0, dbLoadRecords((dir_ / "records.db").c_str(), ""));
        ASSERT_EQ(0, iocInit());
        // 0 here means that each record found its port and parameter; otherwise a missing alarm or
        // value later on could come from a bad link.
        ASSERT_EQ(0, dbTest::unconnectedRecords());
    }

    std::string value(const std::string& pname) {
        std::string text;
        EXPECT_TRUE(dbTest::getValue(pname, &text)) << pname;
        return text;
    }

    /* "STAT SEVR" of a record. */
    std::string alarm(const std::string& record) {
        return value(record + ".STAT") + " " + value(record + ".SEVR");
    }

    // Waits on STAT, but the condition ignores the value it is handed and reads STAT and SEVR
    // afresh, so both have to match.
    bool waitForAlarm(const std::string& record, const std::string& expected) {
        return dbTest::waitFor(
            record + ".STAT", [&](const std::string&) { return alarm(record) == expected; },
            timeout);
    }

    // Counts traces equal to the whole text, line end included; a longer message that contains it
    // does not count.
    size_t tracesWith(const std::string& text) {
        std::lock_guard<std::mutex> lock(traceMutex_);
        size_t count = 0;
        for (const std::string& trace : traces_) {
            count += trace == text ? 1 : 0;
        }
        return count;
    }

    std::filesystem::path dir_;
    std::unique_ptr<CameraPort> port_;
    int traceHandle_ = -1;
    std::mutex traceMutex_;
    std::vector<std::string> traces_;
};

/* A disconnected port refuses writes and reads: numeric records in COMM, the text output, as
   asyn's octet support leaves it, without alarm; every VAL stays; the refusal is traced once,
   and its end. */
TEST_F(DbDisconnectTest, RefusedWritesAndReadsKeepTheValuesInCommAlarm) {
    loadAndInit();
    // Waits for one good poll first, so that the 5 expected after the unplugging really was read
    // from the port.
    ASSERT_TRUE(dbTest::waitForValue("D:IntPolled", "5", timeout));
    port_->unplug();

    EXPECT_NE(0, dbpf("D:Int", "42"));
    EXPECT_NE(0, dbpf("D:Int", "43"));
    EXPECT_NE(0, dbpf("D:Double", "2.25"));
    EXPECT_EQ(0, dbpf("D:Text", "abc"));
    EXPECT_EQ(0, port_->intWrites.load());
    // The first pair names its type, from which the type of the list is deduced; bare braces alone
    // would not compile. Outputs show the value last put although it was refused, inputs the last
    // one read.
    for (const auto& expected : {std::pair<const char*, const char*>{"D:Int", "43"},
                                 {"D:Double", "2.25"},
                                 {"D:Text", "abc"},
                                 {"D:Int_RBV", "5"},
                                 {"D:Double_RBV", "1.5"},
                                 {"D:Text_RBV", "hello"}}) {
        EXPECT_EQ(expected.second, value(expected.first)) << expected.first;
    }
    EXPECT_EQ("COMM INVALID", alarm("D:Int"));
    EXPECT_EQ("COMM INVALID", alarm("D:Double"));
    EXPECT_EQ("NO_ALARM NO_ALARM", alarm("D:Text"));
    EXPECT_EQ("NO_ALARM NO_ALARM", alarm("D:Int_RBV")) << "no callback came";
    EXPECT_TRUE(waitForAlarm("D:IntPolled", "COMM INVALID"));
    EXPECT_EQ("5", value("D:IntPolled"));
    // Two puts to D:Int were refused, 42 and 43, but one trace is expected: the message marks the
    // change into the error state and not each failure.
    EXPECT_EQ(1u, tracesWith("D:Int devAsynInt32::reportQueueRequestStatus queueRequest error "
                             "port DISC not connected\n"));
    EXPECT_EQ(1u, tracesWith("D:Text devAsynOctet::reportQueueRequestStatus queueRequest error "
                             "port DISC not connected\n"));

    port_->plug();
    // The first write that gets through clears the alarm of D:Int itself. D:Int_RBV then follows
    // by callback, and D:IntPolled recovers with its next scan.
    EXPECT_EQ(0, dbpf("D:Int", "44"));
    EXPECT_EQ("NO_ALARM NO_ALARM", alarm("D:Int"));
    EXPECT_TRUE(dbTest::waitForValue("D:Int_RBV", "44", timeout));
    EXPECT_TRUE(waitForAlarm("D:IntPolled", "NO_ALARM NO_ALARM"));
    EXPECT_EQ(1u, tracesWith("D:Int devAsynInt32::reportQueueRequestStatus queueRequest status "
                             "returned to normal\n"));
}

/* A parameter's status reaches the I/O Intr inputs and the read-backs of outputs with its
   callback: VAL kept, the alarm of the status; a value with success clears it. */
TEST_F(DbDisconnectTest, ParameterStatusesAlarmTheRecordsOfTheirCallbacks) {
    loadAndInit();
    // The same status can give inputs and outputs different alarms: asynError is READ for an input
    // and WRITE for an output. Success has to stay last, because the passes before it expect the
    // start values to be untouched.
    const struct {
        asynStatus status;
        const char* input;
        const char* output;
    } cases[] = {
        {asynDisconnected, "COMM INVALID", "COMM INVALID"},
        {asynError, "READ INVALID", "WRITE INVALID"},
        {asynTimeout, "TIMEOUT INVALID", "TIMEOUT INVALID"},
        {asynSuccess, "NO_ALARM NO_ALARM", "NO_ALARM NO_ALARM"},
    };
    int published = 10;
    for (const auto& c : cases) {
        // Each pass publishes a new number, 11 to 14, so a record that wrongly took over a value
        // with a bad status would show it. The last pass leaves 14, 14.5 and "14".
        port_->publish(++published, c.status);
        for (const char* input : {"D:Int_RBV", "D:Double_RBV", "D:Text_RBV"}) {
            EXPECT_TRUE(waitForAlarm(input, c.input)) << input << " " << c.status;
        }
        for (const char* output : {"D:Int", "D:Double"}) {
            EXPECT_TRUE(waitForAlarm(output, c.output)) << output << " " << c.status;
        }
        if (c.status != asynSuccess) {
            EXPECT_EQ("5", value("D:Int_RBV"));
            EXPECT_EQ("1.5", value("D:Double"));
            EXPECT_EQ("hello", value("D:Text_RBV"));
        }
    }
    EXPECT_TRUE(dbTest::waitForValue("D:Int_RBV", std::to_string(published), timeout));
    EXPECT_TRUE(dbTest::waitForValue("D:Double", std::to_string(published) + ".5", timeout));
    EXPECT_TRUE(dbTest::waitForValue("D:Text_RBV", std::to_string(published), timeout));
}

/* At the end of iocInit every parameter reaches its records once with its status, also from a
   port that is disconnected then. */
TEST_F(DbDisconnectTest, ThePortsStatusesReachTheRecordsAtIocInit) {
    // Published before any record is loaded, so no record can receive this callback; the alarms
    // checked below must come from iocInit.
    port_->publish(6, asynDisconnected);
    port_->unplug();
    loadAndInit();
    EXPECT_EQ("COMM INVALID", alarm("D:Int_RBV"));
    EXPECT_EQ("COMM INVALID", alarm("D:Text_RBV"));
    EXPECT_EQ("COMM INVALID", alarm("D:Int")) << "its read-back";
    EXPECT_EQ("0", value("D:Int")) << "the initial read was refused";
}

}  // namespace
