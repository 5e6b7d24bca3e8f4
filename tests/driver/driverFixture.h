#ifndef TVX_TESTS_DRIVER_FIXTURE_H
#define TVX_TESTS_DRIVER_FIXTURE_H

#include <gtest/gtest.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "NDArraySink.h"
#include "VeraVARaruri.h"
#include "asynPortDriverTest.h"
#include "errlogTest.h"
#include "tvxSim.h"
#include "utsDebug.h"

namespace drivertest {

/* Arguments of a test driver; the defaults are those of a plain start-up on board 0. */
struct DriverOptions {
    unsigned int grabberId = 0;
    unsigned int boardFrameBuffers = 4;
    int maxBuffers = 0;
    size_t maxMemory = 0;
    int priority = 0;
    int stackSize = 0;
    /* Seconds between two monitoring cycles; 0 keeps the driver's own period. */
    double monitoringPeriod = 0;
    /* Run init() right after construction. */
    bool init = true;
};

/* The driver with its internals opened up for tests. Counts the parameter publications of
   its address, and stops its threads before its own members go away. */
class TestDriver : public tvx::VeraVARaruri {
  public:
    TestDriver(const char* portName, const DriverOptions& options)
        : VeraVARaruri(portName, options.grabberId, options.boardFrameBuffers, options.maxBuffers,
                       options.maxMemory, options.priority, options.stackSize) {
        takeOptions(options);
    }
    /* On another model of grabber board. */
    TestDriver(const char* portName, const DriverOptions& options,
               std::unique_ptr<fg::GrabberBoard> board)
        : VeraVARaruri(portName, std::move(board), options.grabberId, options.boardFrameBuffers,
                       options.maxBuffers, options.maxMemory, options.priority, options.stackSize) {
        takeOptions(options);
    }
    ~TestDriver() override { stopThreads(); }

    /* Ends the monitoring thread only, for tests that must not see its parameter writes. */
    void stopMonitoring() {
        _exitRequested = false;
        _monitoringWakeup.signal();
        if (_thrMonitoring != nullptr) {
            epicsThreadMustJoin(_thrMonitoring);
            _thrMonitoring = nullptr;
        }
    }

    /* Counts the driver's own publications (the one-address form its guards use). */
    using VeraVARaruri::callParamCallbacks;
    asynStatus callParamCallbacks(int addr) override {
        {
            std::lock_guard<std::mutex> guard(_countMutex);
            ++_paramCallbacks[std::this_thread::get_id()];
        }
        return VeraVARaruri::callParamCallbacks(addr);
    }
    int paramCallbacks() {
        std::lock_guard<std::mutex> guard(_countMutex);
        int total = 0;
        for (const auto& entry : _paramCallbacks) {
            total += entry.second;
        }
        return total;
    }
    /* Those made by the calling thread, which is where a client write runs. */
    int paramCallbacksOnThisThread() {
        std::lock_guard<std::mutex> guard(_countMutex);
        return _paramCallbacks[std::this_thread::get_id()];
    }

    using VeraVARaruri::pArrays;
    using VeraVARaruri::pasynUserSelf;
    using VeraVARaruri::pAttributeList;

    using VeraVARaruri::_driverStateAcquiring;
    using VeraVARaruri::_driverStateError;
    using VeraVARaruri::_driverStateIdle;
    using VeraVARaruri::_driverStateUnknow;

    using VeraVARaruri::armCamera;
    using VeraVARaruri::callNDCallbacks;
    using VeraVARaruri::checkArrayPool;
    using VeraVARaruri::convertImage;
    using VeraVARaruri::createThreads;
    using VeraVARaruri::initPvt;
    using VeraVARaruri::makeBaseConfig;
    using VeraVARaruri::openDevices;
    using VeraVARaruri::planFrames;
    using VeraVARaruri::propogateParameters;
    using VeraVARaruri::readInfo;
    using VeraVARaruri::readSettings;
    using VeraVARaruri::saveToTIFF;
    using VeraVARaruri::setErrorMessage;
    using VeraVARaruri::setErrorState;
    using VeraVARaruri::setState;
    using VeraVARaruri::setStateWOMutex;
    using VeraVARaruri::startAcquire;
    using VeraVARaruri::stopAcquire;
    using VeraVARaruri::stopThreads;
    using VeraVARaruri::writeInt32Base;

    using VeraVARaruri::setAcquireTime;
    using VeraVARaruri::setADBinX;
    using VeraVARaruri::setADBinY;
    using VeraVARaruri::setADMinX;
    using VeraVARaruri::setADMinY;
    using VeraVARaruri::setDelay;
    using VeraVARaruri::setDelayTimebase;
    using VeraVARaruri::setExposure;
    using VeraVARaruri::setExposureMode;
    using VeraVARaruri::setExposureTimebase;
    using VeraVARaruri::setExposureTimebaseWithMinExposure;
    using VeraVARaruri::setFrameMode;
    using VeraVARaruri::setNumImages;
    using VeraVARaruri::setPixelRate;
    using VeraVARaruri::setPixelRateValue;
    using VeraVARaruri::setSyncMode;
    using VeraVARaruri::setTimestampMode;
    using VeraVARaruri::setTriggerMode;
    using VeraVARaruri::triggerCamera;

    using VeraVARaruri::_actualHeight;
    using VeraVARaruri::_actualWidth;
    using VeraVARaruri::_asynAddr;
    using VeraVARaruri::_binX;
    using VeraVARaruri::_binY;
    using VeraVARaruri::_boardFrameBuffer;
    using VeraVARaruri::_camera;
    using VeraVARaruri::_cameraMutex;
    using VeraVARaruri::_clpar;
    using VeraVARaruri::_delayTime;
    using VeraVARaruri::_delayTimebase;
    using VeraVARaruri::_description;
    using VeraVARaruri::_exitRequested;
    using VeraVARaruri::_exposureTime;
    using VeraVARaruri::_exposureTimebase;
    using VeraVARaruri::_frameStallSeconds;
    using VeraVARaruri::_grabber;
    using VeraVARaruri::_grabberId;
    using VeraVARaruri::_imageCounter;
    using VeraVARaruri::_imageMode;
    using VeraVARaruri::_imagesLost;
    using VeraVARaruri::_imagesRemaining;
    using VeraVARaruri::_lastUniqueId;
    using VeraVARaruri::_maxImageProcessTime;
    using VeraVARaruri::_maxNDCallbackTime;
    using VeraVARaruri::_maxSizeX;
    using VeraVARaruri::_maxSizeY;
    using VeraVARaruri::_minImageProcessTime;
    using VeraVARaruri::_minNDCallbackTime;
    using VeraVARaruri::_minX;
    using VeraVARaruri::_minY;
    using VeraVARaruri::_monitoringPeriod;
    using VeraVARaruri::_monitoringTimeout;
    using VeraVARaruri::_monitoringWakeup;
    using VeraVARaruri::_outDataType;
    using VeraVARaruri::_pixelrate;
    using VeraVARaruri::_publishFramesAsTaken;
    using VeraVARaruri::_reverseX;
    using VeraVARaruri::_reverseY;
    using VeraVARaruri::_sCAMTemp;
    using VeraVARaruri::_sCCDTemp;
    using VeraVARaruri::_serialnumber;
    using VeraVARaruri::_sExtTemp;
    using VeraVARaruri::_sizeX;
    using VeraVARaruri::_sizeY;
    using VeraVARaruri::_state;
    using VeraVARaruri::_stateMutex;
    using VeraVARaruri::_strMsg;
    using VeraVARaruri::_thrMonitoring;
    using VeraVARaruri::_triggerMode;

  private:
    void takeOptions(const DriverOptions& options) {
        if (options.monitoringPeriod > 0) {
            _monitoringPeriod = options.monitoringPeriod;
        }
    }

    std::mutex _countMutex;
    std::map<std::thread::id, int> _paramCallbacks;
};

struct LogLine {
    errlogSevEnum severity;
    std::string text;
};

struct TraceLine {
    std::string port;
    int reason;
    std::string file;
    int line;
    std::string message;
};

/* Polls pred every millisecond until it holds or timeoutSeconds have passed. */
inline bool waitFor(const std::function<bool()>& pred, double timeoutSeconds = 20.0) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(timeoutSeconds));
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return pred();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

/* Fires an external trigger of camera 0 for each of the pictures `first` to `last`, each once
   the one before is out of board 0, whatever the plug-ins do with it. A picture's extraction may
   trigger further pictures, so the count is waited for as a lower bound: it can pass n between
   two looks. */
inline void triggerPictures(uint64_t first, uint64_t last) {
    for (uint64_t n = first; n <= last; ++n) {
        ASSERT_TRUE(waitFor([] { return tvxsim::camera(0).fireExternalTrigger(); }));
        ASSERT_TRUE(waitFor([n] { return tvxsim::counters(0).extracted >= n; }));
    }
}

/* The picture number stamped into the first three pixels of a frame kept by an NDArraySink
   (published with its first row unbinned and unmirrored, as UInt16). */
inline uint32_t stamp(const NDArraySink::Frame& frame) {
    uint16_t digits[tvxsim::StampPixels];
    memcpy(digits, frame.data.data(), sizeof(digits));
    return digits[0] | (uint32_t(digits[1]) << 12) | (uint32_t(digits[2]) << 24);
}
inline std::vector<uint32_t> stamps(const std::vector<NDArraySink::Frame>& frames) {
    std::vector<uint32_t> pictures;
    for (const NDArraySink::Frame& frame : frames) {
        pictures.push_back(stamp(frame));
    }
    return pictures;
}

/* Holds every array the driver publishes, as a plug-in that keeps arrays does. */
class HoldingPlugin {
  public:
    HoldingPlugin(TestDriver& driver, int reason) : _driver(driver) {
        _handle = asynTest::addGenericPointerListener(&driver, reason, 0, [this](void* pointer) {
            NDArray* pArray = static_cast<NDArray*>(pointer);
            pArray->reserve();
            std::lock_guard<std::mutex> guard(_mutex);
            _held.push_back(pArray);
        });
    }
    ~HoldingPlugin() { detach(); }
    /* Stops holding and gives every array back. */
    void detach() {
        if (_handle >= 0) {
            asynTest::removeGenericPointerListener(&_driver, _handle);
            _handle = -1;
        }
        std::lock_guard<std::mutex> guard(_mutex);
        for (NDArray* pArray : _held) {
            pArray->release();
        }
        _held.clear();
    }

  private:
    TestDriver& _driver;
    int _handle = -1;
    std::mutex _mutex;
    std::vector<NDArray*> _held;
};

/* Resets the simulator with its camera at the unhurried readout, captures the system log and the
   asyn traces, and owns one driver on a port name of its own. Tests arrange the simulator first,
   then call start(). */
class DriverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tvxsim::reset();
        tvxsim::camera(0).setReadoutTime(tvxsim::UnhurriedReadoutNs);
        errlogSetConsole(0);
        asynTest::setTraceConsole(false);
        errlogAddSevListener(&DriverTest::onLog, this);
        _traceHandle = asynTest::addTraceListener(
            [this](const char* port, int reason, const char* file, int line, const char* msg) {
                std::lock_guard<std::mutex> guard(_captureMutex);
                _traces.push_back(
                    TraceLine{port ? port : "", reason, file ? file : "", line, msg ? msg : ""});
            });
    }

    void TearDown() override {
        destroyDriver();
        tvxsim::reset();
        asynTest::removeTraceListener(_traceHandle);
        errlogRemoveSevListeners(&DriverTest::onLog, this);
        errlogSetConsole(1);
        asynTest::setTraceConsole(true);
    }

    /* Creates the driver (of a TestDriver subclass if asked) and runs init() unless the options
       say otherwise. */
    template <class Driver = TestDriver>
    Driver& start(const DriverOptions& options = DriverOptions()) {
        destroyDriver();
        _portName = uniquePortName();
        Driver* created = new Driver(_portName.c_str(), options);
        _driver.reset(created);
        if (options.init) {
            created->init();
        }
        return *created;
    }

    /* Stops the threads first, so that a subclass of TestDriver is destroyed without them. */
    void destroyDriver() {
        if (_driver) {
            _driver->stopThreads();
        }
        _driver.reset();
    }

    TestDriver& driver() { return *_driver; }
    const std::string& portName() const { return _portName; }

    int paramId(const char* drvInfo) {
        int index = -1;
        EXPECT_EQ(asynSuccess, _driver->findParam(drvInfo, &index)) << drvInfo;
        return index;
    }
    int intParam(const char* drvInfo) {
        epicsInt32 value = 0;
        EXPECT_EQ(asynSuccess, asynTest::readInt32(_driver.get(), drvInfo, &value)) << drvInfo;
        return value;
    }
    /* A parameter as the driver holds it, also while its port is disconnected and refuses
       clients; with the status it carries. */
    std::pair<int, asynStatus> heldParam(const char* drvInfo) {
        epicsInt32 value = 0;
        const int index = paramId(drvInfo);
        _driver->lock();
        const asynStatus status = _driver->getIntegerParam(0, index, &value);
        _driver->unlock();
        return {value, status};
    }
    std::string heldString(const char* drvInfo) {
        std::string value;
        const int index = paramId(drvInfo);
        _driver->lock();
        _driver->getStringParam(0, index, value);
        _driver->unlock();
        return value;
    }
    double doubleParam(const char* drvInfo) {
        epicsFloat64 value = 0;
        EXPECT_EQ(asynSuccess, asynTest::readFloat64(_driver.get(), drvInfo, &value)) << drvInfo;
        return value;
    }
    std::string stringParam(const char* drvInfo) {
        std::string value;
        EXPECT_EQ(asynSuccess, asynTest::readOctet(_driver.get(), drvInfo, &value)) << drvInfo;
        return value;
    }
    asynStatus write(const char* drvInfo, epicsInt32 value) {
        return asynTest::writeInt32(_driver.get(), drvInfo, value);
    }
    asynStatus writeFloat(const char* drvInfo, epicsFloat64 value) {
        return asynTest::writeFloat64(_driver.get(), drvInfo, value);
    }
    int status() { return intParam("STATUS"); }
    bool waitIdle() {
        return waitFor([&] { return status() == ADStatusIdle; });
    }

    /* Stores a value in the parameter library, as a client write of a plain parameter does. */
    void setParam(const char* drvInfo, int value) {
        const int index = paramId(drvInfo);
        _driver->lock();
        _driver->setIntegerParam(0, index, value);
        _driver->unlock();
    }
    void setRegion(int minX, int minY, int sizeX, int sizeY, int binX = 1, int binY = 1) {
        setParam("MIN_X", minX);
        setParam("MIN_Y", minY);
        setParam("SIZE_X", sizeX);
        setParam("SIZE_Y", sizeY);
        setParam("BIN_X", binX);
        setParam("BIN_Y", binY);
    }

    std::vector<LogLine> logLines() {
        std::lock_guard<std::mutex> guard(_captureMutex);
        return _logLines;
    }
    /* Lines of the system log that contain text. */
    int countLog(const std::string& text) {
        std::lock_guard<std::mutex> guard(_captureMutex);
        int count = 0;
        for (const LogLine& line : _logLines) {
            count += line.text.find(text) != std::string::npos ? 1 : 0;
        }
        return count;
    }
    bool hasLog(const std::string& text) { return countLog(text) > 0; }
    /* The traces of this test's driver port. */
    std::vector<TraceLine> traces() {
        std::lock_guard<std::mutex> guard(_captureMutex);
        std::vector<TraceLine> own;
        for (const TraceLine& trace : _traces) {
            if (trace.port == _portName) {
                own.push_back(trace);
            }
        }
        return own;
    }
    bool hasTrace(const std::string& text) {
        for (const TraceLine& trace : traces()) {
            if (trace.message.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    /* Forgets what was captured. What follows starts a log of its own: no line of it is folded
       into a repeat of a line before. */
    void clearCaptures() {
        uts::endRepeatedLines();
        std::lock_guard<std::mutex> guard(_captureMutex);
        _logLines.clear();
        _traces.clear();
    }

  private:
    static void onLog(void* self, errlogSevEnum severity, const char* message) {
        DriverTest* test = static_cast<DriverTest*>(self);
        std::lock_guard<std::mutex> guard(test->_captureMutex);
        test->_logLines.push_back(LogLine{severity, message ? message : ""});
    }

    static std::string uniquePortName() {
        static std::atomic<int> counter{0};
        return "TVXTEST" + std::to_string(++counter);
    }

    std::mutex _captureMutex;
    std::vector<LogLine> _logLines;
    std::vector<TraceLine> _traces;
    int _traceHandle = -1;
    std::string _portName;
    std::unique_ptr<TestDriver> _driver;
};

/* A DriverTest whose driver has been started on the default simulated rig. */
class StartedDriverTest : public DriverTest {
  protected:
    void SetUp() override {
        DriverTest::SetUp();
        start();
    }
};

/* A DriverTest on a free-running board, whose frames arrive as fast as the driver takes them. */
class AcquisitionTest : public DriverTest {
  protected:
    void SetUp() override {
        DriverTest::SetUp();
        tvxsim::board(0).setFreeRunning(true);
    }

    /* A started driver set up for full 16-bit frames of the sensor. */
    void startDriver(const DriverOptions& options = DriverOptions()) {
        start(options);
        const TVX_Camera_Description sensor = tvxsim::camera(0).description();
        setRegion(0, 0, sensor.wMaxHorzResStd, sensor.wMaxVertResStd);
        setParam("DATA_TYPE", NDUInt16);
    }
    /* One picture per external trigger (triggerPictures) instead of a free-running board. */
    void triggerExternally() {
        tvxsim::board(0).setFreeRunning(false);
        setParam("TVXCAM_DELAY", 0);
        driver()._exposureTime = 10000;
        ASSERT_EQ(0u, driver()._camera.TVX_SetTriggerMode(2));
    }
};

/* Lets a stalled sink go when a test leaves early, so the driver can be stopped. */
struct StallRelease {
    NDArraySink& sink;
    ~StallRelease() { sink.stall(false); }
};

}  // namespace drivertest

#endif
